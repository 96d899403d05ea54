// The one walk of the library: a pre-order cursor over a subtree that enters
// every node and leaves it once everything below it is done. Never
// installed.
//
// Going down takes a node's children list; going across takes the next
// link of the element that holds the node; going up takes the element that
// holds the parent, which the cursor noted on the way down: the first
// thirty-two levels in the cursor itself, deeper ones in one stack that
// only a walk that deep allocates. Every step is O(1) but the climb out of
// a last child, which is O(1) per level left, so a whole walk costs
// O(nodes) whatever the shape. (The records' own links, parent and the
// private part's self_link, give the same way up without the note, but as
// a chain of loads each waiting on the one before.)
//
// What a walk may rely on while it runs:
//  - a node's children list is read when the cursor steps off the node's
//    enter, and an element's next link when it steps off the node's leave:
//    children added to the node just entered are walked, and so are siblings
//    added after a node before it is left;
//  - the nodes on the path (the top, the node at the cursor and every node
//    between them) must stay where they are: not unlinked, moved or freed
//    until the cursor has left them. A walk that takes the tree apart
//    frees a node once the cursor reads it no more: at its leave, after
//    skip_children() at its enter, or through take_parent_place().
//  - a null element in a children list (a tree spoiled through the public
//    fields) is met as a node of its own: node() is null, it has no
//    children, and the walk goes on to its next sibling. Whoever can report
//    it does so; the cursor never reads through it.
//
// Use:
//   for (Cursor walk(top); !walk.done(); walk.next()) {
//     if (walk.entering()) { ... walk.node() ... } else { ... }
//   }
// or, for a walk that only needs each node once (pre-order):
//   Cursor walk(top);
//   do { ... walk.node() ... } while (walk.next_entered());
#ifndef DENDREL_TREE_CURSOR_H
#define DENDREL_TREE_CURSOR_H

#include <cstddef>
#include <type_traits>

#include "common/stack.h"

#include "tree/node_record.h"

namespace dendrel::tree {

// Node is DendrelNode or const DendrelNode.
template <typename Node>
class BasicCursor {
  static_assert(std::is_same<std::remove_const_t<Node>, DendrelNode>::value, "a tree node");

 public:
  // Entering top, which must not be null. top may have a parent: the walk
  // never goes above it nor to its siblings.
  explicit BasicCursor(Node *top) noexcept : top_(top), node_(top) {}

  bool done() const noexcept { return state_ == kDone; }
  bool entering() const noexcept { return state_ < kLeave; }
  bool leaving() const noexcept { return state_ == kLeave; }

  // The node entered or left; null for a null element of a children list.
  Node *node() const noexcept { return node_; }
  // The element of its parent's children list that holds node(); null at
  // the top.
  GList *link() const noexcept { return link_; }
  // The node whose children list holds link(); null at the top. Known also
  // at a null element.
  Node *parent() const noexcept { return parent_; }
  // Levels below the top: 0 at the top.
  int level() const noexcept { return level_; }

  // From a node's enter to its first child's enter or, for a node without
  // children, to its own leave; from a node's leave to its next sibling's
  // enter or to its parent's leave; from the top's leave to done.
  void next() noexcept {
    if (state_ < kLeave) {
      if (state_ == kEnter && node_ && node_->children) {
        down();
      } else {
        state_ = kLeave;
      }
      return;
    }
    if (!link_) {  // the top left
      state_ = kDone;
    } else if (GList *after = link_->next) {
      across(after);
    } else {
      up();
    }
  }

  // Entering a node: the step after this one goes to its leave, or on
  // from it, without walking its subtree.
  void skip_children() noexcept { state_ = kSkipped; }

  // For a walk that takes the tree apart as it goes (the release): entering
  // the last node of its parent's children, puts that node in the parent's
  // place, with the parent's element and parent (and as the top when the
  // parent was the top), so that the walk goes on from it as it would have
  // gone on from the parent once its last child was left. The parent, whose
  // leave is not met, and the element that held the node, both as parent()
  // and link() gave them before the call, are read by nothing the walk does
  // afterwards: the caller may free them. Returns false, changing nothing,
  // at the top or at a node that is not the last of its list.
  bool take_parent_place() noexcept {
    static_assert(!std::is_const<Node>::value, "the walk changes the tree");
    if (!link_ || link_->next) return false;
    Node *parent = parent_;
    --level_;
    if (parent == top_) {
      top_ = node_;
      link_ = nullptr;
    } else {
      link_ = path(level_);
      link_->data = node_;  // for parent_at() below it
    }
    parent_ = parent_at(level_);
    return true;
  }

