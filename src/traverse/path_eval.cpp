// Evaluating compiled paths, and the Paths functions of the interface.
//
// A path is evaluated step by step over a set of nodes kept in document
// order, each node once. Each step costs time in proportion to the nodes it
// visits: a child step reads the members' children lists (climbing, where
// members lie below others, from each member to the way down to the one
// before it, which puts the children in document order); a step after '//'
// walks the subtrees of the members that no other member covers, once, in
// pre-order, which yields its nodes in document order without sorting or
// removing duplicates (child steps right after it are taken in the same
// walk); '..' climbs from each member only until it meets a
// node that an earlier climb has seen.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/list.h"
#include "traverse/path_internal.h"
#include "traverse/traverse_internal.h"
#include "traverse/xpath.h"
#include "tree/cursor.h"

namespace dendrel::path {
namespace {

using common::ListBuilder;

// Compares an element's string value: its own text, then its descendants'
// in document order (an element without character data has "").
bool same_text(const DendrelNode *node, const char *wanted) noexcept {
  const char *own = node->text ? node->text : "";
  if (!node->children) return std::strcmp(own, wanted) == 0;
  std::size_t length = std::strlen(own);
  if (std::strncmp(own, wanted, length) != 0) return false;
  wanted += length;
  tree::ConstCursor walk(node);
  bool same = true;
  while (same && walk.next_entered()) {
    const DendrelNode *below = walk.node();
    if (!below || !below->text) continue;
    std::size_t part = std::strlen(below->text);
    same = std::strncmp(below->text, wanted, part) == 0;
    if (same) wanted += part;
  }
  return same && *wanted == '\0';
}

bool name_matches(const NameTest &test, const DendrelNode *node) noexcept {
  // A null child set through the public fields is no element.
  if (!node) return false;
  // Most names differ in their first byte: that test comes before the call.
  if (test.name && (!node->name || node->name[0] != test.name[0] ||
                    std::strcmp(node->name, test.name) != 0))
    return false;
  switch (test.space) {
    case NamespaceTest::any:
      return true;
    case NamespaceTest::none:
      return !node->namespace_uri || !*node->namespace_uri;
    case NamespaceTest::uri:
      return node->namespace_uri && std::strcmp(node->namespace_uri, test.uri) == 0;
  }
  return false;
}

const char *attribute_value(const DendrelNode *node, const char *name) noexcept {
  for (GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<DendrelAttribute *>(link->data);
    // As for element names, the first byte settles most.
    if (attribute && attribute->name && attribute->name[0] == name[0] &&
        std::strcmp(attribute->name, name) == 0)
      return attribute->value;
  }
  return nullptr;
}

// Every predicate but a position, which only a whole group can answer.
bool holds(const Predicate &predicate, const DendrelNode *node) noexcept {
  switch (predicate.kind) {
    case PredicateKind::has_attribute:
      return attribute_value(node, predicate.attribute) != nullptr;
    case PredicateKind::attribute_is:
    case PredicateKind::attribute_not: {
      const char *value = attribute_value(node, predicate.attribute);
      if (!value) return false;
      bool same = std::strcmp(value, predicate.value) == 0;
      return predicate.kind == PredicateKind::attribute_is ? same : !same;
    }
    case PredicateKind::has_child:
    case PredicateKind::child_is:
      for (GList *link = node->children; link; link = link->next) {
        auto *child = static_cast<const DendrelNode *>(link->data);
        if (!name_matches(predicate.child, child)) continue;
        if (predicate.kind == PredicateKind::has_child || same_text(child, predicate.value))
          return true;
      }
      return false;
    case PredicateKind::text_is:
      return same_text(node, predicate.value);
    case PredicateKind::position:
      return true;
  }
  return false;
}

// The whole test of a step without position predicates, node by node.
bool step_matches(const Step &step, const DendrelNode *node) noexcept {
  if (!name_matches(step.test, node)) return false;
  for (std::size_t i = 0; i < step.predicate_count; ++i)
    if (!holds(step.predicates[i], node)) return false;
  return true;
}

// The nodes that a step with a position predicate keeps of one parent's
// children, in their order, appended to out: the children that pass the
// name test, narrowed by each predicate in turn, a position counting among
// the nodes that the predicates before it kept.
void select_group(GList *children, const Step &step, Array<DendrelNode *> &out) noexcept {
  std::size_t begin = out.size();
  for (GList *link = children; link; link = link->next) {
    auto *child = static_cast<DendrelNode *>(link->data);
    if (name_matches(step.test, child)) out.push(child);
  }
  for (std::size_t p = 0; p < step.predicate_count && out.size() > begin; ++p) {
    const Predicate &predicate = step.predicates[p];
    std::size_t size = out.size() - begin;
    if (predicate.kind == PredicateKind::position) {
      bool inside = predicate.offset < size;
      if (inside) {
        std::size_t index = predicate.from_last ? size - 1 - predicate.offset : predicate.offset;
        out[begin] = out[begin + index];
      }
      out.truncate(begin + (inside ? 1 : 0));
      continue;
    }
    std::size_t kept = begin;
    for (std::size_t i = begin; i < out.size(); ++i)
      if (holds(predicate, out[i])) out[kept++] = out[i];
    out.truncate(kept);
  }
}

// A set of nodes of one tree in document order, each once. The virtual
// document above the top node, which a leading '/' starts from and '..'
// reaches from the top, precedes every node.
struct NodeSet {
  bool document = false;
  Array<DendrelNode *> nodes;
  bool nested = false;  // some member lies below another one

