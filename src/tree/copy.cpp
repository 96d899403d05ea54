// Deep copies of subtrees, without recursion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/stack.h"
#include "tree/cursor.h"
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

using namespace dendrel::tree;
using dendrel::common::copy_string;
using dendrel::common::link_last;

char *copy_or_null(const char *string) noexcept { return string ? copy_string(string) : nullptr; }

// A new record with the source's fields, attributes and optional parts, no
// links and depth 0.
DendrelNode *copy_fields(const DendrelNode *source) noexcept {
  // A copy stands in no document's source: the faithful writer writes it
  // anew, as it writes a node that the caller made.
  unsigned extras = extras_of(source) & ~unsigned{kHasFaithful};
  DendrelNode *copy = node_new(extras);
  copy->name = copy_or_null(source->name);
  copy->text = copy_or_null(source->text);
  copy->namespace_uri = copy_or_null(source->namespace_uri);
  GList *tail = nullptr;
  for (const GList *link = source->attributes; link; link = link->next) {
    auto *from = static_cast<const DendrelAttribute *>(link->data);
    auto *attribute = g_new(DendrelAttribute, 1);
    attribute->name = copy_string(from->name);
    attribute->value = copy_string(from->value);
    link_last(&copy->attributes, &tail, attribute);
  }
  if (extras & kHasPosition) *position_of(copy) = *position_of(source);
  if (extras & kHasNamespaces) *namespaces_of(copy) = g_strdupv(*namespaces_of(source));
  return copy;
}

// A children list being copied. Its elements still to copy lie from front
// to back; the copies of those taken from the front go just before
// boundary, the first copy of those taken from the back (null: at the end
// of the copy's list). Without back only the front is taken: a list whose
// last element is not known to end it.
struct List {
  const GList *front, *back;
  DendrelNode *copy;
  GList *boundary;
};

List list_of(const DendrelNode *source, DendrelNode *copy) noexcept {
  const GList *last = last_child(source);
  return {source->children, last && !last->next ? last : nullptr, copy, nullptr};
}

// The lists that wait while others are copied: the first ones in place,
// more on the one stack. (A copy that allocated a block of a kilobyte or
// more at its start would have glibc merge every small chunk that a
// release freed before it, and lose the warm heap's speed.)
class Waiting {
 public:
  bool empty() const noexcept { return size_ == 0; }
  List &top() noexcept { return size_ <= kInPlace ? in_place_[size_ - 1] : more_.top(); }
  void push(const List &list) noexcept {
    if (size_ < kInPlace)
      in_place_[size_] = list;
    else
      more_.push(list);
    ++size_;
  }
  void pop() noexcept {
    if (size_-- > kInPlace) more_.pop();
  }

 private:
  static constexpr std::size_t kInPlace = 192;
  List in_place_[kInPlace];
  std::size_t size_ = 0;
  dendrel::common::Stack<List> more_;
};

// Elements are taken kRun from each end at a time, then copied in list
// order.
constexpr int kRun = 32;
// How many nodes ahead of its copy a node's record is loaded.
constexpr int kAhead = 8;

// In shuffled memory every element is a miss that the next one waits on.
// The two ends' chains of misses overlap when they are followed in a loop
// that does nothing else; interleaved with the copying, each would wait for
// the one before it. Fills order with the elements' nodes in list order
// and returns how many; *from_back is how many of them (the last ones) came
// from the back, *done whether the list is done.
int take(List &list, const DendrelNode **order, int *from_back, bool *done) noexcept {
  const GList *fronts[2 * kRun], *backs[kRun];
  int f = 0, b = 0;
  *done = false;
  if (!list.back) {
    while (f < 2 * kRun) {
      const GList *front = list.front;
      fronts[f++] = front;
      list.front = front->next;
      if (!list.front) {
        *done = true;
        break;
      }
    }
  } else {
    while (f < kRun) {
      const GList *front = list.front, *back = list.back;
      fronts[f++] = front;
      if (front == back) {
        *done = true;
        break;
      }
      backs[b++] = back;
      const GList *next = front->next;
      if (next == back) {
        *done = true;
        break;
      }
      list.front = next;
      list.back = back->prev;
    }
  }
  int size = 0;
  for (int i = 0; i < f; ++i) order[size++] = static_cast<const DendrelNode *>(fronts[i]->data);
  for (int i = b; i-- > 0;) order[size++] = static_cast<const DendrelNode *>(backs[i]->data);
  *from_back = b;
  return size;
}

