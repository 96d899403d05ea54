// The body of the fuzz_path target, and a reference evaluator of path
// expressions that tests/path_test.cpp also runs over the W3C suite.
//
// The reference takes a path as a structure, not as text, and evaluates it
// the plain way, by definition: every step over every node of the set, the
// union sorted into document order by a table of pre-order numbers. It is
// slow (sorting, hashing, whole subtrees copied for every "//") and short
// enough to be read as the meaning of the language; the library must give
// the same nodes for the text the structure is written as.
//
// An input is split at its first zero byte: the document comes before it.
// What follows is split at the next zero byte: the bytes before it are
// compiled as an expression as they are (a malformed one must be reported
// with a position inside it), the bytes after it steer the making of paths
// from the document's own names and values, which are compared with the
// reference. An input without zero bytes steers with its own bytes. The
// document is also read with positions, which must be expat's own.
#ifndef DENDREL_FUZZ_PATH_HARNESS_H
#define DENDREL_FUZZ_PATH_HARNESS_H

#include <expat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "harness.h"

namespace dendrel_fuzz {

struct RefTest {
  enum Space { kAny, kNone, kUri } space = kAny;
  std::string uri;
  bool star = false;
  std::string name;
};

struct RefPredicate {
  enum Kind { kHasAttribute, kAttributeIs, kAttributeNot, kHasChild, kChildIs, kTextIs,
              kPosition, kLast } kind;
  std::string attribute;  // the stored name
  RefTest child;
  std::string value;
  size_t n = 0;  // kPosition: from 1; kLast: last()-n
};

struct RefStep {
  bool after_double = false;  // "//" before it
  enum Kind { kName, kSelf, kParent } kind = kName;
  RefTest test;
  std::vector<RefPredicate> predicates;
};

struct RefPath {
  bool absolute = false;  // a "/" or "//" before the first step
  std::vector<RefStep> steps;
};

// ---- Writing a structure as text ----------------------------------------

inline std::string quoted(const std::string &value) {
  char quote = value.find('\'') == std::string::npos ? '\'' : '"';
  return quote + value + quote;
}

inline std::string test_text(const RefTest &test) {
  std::string out;
  if (test.space == RefTest::kNone) out = "{}";
  if (test.space == RefTest::kUri) out = "{" + test.uri + "}";
  return out + (test.star ? "*" : test.name);
}

// A stored attribute name as the language writes it: "uri*local" as
// {uri}local when the part after the last '*' is a name.
inline std::string attribute_text(const std::string &stored) {
  size_t star = stored.rfind('*');
  if (star == std::string::npos) return stored;
  return "{" + stored.substr(0, star) + "}" + stored.substr(star + 1);
}

inline std::string path_text(const RefPath &path) {
  std::string out;
  for (size_t i = 0; i < path.steps.size(); ++i) {
    const RefStep &step = path.steps[i];
    if (i > 0 || path.absolute) out += step.after_double ? "//" : "/";
    if (step.kind == RefStep::kSelf) {
      out += ".";
      continue;
    }
    if (step.kind == RefStep::kParent) {
      out += "..";
      continue;
    }
    out += test_text(step.test);
    for (const RefPredicate &p : step.predicates) {
      out += "[";
      switch (p.kind) {
        case RefPredicate::kHasAttribute:
          out += "@" + attribute_text(p.attribute);
          break;
        case RefPredicate::kAttributeIs:
          out += "@" + attribute_text(p.attribute) + "=" + quoted(p.value);
          break;
        case RefPredicate::kAttributeNot:
          out += "@" + attribute_text(p.attribute) + "!=" + quoted(p.value);
          break;
        case RefPredicate::kHasChild:
          out += test_text(p.child);
          break;
        case RefPredicate::kChildIs:
          out += test_text(p.child) + "=" + quoted(p.value);
          break;
        case RefPredicate::kTextIs:
          out += ".=" + quoted(p.value);
          break;
        case RefPredicate::kPosition:
          out += std::to_string(p.n);
          break;
        case RefPredicate::kLast:
          out += p.n ? "last()-" + std::to_string(p.n) : "last()";
          break;
      }
      out += "]";
    }
  }
  return out;
}

// ---- The reference evaluator ---------------------------------------------

// The prefix of a name that the language reads as prefix:local, or "".
inline std::string prefix_of(const std::string &name) {
  auto start = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
  };
  size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= name.size()) return "";
  if (name.find(':', colon + 1) != std::string::npos) return "";
  if (!start(name[0]) || !start(name[colon + 1])) return "";
  return name.substr(0, colon);
}