  void clear() noexcept {
    document = false;
    nodes.clear();
    nested = false;
  }
  // Whether every member stands at one depth: then none lies below
  // another, and their parents come in document order too.
  bool uniform() const noexcept {
    if (document) return nodes.empty();
    for (std::size_t i = 1; i < nodes.size(); ++i)
      if (nodes[i]->depth != nodes[0]->depth) return false;
    return true;
  }
};

class Evaluation {
 public:
  Evaluation(DendrelNode *context, std::size_t limit) noexcept : context_(context), limit_(limit) {}

  GList *run(const DendrelPath &path) noexcept {
    if (path.absolute) {
      top_ = context_;
      while (top_->parent) top_ = top_->parent;
      current_.document = true;
    } else {
      current_.nodes.push(context_);
    }
    for (std::size_t i = 0; i < path.step_count; i += 1 + chain_length_) {
      if (current_.nodes.empty() && !current_.document) return nullptr;
      // Child steps without positions that follow a step after '//' are
      // taken in its walk: their nodes are met there, just after their
      // parents, so their children lists are not read a second time.
      chain_ = path.steps + i + 1;
      chain_length_ = 0;
      if (path.steps[i].axis == Axis::descendant)
        while (i + chain_length_ + 1 < path.step_count && chain_length_ < kMaxChain &&
               chain_[chain_length_].axis == Axis::child && !chain_[chain_length_].positional)
          ++chain_length_;
      last_step_ = i + chain_length_ + 1 == path.step_count;
      next_.clear();
      apply(path.steps[i]);
      current_.nodes.swap(next_.nodes);
      current_.document = next_.document;
      current_.nested = next_.nested || (next_.document && !next_.nodes.empty());
    }
    ListBuilder selected;
    std::size_t count = current_.nodes.size();
    if (limit_ && count > limit_) count = limit_;
    for (std::size_t i = 0; i < count; ++i) selected.append(current_.nodes[i]);
    return selected.release();
  }

 private:
  // What a walk does with the nodes it meets.
  enum class Walk {
    descendant,          // keeps nodes below members that pass the step
    descendant_or_self,  // keeps every node at or below a member
  };

