// Compiled path expressions: what dendrel_path_new() makes of an expression
// and what the evaluator reads. Never installed.
#ifndef DENDREL_TRAVERSE_PATH_INTERNAL_H
#define DENDREL_TRAVERSE_PATH_INTERNAL_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/stack.h"
#include "dendrel.h"

namespace dendrel::path {

// A growable array in GLib memory for plain values (node pointers, indices).
template <typename T>
using Array = common::Stack<T>;

// Which namespaces a name test accepts.
enum class NamespaceTest : unsigned char {
  any,   // name: in any namespace or none
  none,  // {}name: no namespace
  uri,   // {uri}name: exactly that URI
};

struct NameTest {
  NamespaceTest space = NamespaceTest::any;
  char *uri = nullptr;   // owned; set for NamespaceTest::uri
  char *name = nullptr;  // owned; null for '*'
};

enum class PredicateKind : unsigned char {
  has_attribute,  // [@a]
  attribute_is,   // [@a='v']
  attribute_not,  // [@a!='v']: has it, with another value
  has_child,      // [name]
  child_is,       // [name='text']
  text_is,        // [.='text']
  position,       // [n], [last()], [last()-n]: among the step's group
};

struct Predicate {
  PredicateKind kind;
  NameTest child;         // has_child, child_is
  char *attribute;        // owned stored name; attribute kinds
  char *value;            // owned literal; the comparing kinds
  bool from_last;         // position: counted back from last()
  std::size_t offset;     // position: n - 1, or the n of last()-n
};

enum class Axis : unsigned char {
  child,               // name after '/', or the first step of a relative path
  descendant,          // name after '//': children of descendants-or-self
  self,                // '.'
  descendant_or_self,  // '.' after '//'
  parent,              // '..'
};

struct Step {
  Axis axis;
  NameTest test;            // child and descendant
  Predicate *predicates;    // owned array
  std::size_t predicate_count;
  bool positional;          // some predicate is a position
};

}  // namespace dendrel::path

namespace dendrel::xpath {
struct Program;
}

// The compiled form. Read-only once made, so that one path may be used from
// several threads at once. An expression of the plain steps that the step
// evaluator below takes (fast) runs there, with no sorting ever; every
// expression also has its program for the full language's evaluator.
struct DendrelPath {
  bool absolute;  // begins at the virtual document above the top node
  dendrel::path::Step *steps;
  std::size_t step_count;
  bool fast;
  dendrel::xpath::Program *program;  // null only for a plain-step path that
                                     // the full language does not read alike
};

namespace dendrel::path {

// Parses expression as plain steps; null with a DENDREL_ERROR_PATH set in
// error (if not null) when it is none.
DendrelPath *compile(const char *expression, GError **error) noexcept;

// Whether a name of the plain steps holds a ':', which the full language
// reads as a prefix.
bool has_prefixed_name(const DendrelPath &path) noexcept;

// Releases a compiled path; null is ignored.
void release(DendrelPath *path) noexcept;

// The nodes path selects from context, in document order, each once: at most
// limit of them (0: all), the first ones. The list belongs to the caller.
GList *evaluate(const DendrelPath *path, DendrelNode *context, std::size_t limit) noexcept;

}  // namespace dendrel::path

#endif