// The parts of a node a stage a step ahead of its copy: the record, then
// what the record points to, then the attribute record, then its strings,
// each stage reading only what the one before loaded. Inlined: GCC drops a
// call to a function that only prefetches.
[[gnu::always_inline]] inline void load_record(const DendrelNode *node) noexcept {
  if (!node) return;
  __builtin_prefetch(node);
  __builtin_prefetch(reinterpret_cast<const char *>(node) + sizeof(DendrelNode));
}
[[gnu::always_inline]] inline void load_fields(const DendrelNode *node) noexcept {
  if (!node) return;
  __builtin_prefetch(node->name);
  __builtin_prefetch(node->text);
  __builtin_prefetch(node->attributes);
}
[[gnu::always_inline]] inline void load_attribute(const DendrelNode *node) noexcept {
  if (node && node->attributes) __builtin_prefetch(node->attributes->data);
}
[[gnu::always_inline]] inline void load_attribute_strings(const DendrelNode *node) noexcept {
  if (!node || !node->attributes) return;
  if (auto *attribute = static_cast<const DendrelAttribute *>(node->attributes->data)) {
    __builtin_prefetch(attribute->name);
    __builtin_prefetch(attribute->value);
  }
}

// A tree edited into shuffled memory makes every part of every node a miss,
// and the misses of one node come one after the other: element, record,
// strings, attribute record, its strings. The siblings ahead are loaded a
// stage a step, so that a node's parts are in cache when it is copied.
void load_parts_ahead(const GList *link) noexcept {  // its record loaded
  auto *node = static_cast<const DendrelNode *>(link->data);
  if (!node) return;
  __builtin_prefetch(node->name);
  __builtin_prefetch(node->text);
  __builtin_prefetch(node->attributes);
}
void load_attribute_of(const GList *link) noexcept {  // its first element loaded
  auto *node = static_cast<const DendrelNode *>(link->data);
  if (node && node->attributes) __builtin_prefetch(node->attributes->data);
}
void load_record_of(const GList *link) noexcept {
  if (const char *record = static_cast<const char *>(link->data)) {
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(DendrelNode));  // the extras' tag
  }
}
void load_siblings_ahead(const GList *link) noexcept {
  const GList *ahead = link->next;
  if (!ahead) return;
  __builtin_prefetch(ahead->next);
  load_record_of(ahead);
  if (const GList *two = ahead->next) {
    if (const GList *three = two->next) {
      __builtin_prefetch(three->next);
      load_record_of(three);
    }
    load_parts_ahead(two);
  }
  load_attribute_of(ahead);
}

void append_copy(DendrelNode *parent, DendrelNode *child) noexcept {
  GList *link = g_slice_new(GList);
  link->data = child;
  link_child_before(parent, nullptr, link, child);
  child->parent = parent;
  child->depth = parent->depth + 1;
}

// Whether the tree lies in memory in no order of its own, as after inserts
// in any order: the first links of a walk are then far apart. A tree that
// was read or built in order is copied in one walk, which streams through
// its memory; a shuffled one from both ends of each list.
bool shuffled(const DendrelNode *top) noexcept {
  constexpr int kProbe = 16;
  constexpr std::uintptr_t kNear = 16 * 1024;
  const GList *before = nullptr;
  int far = 0, steps = 0;
  ConstCursor walk(top);
  while (steps < kProbe && walk.next_entered()) {
    const GList *link = walk.link();
    if (before) {
      auto a = reinterpret_cast<std::uintptr_t>(before), b = reinterpret_cast<std::uintptr_t>(link);
      if ((a > b ? a - b : b - a) > kNear) ++far;
      ++steps;
    }
    before = link;
  }
  return steps && 2 * far > steps;
}