// Whether a prefix is bound at context in a tree read without namespace
// processing: by an xmlns:prefix attribute there or above; xml and xmlns
// always are.
inline bool plain_prefix_bound(const std::string &prefix, const DendrelNode *context) {
  if (prefix == "xml" || prefix == "xmlns") return true;
  std::string declaration = "xmlns:" + prefix;
  for (const DendrelNode *up = context; up; up = up->parent)
    for (GList *link = up->attributes; link; link = link->next)
      if (declaration == static_cast<DendrelAttribute *>(link->data)->name) return true;
  return false;
}

class Reference {
 public:
  // The document above the top node, as a member of a set.
  static constexpr const DendrelNode *kDocument = nullptr;

  explicit Reference(DendrelNode *any_node) {
    top_ = any_node;
    while (top_->parent) top_ = top_->parent;
    nodes_ = pre_order(top_);
    for (size_t i = 0; i < nodes_.size(); ++i) order_[nodes_[i]] = i + 1;
    order_[kDocument] = 0;
  }

  std::vector<DendrelNode *> select(const RefPath &path, DendrelNode *context) {
    // A prefix that nothing binds selects nothing (and is an error where
    // one can be given).
    auto unbound = [context](const std::string &name) {
      std::string prefix = prefix_of(name);
      return !prefix.empty() && !plain_prefix_bound(prefix, context);
    };
    // A name with a colon that is no prefix:local (a:, a:b:c) is no name of
    // the full language: the path keeps the steps' byte-for-byte meaning.
    auto readable = [](const std::string &name) {
      return name.find(':') == std::string::npos || !prefix_of(name).empty();
    };
    // After {uri} a name is read without a prefix: any colon there ends it.
    auto test_readable = [&readable](const RefTest &test) {
      if (test.star) return true;
      return test.space == RefTest::kAny ? readable(test.name)
                                         : test.name.find(':') == std::string::npos;
    };
    bool full_language = true;
    for (const RefStep &step : path.steps) {
      if (step.kind == RefStep::kName)
        full_language = full_language && test_readable(step.test);
      for (const RefPredicate &p : step.predicates) {
        bool child = p.kind == RefPredicate::kHasChild || p.kind == RefPredicate::kChildIs;
        if (child) full_language = full_language && test_readable(p.child);
        bool attribute = p.kind == RefPredicate::kHasAttribute ||
                         p.kind == RefPredicate::kAttributeIs || p.kind == RefPredicate::kAttributeNot;
        size_t star = p.attribute.rfind('*');
        if (attribute)
          full_language = full_language &&
                          (star == std::string::npos
                               ? readable(p.attribute)
                               : p.attribute.find(':', star) == std::string::npos);
      }
    }
    for (const RefStep &step : path.steps) {
      if (!full_language) break;
      if (step.kind == RefStep::kName && !step.test.star && step.test.space == RefTest::kAny &&
          unbound(step.test.name))
        return {};
      for (const RefPredicate &p : step.predicates) {
        bool child = p.kind == RefPredicate::kHasChild || p.kind == RefPredicate::kChildIs;
        if (child && !p.child.star && p.child.space == RefTest::kAny && unbound(p.child.name))
          return {};
        bool attribute = p.kind == RefPredicate::kHasAttribute ||
                         p.kind == RefPredicate::kAttributeIs || p.kind == RefPredicate::kAttributeNot;
        if (attribute && p.attribute.find('*') == std::string::npos && unbound(p.attribute))
          return {};
      }
    }
    Set set{path.absolute ? kDocument : context};
    for (const RefStep &step : path.steps) {
      if (step.after_double) set = descendants_or_self(set);
      Set next;
      for (const DendrelNode *node : set) {
        if (step.kind == RefStep::kSelf) {
          next.push_back(node);
        } else if (step.kind == RefStep::kParent) {
          if (node != kDocument) next.push_back(node->parent ? node->parent : kDocument);
        } else {
          Set group;
          for (const DendrelNode *child : children(node))
            if (matches(step.test, child)) group.push_back(child);
          for (const RefPredicate &p : step.predicates) group = narrow(group, p);
          next.insert(next.end(), group.begin(), group.end());
        }
      }
      set = in_order(next);
    }
    std::vector<DendrelNode *> out;
    for (const DendrelNode *node : set)
      if (node != kDocument) out.push_back(const_cast<DendrelNode *>(node));
    return out;
  }

