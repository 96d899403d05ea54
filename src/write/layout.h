// The library's one text layout, for every writer: one walk of the subtree,
// the start tag of every element but the top on a line of its own indented
// by its level, the text right after the start tag, the end tag of an
// element with children on a line of its own, one line feed after a top
// with children. What stands inside the tags, and whether the text reads
// back, is a policy's business. Never installed.
#ifndef DENDREL_WRITE_LAYOUT_H
#define DENDREL_WRITE_LAYOUT_H

#include <cstring>

#include "common/strings.h"
#include "tree/cursor.h"
#include "write/text_buffer.h"

namespace dendrel::write {

// A policy is a class with these members, all called in document order on
// one object, which keeps whatever state it needs between them (the
// namespace scope, the first error). A member that returns bool stops the
// write with false; the engine then returns false at once.
//
//   bool lines() const
//       whether the layout breaks lines at all (false: compact).
//   int level(const DendrelNode *node, int below_top) const
//       the level whose indentation node's lines take, from its distance
//       below the written top. Level 0 is a top's: no line break before
//       its start tag, one line feed after its end tag.
//   gsize indent_width(int level) const;  char indent_unit() const
//       how many of which byte a line at that level begins with.
//   bool begin(TextBuffer &out, const DendrelNode *top)
//       what precedes the top's start tag.
//   bool start_tag(TextBuffer &out, const DendrelNode *node, int level)
//       after the '<': the name, the attributes and the declarations.
//   bool self_closes(const DendrelNode *node) const
//       for an element without children: end the start tag with "/>"
//       and write neither text nor end tag.
//   bool text(TextBuffer &out, const DendrelNode *node)
//       after the '>' of the start tag.
//   void end_name(TextBuffer &out, const DendrelNode *node)
//       the name in the end tag, after the "</".
//   void left(const DendrelNode *node, int level)
//       the element is done: after its end tag, or its "/>".
//   bool null_child(const DendrelNode *parent)
//       a null element in parent's children list: true skips it.
//   bool finish(TextBuffer &out)
//       after the top's end tag.
//
// A policy that also writes what stands between the elements (the checked
// writer for a tree that keeps its source) has kBetween true and these;
// others have kBetween false and pay nothing:
//
//   bool between() const
//       whether this write uses the members below at all.
//   bool before_child(TextBuffer &out, const DendrelNode *child, int level)
//       before the line break and '<' of child, which is not the top.
//   bool line_before(const DendrelNode *child) const
//       whether child's start tag may take a line of its own.
//   bool before_end(TextBuffer &out, const DendrelNode *node, int level)
//       before the end tag of an element with children.
//   bool line_before_end(const DendrelNode *node) const
//       whether that end tag may take a line of its own.
//
// The faithful writer is meant to be a third such policy.

// The indentation of all but the deepest trees, copied without a call.
inline constexpr char kSpaces[] = "                                                                ";

// A line feed, the indentation of level and then the start of a tag, in
// one reservation rather than two (bench/results/choices.md).
template <typename Policy, gsize N>
inline void line_start(TextBuffer &out, const Policy &policy, int level,
                       const char (&then)[N]) noexcept {
  gsize width = policy.indent_width(level);
  char unit = policy.indent_unit();
  char *to = out.room(width + N);
  *to++ = '\n';
  if (unit == ' ' && width < sizeof kSpaces)
    common::copy_short(to, kSpaces, width);
  else
    std::memset(to, unit, width);
  to += width;
  std::memcpy(to, then, N - 1);
  out.commit(to + N - 1);
}

// Writes top and its subtree into out as the policy says; false when the
// policy stopped it. Iterative: the height of a tree costs neither call
// stack nor heap.
template <typename Policy>
bool lay_out(TextBuffer &out, const DendrelNode *top, Policy &policy) noexcept {
  if (!policy.begin(out, top)) return false;
  const bool lines = policy.lines();
  bool self_closed = false;  // the last start tag ended in "/>"
  for (tree::ConstCursor walk(top);; walk.next()) {
    if (walk.done()) break;
    const DendrelNode *node = walk.node();
    if (!node) {  // met at its enter and at its leave
      if (walk.entering() && !policy.null_child(walk.parent())) return false;
      continue;
    }
    int level = policy.level(node, walk.level());
    if (walk.entering()) {
      bool own_line = lines && level != 0;
      if constexpr (Policy::kBetween) {
        if (policy.between() && level != 0) {
          if (!policy.before_child(out, node, level)) return false;
          own_line = own_line && policy.line_before(node);
        }
      }
      if (own_line)
        line_start(out, policy, level, "<");
      else
        out.append('<');
      if (!policy.start_tag(out, node, level)) return false;
      if (!node->children && policy.self_closes(node)) {
        out.append_literal("/>");
        self_closed = true;
        continue;
      }
      out.append('>');
      if (!policy.text(out, node)) return false;
      continue;
    }
    if (self_closed) {
      self_closed = false;
      policy.left(node, level);
      continue;
    }
    bool own_line = lines && node->children != nullptr;
    if constexpr (Policy::kBetween) {
      if (policy.between() && node->children) {
        if (!policy.before_end(out, node, level)) return false;
        own_line = own_line && policy.line_before_end(node);
      }
    }
    if (own_line)
      line_start(out, policy, level, "</");
    else
      out.append_literal("</");
    policy.end_name(out, node);
    out.append('>');
    if (own_line && level == 0) out.append('\n');
    policy.left(node, level);
  }
  return policy.finish(out);
}

}  // namespace dendrel::write

#endif
