// The record the library allocates for every node: the public fields, then a
// private part that makes appends, inserts, moves and unlinks O(1), then the
// optional parts that only nodes made with them carry. Never installed.
//
// Every function that changes links keeps last_child and self_link exact;
// g_free(node) still releases a whole record, since it is one allocation.
#ifndef DENDREL_TREE_NODE_RECORD_H
#define DENDREL_TREE_NODE_RECORD_H

#include <cstdint>

#include "dendrel.h"

namespace dendrel::tree {

struct NodeRecord {
  DendrelNode node;   // first: a DendrelNode * is a NodeRecord *
  GList *last_child;  // last element of node.children; null when none
  GList *self_link;   // this node's element in its parent's children list;
                      // null for a top node. Its two low bits are tags (below):
                      // read it through the accessors.
};
static_assert(sizeof(NodeRecord) - sizeof(DendrelNode) <= 16, "the private part's cap");

// Where the element stood in its source document: 1-based, saturating at
// G_MAXUINT32.
struct Position {
  guint32 line, column;
};
inline guint32 saturated(guint64 value) noexcept {
  return value > G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint32>(value);
}

// Optional parts, recorded in the low bits of self_link. List elements come
// from GLib's allocators, aligned to at least 8 bytes, so the bits are free.
enum : unsigned {
  kHasPosition = 1,    // a Position follows the record
  kHasNamespaces = 2,  // then a char ** follows: the namespace declarations
                       // written on the element, a NULL-terminated vector of
                       // prefix, URI, prefix, URI ... ("" for a default
                       // declaration), owned by the node
  kHasFaithful = 4,    // then a FaithfulPart (tree/faithful.h): where the
                       // element stands in the source its document keeps
  kExtraBits = 7,
};

struct FaithfulDoc;
// Where a faithfully read element stands in its document's source, which
// document that is, and its number there; its depth and the fingerprint of
// its public fields as read are in the document's table, by that number
// (tree/faithful.h reads all of it).
struct FaithfulPart {
  guint64 start;  // offset of the start tag's '<'; the element's number above
  guint64 end;    // offset of the end tag's '<', or just past "/>"; the
                  // document's number and flags above
};

inline NodeRecord *record_of(DendrelNode *node) noexcept {
  return reinterpret_cast<NodeRecord *>(node);
}
inline const NodeRecord *record_of(const DendrelNode *node) noexcept {
  return reinterpret_cast<const NodeRecord *>(node);
}

inline GList *last_child(const DendrelNode *node) noexcept { return record_of(node)->last_child; }
inline void set_last_child(DendrelNode *node, GList *link) noexcept {
  record_of(node)->last_child = link;
}

inline unsigned extras_of(const DendrelNode *node) noexcept {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record_of(node)->self_link) &
                               kExtraBits);
}
inline GList *self_link(const DendrelNode *node) noexcept {
  return reinterpret_cast<GList *>(reinterpret_cast<std::uintptr_t>(record_of(node)->self_link) &
                                   ~std::uintptr_t{kExtraBits});
}
// Keeps the tags.
inline void set_self_link(DendrelNode *node, GList *link) noexcept {
  record_of(node)->self_link = reinterpret_cast<GList *>(reinterpret_cast<std::uintptr_t>(link) |
                                                         extras_of(node));
}

inline gsize position_offset() noexcept { return sizeof(NodeRecord); }
inline gsize namespaces_offset(unsigned extras) noexcept {
  return sizeof(NodeRecord) + ((extras & kHasPosition) ? sizeof(Position) : 0);
}
inline gsize faithful_offset(unsigned extras) noexcept {
  return namespaces_offset(extras) + ((extras & kHasNamespaces) ? sizeof(char **) : 0);
}
inline gsize record_size(unsigned extras) noexcept {
  return faithful_offset(extras) + ((extras & kHasFaithful) ? sizeof(FaithfulPart) : 0);
}

// A node with every field null and depth 0, carrying the optional parts that
// extras names (zeroed: no position, no vector). dendrel_create_node() is
// node_new(0).
inline DendrelNode *node_new(unsigned extras) noexcept {
  extras &= kExtraBits;
  auto *record = static_cast<NodeRecord *>(g_malloc0(record_size(extras)));
  record->self_link = reinterpret_cast<GList *>(std::uintptr_t{extras});
  return &record->node;
}

// Null when the node has none.
inline Position *position_of(DendrelNode *node) noexcept {
  if (!(extras_of(node) & kHasPosition)) return nullptr;
  return reinterpret_cast<Position *>(reinterpret_cast<char *>(node) + position_offset());
}
inline const Position *position_of(const DendrelNode *node) noexcept {
  return position_of(const_cast<DendrelNode *>(node));
}

// The slot of the namespace vector; null when the node has none.
inline char ***namespaces_of(DendrelNode *node) noexcept {
  unsigned extras = extras_of(node);
  if (!(extras & kHasNamespaces)) return nullptr;
  return reinterpret_cast<char ***>(reinterpret_cast<char *>(node) + namespaces_offset(extras));
}
inline char **const *namespaces_of(const DendrelNode *node) noexcept {
  return namespaces_of(const_cast<DendrelNode *>(node));
}

// Null when the node has none.
inline FaithfulPart *faithful_of(DendrelNode *node) noexcept {
  unsigned extras = extras_of(node);
  if (!(extras & kHasFaithful)) return nullptr;
  return reinterpret_cast<FaithfulPart *>(reinterpret_cast<char *>(node) +
                                          faithful_offset(extras));
}
inline const FaithfulPart *faithful_of(const DendrelNode *node) noexcept {
  return faithful_of(const_cast<DendrelNode *>(node));
}

// Drops the node's reference to its document (tree/faithful.cpp).
void release_faithful(FaithfulPart *part) noexcept;

// Releases what the optional parts own (the record itself stays).
inline void release_extras(DendrelNode *node) noexcept {
  if (char ***vector = namespaces_of(node)) {
    g_strfreev(*vector);
    *vector = nullptr;
  }
  if (FaithfulPart *part = faithful_of(node)) release_faithful(part);
}

// Puts link, whose data is child, into parent's children just before
// `before` (an element of that list), or at the end when before is null.
// Sets child's self_link; the caller sets child's parent and depth.
inline void link_child_before(DendrelNode *parent, GList *before, GList *link,
                              DendrelNode *child) noexcept {
  link->next = before;
  link->prev = before ? before->prev : last_child(parent);
  if (link->prev)
    link->prev->next = link;
  else
    parent->children = link;
  if (before)
    before->prev = link;
  else
    set_last_child(parent, link);
  set_self_link(child, link);
}

// Takes child's element out of its parent's children and returns it, still
// holding child; parent and depth are left to the caller.
inline GList *unlink_child(DendrelNode *child) noexcept {
  DendrelNode *parent = child->parent;
  GList *link = self_link(child);
  if (link->prev)
    link->prev->next = link->next;
  else
    parent->children = link->next;
  if (link->next)
    link->next->prev = link->prev;
  else
    set_last_child(parent, link->prev);
  link->prev = link->next = nullptr;
  set_self_link(child, nullptr);
  return link;
}

}  // namespace dendrel::tree

#endif