  const std::vector<DendrelNode *> &nodes() const { return nodes_; }
  size_t order(const DendrelNode *node) const { return order_.at(node); }

 private:
  using Set = std::vector<const DendrelNode *>;

  Set children(const DendrelNode *node) const {
    if (node == kDocument) return {top_};
    Set out;
    for (GList *link = node->children; link; link = link->next)
      out.push_back(static_cast<const DendrelNode *>(link->data));
    return out;
  }

  Set in_order(Set set) const {
    std::sort(set.begin(), set.end(), [this](const DendrelNode *a, const DendrelNode *b) {
      return order_.at(a) < order_.at(b);
    });
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
  }

  Set descendants_or_self(const Set &set) const {
    Set out;
    for (const DendrelNode *node : set) {
      if (node == kDocument) {
        out.push_back(kDocument);
        out.insert(out.end(), nodes_.begin(), nodes_.end());
      } else {
        for (DendrelNode *below : pre_order(const_cast<DendrelNode *>(node))) out.push_back(below);
      }
    }
    return in_order(out);
  }

  static bool matches(const RefTest &test, const DendrelNode *node) {
    if (!test.star && !same_string(node->name, test.name.c_str())) return false;
    bool no_namespace = !node->namespace_uri || !*node->namespace_uri;
    if (test.space == RefTest::kNone) return no_namespace;
    if (test.space == RefTest::kUri) return same_string(node->namespace_uri, test.uri.c_str());
    return true;
  }

  static const char *attribute(const DendrelNode *node, const std::string &name) {
    for (GList *link = node->attributes; link; link = link->next) {
      auto *a = static_cast<DendrelAttribute *>(link->data);
      if (name == a->name) return a->value;
    }
    return nullptr;
  }

  // The string value: the element's text, then its descendants' in order.
  static std::string text(const DendrelNode *node) {
    std::string out;
    for (DendrelNode *below : pre_order(const_cast<DendrelNode *>(node)))
      out += below->text ? below->text : "";
    return out;
  }

  static bool holds(const RefPredicate &p, const DendrelNode *node) {
    const char *value = attribute(node, p.attribute);
    switch (p.kind) {
      case RefPredicate::kHasAttribute:
        return value;
      case RefPredicate::kAttributeIs:
        return value && p.value == value;
      case RefPredicate::kAttributeNot:
        return value && p.value != value;
      case RefPredicate::kHasChild:
      case RefPredicate::kChildIs:
        for (GList *link = node->children; link; link = link->next) {
          auto *child = static_cast<const DendrelNode *>(link->data);
          if (matches(p.child, child) &&
              (p.kind == RefPredicate::kHasChild || text(child) == p.value))
            return true;
        }
        return false;
      case RefPredicate::kTextIs:
        return text(node) == p.value;
      default:
        return true;
    }
  }

  static Set narrow(const Set &group, const RefPredicate &p) {
    if (p.kind == RefPredicate::kPosition) {
      if (p.n >= 1 && p.n <= group.size()) return {group[p.n - 1]};
      return {};
    }
    if (p.kind == RefPredicate::kLast) {
      if (p.n < group.size()) return {group[group.size() - 1 - p.n]};
      return {};
    }
    Set out;
    for (const DendrelNode *node : group)
      if (holds(p, node)) out.push_back(node);
    return out;
  }

  DendrelNode *top_;
  std::vector<DendrelNode *> nodes_;
  std::unordered_map<const DendrelNode *, size_t> order_;
};

// ---- Making paths from a document's own names ----------------------------

// Whether text can stand as a name of the language. A plain-mode name with
// "::" (descendant::x) is an axis and a name to the full language.
inline bool is_path_name(const std::string &text) {
  if (text.empty() || text.find("::") != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    bool rest = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(start || (i > 0 && rest))) return false;
  }
  return true;
}

inline bool is_literal(const std::string &text) {
  return text.find('\'') == std::string::npos || text.find('"') == std::string::npos;
}