  // The levels of a walk: bit 0 for the walk's own step, bit n for the
  // n-th child step of its chain. A node's bit n is set when it passes that
  // step (and, for n > 0, its parent has bit n - 1).
  using Levels = guint64;
  static constexpr std::size_t kMaxChain = 63;

  // The children list of an element that the walk is in, by level: the
  // levels of the element, and its children's survivors of a positional
  // step.
  struct Frame {
    Levels owner;
    std::size_t survivors_begin, survivors_next, survivors_end;
  };

  // A member of a child step whose subtree holds the members being reached.
  struct Holder {
    GList *next;         // its first child not yet passed
    DendrelNode *toward; // the child passed last on the way down, if any
    std::size_t depth;   // index of the member in path_
    bool toward_kept;    // the child on the way down was kept
    std::size_t survivors_begin, survivors_next, survivors_end;
  };

  void apply(const Step &step) noexcept {
    switch (step.axis) {
      case Axis::self:
        next_.document = current_.document;
        next_.nodes.swap(current_.nodes);
        next_.nested = current_.nested;
        return;
      case Axis::child:
        if (current_.nested)
          nested_children(step);
        else
          children(step);
        return;
      case Axis::descendant:
        if (last_step_ && !step.positional && chain_length_ == 0)
          last_descendants(step);
        else if (last_step_ && !step.positional)
          last_chain(step);
        else
          walk(Walk::descendant, &step);
        return;
      case Axis::descendant_or_self:
        walk(Walk::descendant_or_self, nullptr);
        return;
      case Axis::parent:
        parents();
        return;
    }
  }

  // Whether a step that keeps node may go on: false once the last step
  // has the nodes the caller asked for.
  bool keep(DendrelNode *node) noexcept {
    next_.nodes.push(node);
    return !(last_step_ && limit_ && next_.nodes.size() >= limit_);
  }

  // The document's one child, as a list element of its own.
  GList *document_children() noexcept {
    document_link_ = GList{top_, nullptr, nullptr};
    return &document_link_;
  }

  // A child step over members none of which lies below another: their
  // children, set after set, are in document order already.
  void children(const Step &step) noexcept {
    auto group = [&](GList *children) {
      if (!step.positional) {
        for (GList *link = children; link; link = link->next) {
          auto *child = static_cast<DendrelNode *>(link->data);
          if (step_matches(step, child) && !keep(child)) return false;
        }
        return true;
      }
      scratch_.clear();
      select_group(children, step, scratch_);
      for (std::size_t i = 0; i < scratch_.size(); ++i)
        if (!keep(scratch_[i])) return false;
      return true;
    };
    if (current_.document && !group(document_children())) return;
    for (std::size_t i = 0; i < current_.nodes.size(); ++i)
      if (!group(current_.nodes[i]->children)) return;
  }

  // Whether a node of these levels is kept: it passed the last step.
  bool kept_at(Levels levels) const noexcept { return (levels >> chain_length_) & 1; }

  void open(GList *children, Levels owner, Walk kind, const Step *step) noexcept {
    std::size_t at = survivors_.size();
    Frame frame{owner, at, at, at};
    if (kind == Walk::descendant && step->positional) {
      select_group(children, *step, survivors_);
      frame.survivors_end = survivors_.size();
    }
    frames_.push(frame);
    if (kept_at(owner)) ++kept_above_;
  }

  // Closes the frames of the levels below the first `levels`.
  void close_below(std::size_t levels) noexcept {
    while (frames_.size() > levels) {
      const Frame &frame = frames_.top();
      survivors_.truncate(frame.survivors_begin);
      if (kept_at(frame.owner)) --kept_above_;
      frames_.pop();
    }
  }

  // Keeps node, noting when a kept node lies below it; false to stop.
  bool keep_walked(DendrelNode *node) noexcept {
    if (kept_above_) next_.nested = true;
    return keep(node);
  }

