// The record behind every node the library allocates: the public fields,
// then a private part, then optional parts that only nodes made with them
// carry. Never installed.
#ifndef DENDREL_TREE_NODE_RECORD_H
#define DENDREL_TREE_NODE_RECORD_H

#include <cstdint>

#include "dendrel.h"

namespace dendrel::tree {

struct NodeRecord {
  DendrelNode node;   // first: a DendrelNode * is a NodeRecord *
  GList *last_child;  // last element of node.children; null when none
  GList *self_link;   // this node's element in its parent's children list;
                      // null for a top node. Its two low bits are tags:
                      // read it through the accessors.
};

static_assert(sizeof(NodeRecord) - sizeof(DendrelNode) <= 16, "16 bytes of private part: the cap");

// Tags in the low bits of self_link: which optional parts follow the record.
inline constexpr unsigned kHasPosition = 1;    // a Position follows the record
inline constexpr unsigned kHasNamespaces = 2;  // then (after the Position, if any) a char **
inline constexpr std::uintptr_t kTagMask = 3;

// Where a node's start tag begins; 1-based, saturating at G_MAXUINT32.
struct Position {
  guint32 line, column;
};

inline NodeRecord *record_of(DendrelNode *node) noexcept { return reinterpret_cast<NodeRecord *>(node); }
inline const NodeRecord *record_of(const DendrelNode *node) noexcept {
  return reinterpret_cast<const NodeRecord *>(node);
}

inline GList *&last_child(DendrelNode *node) noexcept { return record_of(node)->last_child; }

inline unsigned tags_of(const DendrelNode *node) noexcept {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record_of(node)->self_link) & kTagMask);
}

inline GList *self_link(const DendrelNode *node) noexcept {
  auto bits = reinterpret_cast<std::uintptr_t>(record_of(node)->self_link);
  return reinterpret_cast<GList *>(bits & ~kTagMask);
}

// Keeps the tags.
inline void set_self_link(DendrelNode *node, GList *link) noexcept {
  auto bits = reinterpret_cast<std::uintptr_t>(link) | tags_of(node);
  record_of(node)->self_link = reinterpret_cast<GList *>(bits);
}

// Offsets of the optional parts behind the record.
inline constexpr std::size_t kPositionOffset = sizeof(NodeRecord);
inline constexpr std::size_t namespaces_offset(unsigned extras) noexcept {
  std::size_t at = sizeof(NodeRecord) + ((extras & kHasPosition) ? sizeof(Position) : 0);
  return (at + alignof(char **) - 1) / alignof(char **) * alignof(char **);
}
inline constexpr std::size_t record_size(unsigned extras) noexcept {
  if (extras & kHasNamespaces) return namespaces_offset(extras) + sizeof(char **);
  return sizeof(NodeRecord) + ((extras & kHasPosition) ? sizeof(Position) : 0);
}

// A zeroed node with the optional parts extras names (kHasPosition,
// kHasNamespaces); dendrel_create_node() is node_new(0).
inline DendrelNode *node_new(unsigned extras) noexcept {
  auto *record = static_cast<NodeRecord *>(g_malloc0(record_size(extras)));
  record->self_link = reinterpret_cast<GList *>(static_cast<std::uintptr_t>(extras & kTagMask));
  return &record->node;
}

// Null when the node carries none.
inline Position *position_of(DendrelNode *node) noexcept {
  if (!(tags_of(node) & kHasPosition)) return nullptr;
  return reinterpret_cast<Position *>(reinterpret_cast<char *>(node) + kPositionOffset);
}
inline const Position *position_of(const DendrelNode *node) noexcept {
  return position_of(const_cast<DendrelNode *>(node));
}

// A pointer to the char ** slot; null when the node carries none.
inline char ***namespaces_of(DendrelNode *node) noexcept {
  unsigned tags = tags_of(node);
  if (!(tags & kHasNamespaces)) return nullptr;
  return reinterpret_cast<char ***>(reinterpret_cast<char *>(node) + namespaces_offset(tags));
}

}  // namespace dendrel::tree

#endif