class PathMaker {
 public:
  PathMaker(const std::vector<DendrelNode *> &nodes, Steer &steer) : nodes_(nodes), steer_(steer) {}

  RefPath make() {
    RefPath path;
    path.absolute = steer_.byte() % 3 == 0;
    size_t steps = 1 + steer_.byte() % 5;
    for (size_t i = 0; i < steps; ++i) path.steps.push_back(step(i > 0 || path.absolute));
    return path;
  }

 private:
  DendrelNode *some_node() { return nodes_[steer_.pick(nodes_.size())]; }

  RefTest test() {
    RefTest made;
    DendrelNode *node = some_node();
    uint8_t choice = steer_.byte();
    made.star = choice % 4 == 0 || !node->name || !is_path_name(node->name);
    if (!made.star) made.name = choice % 7 == 1 ? std::string("zz") : node->name;
    switch (choice % 4) {
      case 1:
        made.space = RefTest::kNone;
        break;
      case 2:
        if (node->namespace_uri && !has_char(node->namespace_uri, '}')) {
          made.space = RefTest::kUri;
          made.uri = node->namespace_uri;
        }
        break;
      default:
        break;
    }
    return made;
  }

  bool attribute_of(DendrelNode *node, RefPredicate &p) {
    size_t count = g_list_length(node->attributes);
    if (!count) return false;
    auto *a = static_cast<DendrelAttribute *>(g_list_nth_data(node->attributes,
                                                             static_cast<guint>(steer_.pick(count))));
    std::string stored = a->name;
    size_t star = stored.rfind('*');
    std::string local = star == std::string::npos ? stored : stored.substr(star + 1);
    if (!is_path_name(local) || (star != std::string::npos && stored.find('}') < star))
      return false;
    p.attribute = stored;
    p.value = steer_.byte() % 3 ? a->value : "zz";
    return is_literal(p.value);
  }

  bool predicate(RefPredicate &p) {
    DendrelNode *node = some_node();
    switch (steer_.byte() % 8) {
      case 0:
        p.kind = RefPredicate::kHasAttribute;
        return attribute_of(node, p);
      case 1:
        p.kind = RefPredicate::kAttributeIs;
        return attribute_of(node, p);
      case 2:
        p.kind = RefPredicate::kAttributeNot;
        return attribute_of(node, p);
      case 3:
        p.kind = RefPredicate::kHasChild;
        p.child = test();
        return true;
      case 4:
        p.kind = RefPredicate::kChildIs;
        p.child = test();
        p.value = node->text ? node->text : "";
        return is_literal(p.value);
      case 5:
        p.kind = RefPredicate::kTextIs;
        p.value = node->text ? node->text : "";
        return is_literal(p.value);
      case 6:
        p.kind = RefPredicate::kPosition;
        p.n = 1 + steer_.byte() % 3;
        return true;
      default:
        p.kind = RefPredicate::kLast;
        p.n = steer_.byte() % 2;
        return true;
    }
  }

  RefStep step(bool after_separator) {
    RefStep made;
    made.after_double = after_separator && steer_.byte() % 3 == 0;
    uint8_t kind = steer_.byte() % 8;
    if (kind == 0) {
      made.kind = RefStep::kSelf;
      return made;
    }
    if (kind == 1) {
      made.kind = RefStep::kParent;
      return made;
    }
    made.test = test();
    for (size_t n = steer_.byte() % 4; n > 0 && n < 3; --n) {
      RefPredicate p{RefPredicate::kHasAttribute, {}, {}, {}, 0};
      if (predicate(p)) made.predicates.push_back(p);
    }
    return made;
  }

  const std::vector<DendrelNode *> &nodes_;
  Steer &steer_;
};

inline std::string names_of(const std::vector<DendrelNode *> &nodes) {
  std::string out;
  for (DendrelNode *node : nodes) out += std::string(out.empty() ? "" : " ") + (node->name ? node->name : "?");
  return out;
}

// What holds for any result: nodes of the tree, each once, in document
// order, the first one dendrel_path_select_first's.
inline void check_result(Reference &reference, const DendrelPath *path, DendrelNode *context) {
  GList *selected = dendrel_path_select(path, context);
  size_t previous = 0;
  for (GList *link = selected; link; link = link->next) {
    size_t order = reference.order(static_cast<DendrelNode *>(link->data));  // throws if foreign
    DENDREL_FUZZ_CHECK(order > previous);
    previous = order;
  }
  DENDREL_FUZZ_CHECK(dendrel_path_select_first(path, context) ==
                     (selected ? selected->data : nullptr));
  g_list_free(selected);
}