  // Pre-order below top (the document's top node itself when document),
  // whose levels are owner; false once keep() said stop. cursor passes
  // the members met on the way. The cursor walks; frames_ holds one frame
  // per level, opened at the first child.
  bool descend(DendrelNode *top, bool document, Levels owner, Walk kind, const Step *step,
               std::size_t &cursor) noexcept {
    const Array<DendrelNode *> &members = current_.nodes;
    tree::Cursor walk(top);
    if (!document && !walk.next_entered()) return true;
    Levels above = owner;  // the levels of the node visited last
    do {
      DendrelNode *node = walk.node();
      if (!node) continue;
      auto level = static_cast<std::size_t>(walk.level()) + (document ? 1 : 0);
      if (frames_.size() < level)
        open(walk.parent() ? walk.parent()->children : document_children(), above, kind, step);
      else
        close_below(level);
      Frame &frame = frames_.top();
      if (cursor < members.size() && members[cursor] == node) ++cursor;
      Levels levels = 1;
      if (kind == Walk::descendant) {
        levels = 0;
        if (!step->positional) {
          levels = step_matches(*step, node) ? 1 : 0;
        } else if (frame.survivors_next < frame.survivors_end &&
                   survivors_[frame.survivors_next] == node) {
          levels = 1;
          ++frame.survivors_next;
        }
        for (Levels owners = frame.owner & ((Levels{1} << chain_length_) - 1); owners;
             owners &= owners - 1) {
          auto at = static_cast<std::size_t>(__builtin_ctzll(owners));
          if (step_matches(chain_[at], node)) levels |= Levels{1} << (at + 1);
        }
      }
      if (kept_at(levels) && !keep_walked(node)) return false;
      above = levels;
    } while (walk.next_entered());
    close_below(0);
    return true;
  }

  // Walks the subtree of each member that no other member covers, each node
  // once: the members come in document order, so those below a member are
  // met, and passed, while its subtree is walked.
  void walk(Walk kind, const Step *step) noexcept {
    next_.document = kind == Walk::descendant_or_self && current_.document;
    std::size_t cursor = 0;
    bool go_on = true;
    if (current_.document) go_on = descend(top_, true, 0, kind, step, cursor);
    while (go_on && cursor < current_.nodes.size()) {
      DendrelNode *top = current_.nodes[cursor++];
      Levels levels = kind == Walk::descendant_or_self ? 1 : 0;
      if (kept_at(levels) && !keep_walked(top)) break;
      go_on = descend(top, false, levels, kind, step, cursor);
    }
    frames_.clear();
    survivors_.clear();
    kept_above_ = 0;
  }

  // Keeps child if it passes the holder's part of the step: the whole test,
  // or its place among the holder's survivors of a positional step.
  bool passes(Holder &holder, DendrelNode *child, const Step &step) noexcept {
    if (!step.positional) return step_matches(step, child);
    if (holder.survivors_next < holder.survivors_end && survivors_[holder.survivors_next] == child) {
      ++holder.survivors_next;
      return true;
    }
    return false;
  }

  // A kept child lies below another kept node when a holder further up kept
  // its child on the way down.
  bool keep_held(DendrelNode *child) noexcept {
    if (kept_towards_ > (holders_.back().toward_kept ? 1u : 0u)) next_.nested = true;
    return keep(child);
  }

  // Passes the innermost holder's children up to toward (null: all of
  // them), keeping those that pass; toward itself is kept if it passes.
  // A member below the child that the way already passes through leaves
  // the holder where it is: its later children come after that member's.
  bool advance(DendrelNode *toward, const Step &step) noexcept {
    Holder &holder = holders_.back();
    if (toward && toward == holder.toward) return true;
    if (holder.toward_kept) {
      holder.toward_kept = false;
      --kept_towards_;
    }
    for (; holder.next; holder.next = holder.next->next) {
      auto *child = static_cast<DendrelNode *>(holder.next->data);
      bool kept = passes(holder, child, step);
      if (kept && !keep_held(child)) return false;
      if (child == toward) {
        holder.next = holder.next->next;
        holder.toward = toward;
        holder.toward_kept = kept;
        if (kept) ++kept_towards_;
        return true;
      }
    }
    return true;
  }