  // From entering a node to entering the next one in pre-order, through the
  // leaves between them; false, and done, when there is none.
  bool next_entered() noexcept {
    if (state_ == kEnter && node_ && node_->children) {
      down();
      return true;
    }
    for (;;) {
      if (!link_) {
        state_ = kDone;
        return false;
      }
      if (GList *after = link_->next) {
        across(after);
        return true;
      }
      up();
    }
  }

 private:
  enum State { kEnter, kSkipped, kLeave, kDone };  // kSkipped: entered

  // In shuffled memory every step is a miss: the element after this one and
  // the record it holds start loading now, while the caller works on this
  // node, and so does the line just past the record, where a reader puts
  // the name that a walk mostly reads next. That element was asked for a
  // step earlier, so it is at hand.
  void enter(GList *link) noexcept {
    link_ = link;
    node_ = static_cast<Node *>(link->data);
    state_ = kEnter;
    if (const GList *after = link->next) {
      __builtin_prefetch(after->next);
      __builtin_prefetch(after->data);
      __builtin_prefetch(static_cast<const char *>(after->data) + kNameAfterRecord);
    }
    // A tree that was read has its records and elements in memory in
    // document order, each kind in its own run with other allocations
    // between them at strides that the processor does not foresee: what
    // lies a little further on in each run is what the next steps read.
    // A step moves the records' run on by a few lines (attributes and texts
    // lie between), so each step asks for a few lines of it. (A prefetch
    // never faults, wherever the tree's memory ends; the gain is in
    // bench/results/choices.md.)
    __builtin_prefetch(reinterpret_cast<const char *>(link) + kAheadOfElement);
    if (const char *record = reinterpret_cast<const char *>(node_)) {
      __builtin_prefetch(record + kAheadOfRecord);
      __builtin_prefetch(record + kAheadOfRecord + 64);
      __builtin_prefetch(record + kAheadOfRecord + 128);
      __builtin_prefetch(record + kAheadOfRecord + 192);
    }
  }
  static constexpr std::ptrdiff_t kAheadOfElement = 768, kAheadOfRecord = 3072;
  static constexpr std::ptrdiff_t kNameAfterRecord = 80;
  // The element of every node gone down from is kept by level: the climb
  // back reads them and no record. The records give the same way up
  // (self_link, parent), but as a chain of loads, each waiting on the one
  // before: a million-deep chain walked a third slower that way.
  void down() noexcept {
    parent_ = node_;
    if (level_ < kShallow) {
      shallow_[level_] = link_;
    } else {
      std::size_t at = static_cast<std::size_t>(level_ - kShallow);
      deep_.truncate(at);
      deep_.push(link_);
    }
    ++level_;
    enter(node_->children);
  }
  // The element of the node at level on the path; null for the top.
  GList *path(int level) const noexcept {
    return level < kShallow ? shallow_[level] : deep_[static_cast<std::size_t>(level - kShallow)];
  }
  // The parent of the node at level on the path; null for the top.
  Node *parent_at(int level) const noexcept {
    if (level == 0) return nullptr;
    if (level == 1) return top_;
    return static_cast<Node *>(path(level - 1)->data);
  }
  void across(GList *after) noexcept { enter(after); }
  // To the leave of parent_, which is never null here: a non-top element
  // sits in some node's children.
  void up() noexcept {
    node_ = parent_;
    --level_;
    state_ = kLeave;
    link_ = path(level_);
    parent_ = parent_at(level_);
  }

  Node *top_;
  Node *node_;
  Node *parent_ = nullptr;
  GList *link_ = nullptr;
  // The path, by level: the first levels in the cursor, deeper ones in a
  // stack that only trees that deep allocate. Not a std::vector: growing
  // it copies the whole path, where g_renew moves large blocks by
  // remapping; a ten-million-deep chain went down a quarter slower.
  static constexpr int kShallow = 32;
  GList *shallow_[kShallow];
  common::Stack<GList *> deep_;
  int level_ = 0;
  State state_ = kEnter;
};

using Cursor = BasicCursor<DendrelNode>;
using ConstCursor = BasicCursor<const DendrelNode>;

}  // namespace dendrel::tree

#endif