// What holds for the values of any expression: a value for each element
// that holds one, elements of the tree in document order, each value its
// element's attribute value or text, the string and the number of the same
// result, and the kind known when compiled.
inline void check_values(Reference &reference, const DendrelPath *path, DendrelNode *context) {
  GError *error = nullptr;
  bool bound = dendrel_path_check(path, context, &error);
  DENDREL_FUZZ_CHECK(bound == !error);
  if (error) {
    DENDREL_FUZZ_CHECK(error->code == DENDREL_ERROR_PATH);
    g_error_free(error);
  }
  GList *values = dendrel_path_select_values(path, context);
  GList *owners = dendrel_path_select_value_elements(path, context);
  DENDREL_FUZZ_CHECK(g_list_length(values) == g_list_length(owners));
  size_t previous = 0;
  for (GList *value = values, *owner = owners; value && owner;
       value = value->next, owner = owner->next) {
    auto *node = static_cast<DendrelNode *>(owner->data);
    size_t order = reference.order(node);
    DENDREL_FUZZ_CHECK(order >= previous);
    previous = order;
    bool found = value->data == node->text;
    for (GList *link = node->attributes; link && !found; link = link->next)
      found = static_cast<DendrelAttribute *>(link->data)->value == value->data;
    DENDREL_FUZZ_CHECK(found);
  }
  g_list_free(values);
  g_list_free(owners);
  char *text = dendrel_path_string(path, context);
  DENDREL_FUZZ_CHECK(bound == (text != nullptr));
  g_free(text);
  double number = dendrel_path_number(path, context);
  DENDREL_FUZZ_CHECK(bound || number != number);
  DendrelPathResult kind = dendrel_path_result(path);
  DENDREL_FUZZ_CHECK(kind >= DENDREL_PATH_ELEMENTS && kind <= DENDREL_PATH_BOOLEAN);
  if (kind >= DENDREL_PATH_STRING) DENDREL_FUZZ_CHECK(!dendrel_path_select(path, context));
}

// Compiles raw bytes as an expression: a path, or an error that points
// inside it (or one past its end).
inline void check_raw_expression(const std::string &expression, Reference &reference,
                                 DendrelNode *context) {
  GError *error = nullptr;
  DendrelPath *path = dendrel_path_new(expression.c_str(), &error);
  if (!path) {
    DENDREL_FUZZ_CHECK(error && error->domain == DENDREL_ERROR && error->code == DENDREL_ERROR_PATH);
    char *end = nullptr;
    unsigned long position = std::strtoul(error->message, &end, 10);
    DENDREL_FUZZ_CHECK(end && end[0] == ':' && end[1] == ' ' && end[2]);
    DENDREL_FUZZ_CHECK(position >= 1 && position <= expression.size() + 1);
    g_error_free(error);
    return;
  }
  DENDREL_FUZZ_CHECK(!error);
  check_result(reference, path, context);
  check_result(reference, path, reference.nodes().front());
  check_values(reference, path, context);
  dendrel_path_free(path);
}

// The library against the reference for one made path: as it is, which
// the plain step evaluator takes, and in parentheses, which only the full
// language's evaluator reads.
inline void check_against_reference(const RefPath &made, Reference &reference,
                                    DendrelNode *context) {
  std::vector<DendrelNode *> expected = reference.select(made, context);
  for (bool wrapped : {false, true}) {
    std::string text = wrapped ? "(" + path_text(made) + ")" : path_text(made);
    GError *error = nullptr;
    DendrelPath *path = dendrel_path_new(text.c_str(), &error);
    // a:b:c and the like are no names of the full language.
    if (!path && wrapped) {
      g_error_free(error);
      continue;
    }
    if (!path) std::fprintf(stderr, "rejected %s: %s\n", text.c_str(), error->message);
    DENDREL_FUZZ_CHECK(path && !error);
    std::vector<DendrelNode *> got;
    GList *selected = dendrel_path_select(path, context);
    for (GList *link = selected; link; link = link->next)
      got.push_back(static_cast<DendrelNode *>(link->data));
    g_list_free(selected);
    if (got != expected)
      std::fprintf(stderr, "%s from %s: got [%s], expected [%s]\n", text.c_str(),
                   context->name ? context->name : "?", names_of(got).c_str(),
                   names_of(expected).c_str());
    DENDREL_FUZZ_CHECK(got == expected);
    DENDREL_FUZZ_CHECK(dendrel_path_select_first(path, context) ==
                       (expected.empty() ? nullptr : expected.front()));
    dendrel_path_free(path);
  }
}