  void hold(GList *children, std::size_t depth, const Step &step) noexcept {
    std::size_t at = survivors_.size();
    Holder holder{children, nullptr, depth, false, at, at, at};
    if (step.positional) {
      select_group(children, step, survivors_);
      holder.survivors_end = survivors_.size();
    }
    holders_.push(holder);
  }

  bool release_innermost(const Step &step) noexcept {
    if (!advance(nullptr, step)) return false;
    survivors_.truncate(holders_.back().survivors_begin);
    holders_.pop();
    return true;
  }

  // A child step over members some of which lie below others. The children
  // of a member come in document order with those of the members below it
  // when each member is reached the way a pre-order walk would reach it:
  // path_ holds the nodes on the way down to the member reached last (by
  // depth, the document first), and the climb from the next member stops
  // where it meets that way. Holders below the meeting point are done; the
  // innermost one left passes its children up to the one on the way down.
  // A node joins the way once and leaves it for good, so the climbs cost
  // at most the nodes on the ways down, and each children list is read once.
  void nested_children(const Step &step) noexcept {
    path_.clear();
    path_.push(nullptr);  // the document, above the top node
    if (current_.document) hold(document_children(), 0, step);
    for (std::size_t i = 0; i < current_.nodes.size(); ++i) {
      DendrelNode *member = current_.nodes[i];
      scratch_.clear();
      std::size_t meeting = 0;
      for (DendrelNode *up = member; up; up = up->parent) {
        auto at = static_cast<std::size_t>(up->depth) + 1;
        if (at < path_.size() && path_[at] == up) {
          meeting = at;
          break;
        }
        scratch_.push(up);
      }
      while (!holders_.empty() && holders_.back().depth > meeting)
        if (!release_innermost(step)) return finish_held();
      path_.truncate(meeting + 1);
      for (std::size_t j = scratch_.size(); j-- > 0;) path_.push(scratch_[j]);
      if (!holders_.empty() && !advance(path_[holders_.back().depth + 1], step)) return finish_held();
      hold(member->children, static_cast<std::size_t>(member->depth) + 1, step);
    }
    while (!holders_.empty())
      if (!release_innermost(step)) break;
    finish_held();
  }

  void finish_held() noexcept {
    holders_.clear();
    survivors_.clear();
    kept_towards_ = 0;
  }

  // The common last step, //name[test]: each node decides alone and nothing
  // after it asks which kept nodes lie below others, so the plain pre-order
  // walk of the searches serves, without frames of its own.
  void last_descendants(const Step &step) noexcept {
    const Array<DendrelNode *> &members = current_.nodes;
    std::size_t cursor = 0;
    auto visit = [&](DendrelNode *node) {
      if (cursor < members.size() && members[cursor] == node) ++cursor;
      return !step_matches(step, node) || keep(node);
    };
    if (current_.document && !traverse::walk_lists(document_children(), visit)) return;
    while (cursor < members.size()) {
      DendrelNode *top = members[cursor++];
      if (!traverse::walk_lists(top->children, visit)) return;
    }
  }

