// The full expression language: what the expression compiler makes of an
// expression that the plain step evaluator of path_eval.cpp cannot take, and
// what the expression evaluator reads. Never installed.
#ifndef DENDREL_TRAVERSE_XPATH_H
#define DENDREL_TRAVERSE_XPATH_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dendrel.h"

namespace dendrel::xpath {

// Deeper expressions are refused when compiled, so that the evaluator's
// recursion over an expression (never over a tree) stays bounded.
constexpr std::size_t kMaxDepth = 500;
// The steps of a path that is counted without a set, one level of
// recursion each.
constexpr std::size_t kMaxCountedSteps = 32;

enum class Axis : unsigned char {
  child,
  descendant,
  descendant_or_self,
  parent,
  ancestor,
  ancestor_or_self,
  following_sibling,
  preceding_sibling,
  following,
  preceding,
  self,
  attribute,
};

inline bool is_reverse(Axis axis) noexcept {
  return axis == Axis::parent || axis == Axis::ancestor || axis == Axis::ancestor_or_self ||
         axis == Axis::preceding_sibling || axis == Axis::preceding;
}

enum class TestKind : unsigned char {
  node,       // node(): any node the axis holds (elements on the element axes)
  text,       // text(): an element's text
  nothing,    // comment(), processing-instruction(): no node of the tree
  any,        // *: any element (any attribute on the attribute axis)
  name,       // name: in any namespace or none (elements); no namespace (attributes)
  none,       // {}name, {}*: no namespace
  uri,        // {uri}name, {uri}*
  prefixed,   // prefix:name, prefix:*: bound when evaluated, or when compiled
};

struct NodeTest {
  TestKind kind = TestKind::node;
  std::string uri;     // uri
  std::string local;   // empty for '*'
  bool star = false;   // {uri}*, {}*, prefix:*
  std::size_t prefix = 0;  // prefixed: index into Program::prefixes
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Step {
  Axis axis = Axis::child;
  NodeTest test;
  std::vector<ExprPtr> predicates;
};

enum class Function : unsigned char {
  last, position, count, local_name, namespace_uri, name, string, concat, starts_with,
  contains, substring_before, substring_after, substring, string_length, normalize_space,
  translate, boolean, not_, true_, false_, lang, number, sum, floor, ceiling, round,
};

enum class Op : unsigned char {
  or_, and_, eq, ne, lt, le, gt, ge, add, sub, mul, div, mod,
};

// The comparison with its sides swapped: a < b is b > a.
inline Op mirrored(Op op) noexcept {
  switch (op) {
    case Op::lt: return Op::gt;
    case Op::le: return Op::ge;
    case Op::gt: return Op::lt;
    case Op::ge: return Op::le;
    default: return op;
  }
}

enum class Kind : unsigned char {
  number,    // value
  literal,   // text
  call,      // function, args
  binary,    // op, args[0], args[1]
  negate,    // args[0]
  union_,    // args[0] | args[1]
  path,      // [filter] [predicates] [absolute] steps
};

enum class Type : unsigned char { node_set, boolean, number, string };

struct Expr {
  Kind kind;
  Type type = Type::node_set;
  double value = 0;
  std::string text;
  Function function = Function::last;
  Op op = Op::or_;
  std::vector<ExprPtr> args;
  // path: a filter expression (args[0], with predicates) or none; absolute
  // paths start at the document.
  ExprPtr filter;
  std::vector<ExprPtr> predicates;
  bool absolute = false;
  std::vector<Step> steps;
  // Whether the value depends on the context's position or size: such
  // a predicate cannot be taken node by node in a walk.
  bool positional = false;
  std::size_t height = 1;  // of the expression tree below, itself included
  // The commonest predicates, [@a], [@a='v'] and [@a!='v'], answered from
  // the attribute list: the attribute test and the literal; and
  // [position() op n], answered from the position alone: position_op and
  // value.
  enum Shortcut : unsigned char {
    kNoShortcut, kHasAttribute, kAttributeIs, kAttributeNot, kPosition,
  };
  Shortcut shortcut = kNoShortcut;
  const NodeTest *attribute_test = nullptr;
  const std::string *literal = nullptr;
  Op position_op = Op::eq;
  // path: its nodes can be counted one by one as the axes give them, each
  // once without a set to check it: no filter, no positional predicate,
  // and no step after the first that could reach a node twice.
  bool countable = false;
  // binary comparison: the side that is count() of a countable path while
  // the other is a number (-1: none), so that counting stops once the
  // comparison is decided.
  signed char counted = -1;
  // contains() and starts-with(): the first argument is '.' and the second
  // a literal, so the context's string value is searched piece by piece.
  bool on_context_text = false;
};

struct Prefix {
  std::string name;
  std::size_t position;  // 1-based character position, for messages
};

// What a prefix stands for at one context.
struct Binding {
  enum Kind : unsigned char { kUri, kPlain, kXml } kind = kUri;
  std::string uri;     // uri
  std::string prefix;  // plain and xml: the prefix as names are stored in plain mode
};

struct Program {
  ExprPtr root;
  std::vector<Prefix> prefixes;
  bool bound = false;              // explicit bindings: resolved when compiled
  std::vector<Binding> bindings;   // when bound
};

// Parses expression; null with DENDREL_ERROR_PATH set when it is malformed.
// With namespaces (prefix, URI, ... NULL), prefixes are resolved at once and
// an unbound one is an error. *syntax_ok tells whether the expression itself
// was well-formed.
Program *compile(const char *expression, const char *const *namespaces, GError **error,
                 bool *syntax_ok) noexcept;

// Resolves program's prefixes at context (unless bound when compiled);
// false with DENDREL_ERROR_PATH naming the first unbound prefix.
bool bind(const Program &program, DendrelNode *context, std::vector<Binding> &out,
          GError **error) noexcept;

// What evaluation gives, for the interface's functions.
struct Item {
  enum Kind : unsigned char { kRoot, kElement, kAttribute, kText } kind;
  DendrelNode *node;                   // the element; the top node for root
  const DendrelAttribute *attribute;   // attribute
};

struct Result {
  Type type = Type::node_set;
  std::vector<Item> nodes;
  bool boolean = false;
  double number = 0;
  std::string string;
};

// Evaluates program from context with bindings; limit 1 asks for the first
// node of a node-set only (0: all).
void evaluate(const Program &program, const std::vector<Binding> &bindings, DendrelNode *context,
              std::size_t limit, Result &result) noexcept;

// The XPath string value of a node, and the string form of a number.
std::string string_value(const Item &item);
std::string number_string(double number);
double string_to_number(const std::string &text) noexcept;

// What the expression gives, as DendrelPathResult counts it.
int result_kind(const Program &program) noexcept;

}  // namespace dendrel::xpath

#endif