// The copy of each node is made as the walk enters it and goes beneath the
// copy of its parent, which the copy's own parent link gives back on the
// way up: no stack.
DendrelNode *copy_in_order(const DendrelNode *node, DendrelNode *top) noexcept {
  DendrelNode *parent = top;  // the copy of the node entered last, or its parent
  ConstCursor walk(node);
  for (walk.next(); !walk.done(); walk.next()) {
    if (walk.leaving()) {
      if (walk.node() && walk.node()->children) parent = parent->parent;
      continue;
    }
    const DendrelNode *source = walk.node();
    if (!source) continue;  // a spoiled tree's null child: nothing to copy
    load_siblings_ahead(walk.link());
    DendrelNode *copy = copy_fields(source);
    append_copy(parent, copy);
    if (source->children) parent = copy;
  }
  return top;
}

// Each list is taken from both of its ends a batch at a time (take()), and
// the batch copied. The subtrees of a batch's nodes are copied right after
// it, so that a subtree's copy lies together in memory: the lists that wait
// meanwhile are kept on one stack, and a list whose last batch is taken
// leaves it (a chain of any depth takes one entry).
DendrelNode *copy_from_both_ends(const DendrelNode *node, DendrelNode *top) noexcept {
  Waiting lists;
  lists.push(list_of(node, top));
  const DendrelNode *order[2 * kRun + kAhead];
  const DendrelNode *sources[2 * kRun];
  DendrelNode *copies[2 * kRun];
  while (!lists.empty()) {
    List &list = lists.top();
    int from_back = 0;
    bool done = false;
    int size = take(list, order, &from_back, &done);
    for (int i = size; i < size + kAhead; ++i) order[i] = nullptr;
    for (int i = 0; i < kAhead; ++i) load_record(order[i]);
    for (int i = 0; i < kAhead / 2; ++i) load_fields(order[i]);
    for (int i = 0; i < kAhead / 4; ++i) load_attribute(order[i]);
    DendrelNode *parent = list.copy;
    GList *boundary = list.boundary;
    GList *first_back = nullptr;
    int parents = 0;
    // The next batch's elements are loaded as this one is copied, a step
    // on each chain a node, so that the next take() waits for none.
    const GList *front = done ? nullptr : list.front, *back = done ? nullptr : list.back;
    for (int i = 0; i < size; ++i) {
      if (front && front != back && i < kRun) {
        front = front->next;
        if (front) __builtin_prefetch(front);
        if (back && front != back) {
          back = back->prev;
          __builtin_prefetch(back);
        }
      }
      load_record(order[i + kAhead]);
      load_fields(order[i + kAhead / 2]);
      load_attribute(order[i + kAhead / 4]);
      load_attribute_strings(order[i]);
      const DendrelNode *source = order[i];
      if (!source) continue;  // a spoiled tree's null child: nothing to copy
      DendrelNode *copy = copy_fields(source);
      GList *own = g_slice_new(GList);
      own->data = copy;
      link_child_before(parent, boundary, own, copy);
      if (i >= size - from_back && !first_back) first_back = own;
      copy->parent = parent;
      copy->depth = parent->depth + 1;
      if (source->children) {
        sources[parents] = source;
        copies[parents++] = copy;
      }
    }
    if (done)
      lists.pop();
    else if (first_back)
      list.boundary = first_back;
    while (parents > 0) {
      --parents;
      lists.push(list_of(sources[parents], copies[parents]));
    }
  }
  return top;
}

}  // namespace

extern "C" {

DendrelNode *dendrel_copy_tree(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  DendrelNode *top = copy_fields(node);
  if (!node->children) return top;
  return shuffled(node) ? copy_from_both_ends(node, top) : copy_in_order(node, top);
}

}  // extern "C"