  // The common last steps //name[test]/child[test]..., none positional: a
  // node passes the chain's n-th step when it passes the step's test and
  // its parent passed the step before, and in pre-order a node's parent is
  // the node met last one level up. One word of levels per level, written
  // as each node is met, stands for the frames; nothing asks which kept
  // nodes lie below others.
  void last_chain(const Step &step) noexcept {
    const Array<DendrelNode *> &members = current_.nodes;
    const Levels chained = (Levels{1} << chain_length_) - 1;
    std::size_t cursor = 0;
    // levels_[0] is the member's (or the document's): it passes no step.
    auto below = [&](DendrelNode *top, bool document) {
      levels_.clear();
      levels_.push(0);
      tree::Cursor walk(top);
      if (!document && !walk.next_entered()) return true;
      std::size_t offset = document ? 1 : 0;
      do {
        DendrelNode *node = walk.node();
        if (!node) continue;  // no children: its word is never read
        auto at = static_cast<std::size_t>(walk.level()) + offset;
        if (cursor < members.size() && members[cursor] == node) ++cursor;
        Levels levels = step_matches(step, node) ? 1 : 0;
        for (Levels owners = levels_[at - 1] & chained; owners; owners &= owners - 1) {
          auto n = static_cast<std::size_t>(__builtin_ctzll(owners));
          if (step_matches(chain_[n], node)) levels |= Levels{1} << (n + 1);
        }
        // A level is entered from the one above it, so at most one past
        // the words held.
        if (at == levels_.size())
          levels_.push(levels);
        else
          levels_[at] = levels;
        if (kept_at(levels) && !keep(node)) return false;
      } while (walk.next_entered());
      return true;
    };
    if (current_.document && !below(top_, true)) return;
    while (cursor < members.size())
      if (!below(members[cursor++], false)) return;
  }

  // Parents of members at one depth come in document order, a parent's
  // children next to each other.
  void parents_at_one_depth() noexcept {
    for (std::size_t i = 0; i < current_.nodes.size(); ++i) {
      DendrelNode *node = current_.nodes[i];
      if (!node->parent) {
        next_.document = true;
        top_ = node;
      } else if (next_.nodes.empty() || next_.nodes.back() != node->parent) {
        next_.nodes.push(node->parent);
      }
    }
  }

  // Parents of members at several depths. A parent's place in document
  // order is just before the first member of its subtree, ancestors before
  // descendants: climbing from each member in turn, the nodes that no
  // earlier climb reached have that member first in their subtree, and they
  // are met deepest first. Each node is climbed through once.
  void parents() noexcept {
    if (current_.uniform()) {
      parents_at_one_depth();
      return;
    }
    enum : guint { kParent = 1, kSeen = 2, kParentAbove = 4 };  // kParentAbove: at or above
    GHashTable *marks = g_hash_table_new(g_direct_hash, g_direct_equal);
    auto flags = [marks](DendrelNode *node) {
      return GPOINTER_TO_UINT(g_hash_table_lookup(marks, node));
    };
    auto set = [marks](DendrelNode *node, guint value) {
      g_hash_table_insert(marks, node, GUINT_TO_POINTER(value));
    };
    for (std::size_t i = 0; i < current_.nodes.size(); ++i) {
      DendrelNode *node = current_.nodes[i];
      if (!node->parent) {
        next_.document = true;
        top_ = node;
      } else {
        set(node->parent, kParent);
      }
    }
    for (std::size_t i = 0; i < current_.nodes.size(); ++i) {
      scratch_.clear();
      DendrelNode *up = current_.nodes[i]->parent;
      while (up && !(flags(up) & kSeen)) {
        scratch_.push(up);
        up = up->parent;
      }
      bool above = up && (flags(up) & kParentAbove);
      for (std::size_t j = scratch_.size(); j-- > 0;) {
        DendrelNode *node = scratch_[j];
        guint mark = flags(node) | kSeen;
        if (mark & kParent) {
          if (above) next_.nested = true;
          next_.nodes.push(node);
          above = true;
        }
        set(node, above ? mark | kParentAbove : mark);
      }
    }
    g_hash_table_destroy(marks);
  }