// Made paths, from the top and from a node the steer picks, against the
// reference; returns how many were compared.
inline size_t compare_made_paths(DendrelNode *top, Steer &steer, size_t count) {
  Reference reference(top);
  PathMaker maker(reference.nodes(), steer);
  for (size_t i = 0; i < count; ++i) {
    RefPath made = maker.make();
    DendrelNode *context = i % 2 ? reference.nodes()[steer.pick(reference.nodes().size())] : top;
    check_against_reference(made, reference, context);
  }
  return count;
}

// Where expat's start handler stands at each start tag, in document order.
inline std::vector<std::pair<gsize, gsize>> expat_positions(const std::string &document,
                                                            bool namespaces) {
  struct Context {
    XML_Parser parser;
    std::vector<std::pair<gsize, gsize>> out;
  } context;
  context.parser = namespaces ? XML_ParserCreateNS(nullptr, '*') : XML_ParserCreate(nullptr);
  XML_SetUserData(context.parser, &context);
  XML_SetStartElementHandler(context.parser, [](void *data, const XML_Char *, const XML_Char **) {
    auto *c = static_cast<Context *>(data);
    c->out.emplace_back(XML_GetCurrentLineNumber(c->parser), XML_GetCurrentColumnNumber(c->parser) + 1);
  });
  XML_Parse(context.parser, document.data(), static_cast<int>(document.size()), 1);
  // An encoding that only the library's own conversion reads: nothing to
  // compare with.
  if (XML_GetErrorCode(context.parser) == XML_ERROR_UNKNOWN_ENCODING) context.out.clear();
  XML_ParserFree(context.parser);
  return context.out;
}

// Read with positions, every node has expat's own place of its start tag:
// the nodes come in the order of their start tags (those of an entity's
// replacement text share the reference's place).
inline void check_positions(const std::string &document, DendrelParseFlags flags) {
  DendrelNode *top = dendrel_parse_data(document.data(), static_cast<gssize>(document.size()),
                                        static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_POSITIONS),
                                        nullptr);
  if (!top) return;
  std::vector<std::pair<gsize, gsize>> expected =
      expat_positions(document, !(flags & DENDREL_PARSE_NO_NS));
  std::size_t i = 0;
  for (DendrelNode *node : pre_order(top)) {
    gsize line = 0, column = 0;
    DENDREL_FUZZ_CHECK(dendrel_get_position(node, &line, &column));
    DENDREL_FUZZ_CHECK(expected.empty() ||
                       (i < expected.size() && expected[i] == std::make_pair(line, column)));
    ++i;
  }
  dendrel_free_tree(top);
}

inline void run_path(const uint8_t *data, size_t size) {
  Input input = split(data, size);
  const uint8_t *rest = data + input.document.size();
  size_t rest_size = size - input.document.size();
  std::string expression;
  Steer steer(data, size);
  if (rest_size > 0) {  // a zero byte ends the document
    ++rest;
    --rest_size;
    const void *zero = std::memchr(rest, 0, rest_size);
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - rest) : rest_size;
    expression.assign(reinterpret_cast<const char *>(rest), length);
    steer = zero ? Steer(rest + length + 1, rest_size - length - 1) : Steer(rest, rest_size);
  }
  for (bool namespaces : {true, false}) {
    DendrelNode *top = (namespaces ? dendrel_parse_string : dendrel_parse_string_no_ns)(
        input.document.c_str());
    if (!top) continue;
    {
      Reference reference(top);
      const std::vector<DendrelNode *> &nodes = reference.nodes();
      if (!expression.empty())
        check_raw_expression(expression, reference, nodes[steer.pick(nodes.size())]);
    }
    compare_made_paths(top, steer, 8);
    dendrel_free_tree(top);
    check_positions(input.document, namespaces ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS);
  }
}

}  // namespace dendrel_fuzz

#endif