  DendrelNode *context_;
  std::size_t limit_;
  bool last_step_ = false;
  const Step *chain_ = nullptr;     // child steps taken in the walk of a '//' step
  std::size_t chain_length_ = 0;
  DendrelNode *top_ = nullptr;  // set whenever the set holds the document
  GList document_link_{};
  NodeSet current_, next_;
  Array<Frame> frames_;
  Array<Levels> levels_;  // last_chain's words, by level
  Array<DendrelNode *> survivors_;  // position groups of the open frames or holders
  Array<DendrelNode *> scratch_;
  std::size_t kept_above_ = 0;  // open frames whose owner was kept
  Array<Holder> holders_;
  Array<DendrelNode *> path_;
  std::size_t kept_towards_ = 0;  // holders whose child on the way down was kept
};

}  // namespace

GList *evaluate(const DendrelPath *path, DendrelNode *context, std::size_t limit) noexcept {
  Evaluation evaluation(context, limit);
  return evaluation.run(*path);
}

}  // namespace dendrel::path

namespace {

using dendrel::xpath::Binding;
using dendrel::xpath::Item;
using dendrel::xpath::Result;
using dendrel::xpath::Type;

// Compiles an expression: the full language always (its message stands for
// a malformed one), and the plain steps beside it where they read alike.
DendrelPath *compile_path(const char *expression, const char *const *namespaces,
                          GError **error) noexcept {
  if (!expression) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null expression");
    return nullptr;
  }
  GError *full_error = nullptr;
  bool syntax_ok = false;
  dendrel::xpath::Program *program =
      dendrel::xpath::compile(expression, namespaces, &full_error, &syntax_ok);
  if (!program && syntax_ok) {  // an unbound prefix
    g_propagate_error(error, full_error);
    return nullptr;
  }
  DendrelPath *path = dendrel::path::compile(expression, nullptr);
  // Names with a ':' are prefixed names to the full language; those it
  // cannot read (a:b:c, as a tree read without namespace processing may
  // hold) keep their byte-for-byte meaning.
  if (path && program && dendrel::path::has_prefixed_name(*path)) {
    dendrel::path::release(path);
    path = nullptr;
  }
  if (!program && !path) {
    g_propagate_error(error, full_error);
    return nullptr;
  }
  if (full_error) g_error_free(full_error);
  if (!path) {
    path = g_new0(DendrelPath, 1);
  } else {
    path->fast = true;
  }
  path->program = program;
  return path;
}

// Evaluates path's program from node; false, with error set, for a prefix
// that nothing binds there.
bool run_program(const DendrelPath *path, DendrelNode *node, std::size_t limit, Result &result,
                 GError **error) noexcept {
  std::vector<Binding> bindings;
  if (!dendrel::xpath::bind(*path->program, node, bindings, error)) return false;
  dendrel::xpath::evaluate(*path->program, bindings, node, limit, result);
  return true;
}

GList *select_elements(const DendrelPath *path, DendrelNode *node, std::size_t limit,
                       GError **error) noexcept {
  if (path->fast) return dendrel::path::evaluate(path, node, limit);
  Result result;
  if (!run_program(path, node, limit, result, error)) return nullptr;
  if (result.type != Type::node_set) return nullptr;
  if (limit == 1 && !result.nodes.empty() && result.nodes[0].kind != Item::kElement) {
    result = Result{};  // the first node is no element: look further
    run_program(path, node, 0, result, nullptr);
  }
  dendrel::common::ListBuilder selected;
  for (const Item &item : result.nodes) {
    if (item.kind != Item::kElement) continue;
    selected.append(item.node);
    if (limit && --limit == 0) break;
  }
  return selected.release();
}

// The whole result of path from node, elements selected by the plain steps
// made into items.
bool full_result(const DendrelPath *path, DendrelNode *node, Result &result) noexcept {
  if (path->program) return run_program(path, node, 0, result, nullptr);
  GList *selected = dendrel::path::evaluate(path, node, 0);
  for (GList *link = selected; link; link = link->next)
    result.nodes.push_back(Item{Item::kElement, static_cast<DendrelNode *>(link->data), nullptr});
  g_list_free(selected);
  return true;
}

}  // namespace

extern "C" {

DendrelPath *dendrel_path_new(const char *expression, GError **error) noexcept {
  return compile_path(expression, nullptr, error);
}

DendrelPath *dendrel_path_new_with_namespaces(const char *expression,
                                              const char *const *namespaces,
                                              GError **error) noexcept {
  static const char *const kNone[] = {nullptr};
  return compile_path(expression, namespaces ? namespaces : kNone, error);
}

void dendrel_path_free(DendrelPath *path) noexcept { dendrel::path::release(path); }

GList *dendrel_path_select(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return nullptr;
  return select_elements(path, node, 0, nullptr);
}

DendrelNode *dendrel_path_select_first(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return nullptr;
  GList *first = select_elements(path, node, 1, nullptr);
  DendrelNode *found = first ? static_cast<DendrelNode *>(first->data) : nullptr;
  g_list_free(first);
  return found;
}

GList *dendrel_select(DendrelNode *node, const char *expression, GError **error) noexcept {
  if (!node) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null node");
    return nullptr;
  }
  DendrelPath *path = dendrel_path_new(expression, error);
  if (!path) return nullptr;
  GList *selected = select_elements(path, node, 0, error);
  dendrel::path::release(path);
  return selected;
}

gboolean dendrel_path_check(const DendrelPath *path, DendrelNode *node, GError **error) noexcept {
  if (!path || !node) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        path ? "null node" : "null path");
    return FALSE;
  }
  if (!path->program) return TRUE;
  std::vector<Binding> bindings;
  return dendrel::xpath::bind(*path->program, node, bindings, error);
}

GList *dendrel_path_select_values(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return nullptr;
  Result result;
  if (!full_result(path, node, result) || result.type != Type::node_set) return nullptr;
  dendrel::common::ListBuilder values;
  for (const Item &item : result.nodes) {
    if (item.kind == Item::kAttribute) values.append(item.attribute->value);
    if (item.kind == Item::kText) values.append(item.node->text);
  }
  return values.release();
}

GList *dendrel_path_select_value_elements(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return nullptr;
  Result result;
  if (!full_result(path, node, result) || result.type != Type::node_set) return nullptr;
  dendrel::common::ListBuilder owners;
  for (const Item &item : result.nodes)
    if (item.kind == Item::kAttribute || item.kind == Item::kText) owners.append(item.node);
  return owners.release();
}

char *dendrel_path_string(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return nullptr;
  Result result;
  if (!full_result(path, node, result)) return nullptr;
  std::string text;
  switch (result.type) {
    case Type::node_set:
      if (!result.nodes.empty()) text = dendrel::xpath::string_value(result.nodes[0]);
      break;
    case Type::boolean: text = result.boolean ? "true" : "false"; break;
    case Type::number: text = dendrel::xpath::number_string(result.number); break;
    case Type::string: text = std::move(result.string); break;
  }
  return g_strndup(text.data(), text.size());
}

double dendrel_path_number(const DendrelPath *path, DendrelNode *node) noexcept {
  if (!path || !node) return NAN;
  Result result;
  if (!full_result(path, node, result)) return NAN;
  switch (result.type) {
    case Type::node_set: {
      if (result.nodes.empty()) return NAN;
      return dendrel::xpath::string_to_number(dendrel::xpath::string_value(result.nodes[0]));
    }
    case Type::boolean: return result.boolean ? 1 : 0;
    case Type::number: return result.number;
    case Type::string: return dendrel::xpath::string_to_number(result.string);
  }
  return NAN;
}

DendrelPathResult dendrel_path_result(const DendrelPath *path) noexcept {
  if (!path) return DENDREL_PATH_ELEMENTS;
  if (!path->program) return DENDREL_PATH_ELEMENTS;
  return static_cast<DendrelPathResult>(dendrel::xpath::result_kind(*path->program));
}

}  // extern "C"
