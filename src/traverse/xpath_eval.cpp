// Evaluating expressions of the full language over the element tree.
//
// Node-sets are kept in document order, each node once. A step over a set
// is taken context node by context node; where the union of what they give
// is in document order already (a single context node, the self and
// attribute axes, the child axis over members none of which lies below
// another, the descendant axes from members that no earlier member covers)
// it is kept as it comes, and only otherwise sorted by document order, with
// the tree numbered once, in pre-order, for the whole evaluation. The
// evaluator recurses over the expression, whose depth the compiler bounds,
// never over the tree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/strings.h"
#include "traverse/traverse_internal.h"
#include "traverse/xpath.h"
#include "tree/cursor.h"
#include "tree/faithful.h"
#include "tree/node_record.h"

namespace dendrel::xpath {
namespace {

constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

using Value = Result;

struct Context {
  Item item;
  std::size_t position, size;
};

bool has_text(const DendrelNode *node) noexcept { return node->text && *node->text; }

Item element(DendrelNode *node) noexcept { return Item{Item::kElement, node, nullptr}; }
// A null or incomplete attribute record, set through the public fields, is
// no node: every axis and function passes it over.
bool usable(const DendrelAttribute *attribute) noexcept {
  return attribute && attribute->name && attribute->value;
}
Item text_of(DendrelNode *node) noexcept { return Item{Item::kText, node, nullptr}; }

bool same(const Item &a, const Item &b) noexcept {
  return a.kind == b.kind && a.node == b.node && a.attribute == b.attribute;
}

// The stored name's parts: "uri*local" in a namespace-mode tree.
const char *attribute_local(const char *stored) noexcept {
  const char *star = std::strrchr(stored, '*');
  return star ? star + 1 : stored;
}

// Most names differ in their first byte: that test comes before the call.
bool same_name(const std::string &wanted, const char *name) noexcept {
  return wanted[0] == name[0] && std::strcmp(wanted.c_str(), name) == 0;
}

bool has_prefix(const char *name, const std::string &prefix) noexcept {
  return std::strncmp(name, prefix.data(), prefix.size()) == 0 && name[prefix.size()] == ':';
}

// A name as the node tests read it: its namespace URI (null for none),
// its local part, and the name as a tree read without namespace processing
// stores it, prefix and all.
struct Name {
  const char *uri;
  std::size_t uri_length;
  const char *local;  // null for an element without a name
  const char *plain;
};

// Every node test but the plain name, which the callers take first.
bool name_matches(const NodeTest &test, const std::vector<Binding> &bindings,
                  const Name &name) noexcept {
  auto local_ok = [&] { return test.star || (name.local && same_name(test.local, name.local)); };
  auto uri_match = [&](const std::string &uri) {
    return name.uri && uri.size() == name.uri_length &&
           std::memcmp(uri.data(), name.uri, name.uri_length) == 0 && local_ok();
  };
  auto plain_match = [&](const std::string &prefix) {
    if (!name.plain || !has_prefix(name.plain, prefix)) return false;
    return test.star || same_name(test.local, name.plain + prefix.size() + 1);
  };
  switch (test.kind) {
    case TestKind::node:
    case TestKind::any:
      return true;
    case TestKind::text:
    case TestKind::nothing:
    case TestKind::name:
      return false;
    case TestKind::none:
      return !name.uri && local_ok();
    case TestKind::uri:
      return uri_match(test.uri);
    case TestKind::prefixed: {
      const Binding &binding = bindings[test.prefix];
      if (binding.kind == Binding::kUri) return uri_match(binding.uri);
      if (binding.kind == Binding::kPlain) return plain_match(binding.prefix);
      return uri_match(kXmlNamespace) || plain_match(binding.prefix);
    }
  }
  return false;
}

// An attribute's stored name is "uri*local" in a namespace-mode tree; a
// plain name test takes only names without a namespace.
bool attribute_matches(const NodeTest &test, const std::vector<Binding> &bindings,
                       const char *stored) noexcept {
  if (test.kind == TestKind::name) return same_name(test.local, stored);
  const char *star = std::strrchr(stored, '*');
  Name name{star ? stored : nullptr, star ? static_cast<std::size_t>(star - stored) : 0,
            star ? star + 1 : stored, stored};
  return name_matches(test, bindings, name);
}

// A plain name test takes an element's name in any namespace.
bool element_matches(const NodeTest &test, const std::vector<Binding> &bindings,
                     const DendrelNode *node) noexcept {
  if (test.kind == TestKind::name) return node->name && same_name(test.local, node->name);
  const char *uri = node->namespace_uri && *node->namespace_uri ? node->namespace_uri : nullptr;
  Name name{uri, uri ? std::strlen(uri) : 0, node->name, node->name};
  return name_matches(test, bindings, name);
}

// ---- Numbers and strings ------------------------------------------------

double string_number(const std::string &text) noexcept {
  std::size_t at = 0, end = text.size();
  while (at < end && common::is_xml_space(text[at])) ++at;
  while (end > at && common::is_xml_space(text[end - 1])) --end;
  std::size_t start = at;
  if (at < end && text[at] == '-') ++at;
  std::size_t digits = 0;
  while (at < end && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
  if (at < end && text[at] == '.') {
    ++at;
    while (at < end && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
  }
  if (!digits || at != end) return NAN;
  return g_ascii_strtod(text.substr(start, end - start).c_str(), nullptr);
}

std::size_t characters(const std::string &text) noexcept {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Splits text into its characters (UTF-8 sequences; stray bytes alone).
std::vector<std::string> split_characters(const std::string &text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    out.emplace_back(text, i, j - i);
    i = j;
  }
  return out;
}

double xpath_round(double x) noexcept {
  if (std::isnan(x) || std::isinf(x)) return x;
  double r = std::floor(x + 0.5);
  if (r == 0 && (x < 0 || std::signbit(x))) return -0.0;
  return r;
}

class Evaluator {
 public:
  Evaluator(const std::vector<Binding> &bindings, DendrelNode *context) noexcept
      : bindings_(bindings) {
    top_ = context;
    while (top_->parent) top_ = top_->parent;
  }
  Evaluator(const Evaluator &) = delete;
  Evaluator &operator=(const Evaluator &) = delete;

  enum class Stop : unsigned char { all, first, any };

  void eval(const Expr &expr, const Context &context, Value &out, Stop stop = Stop::all) {
    switch (expr.kind) {
      case Kind::number:
        set_number(out, expr.value);
        return;
      case Kind::literal:
        set_string(out, expr.text);
        return;
      case Kind::negate: {
        Value inner;
        eval(*expr.args[0], context, inner);
        set_number(out, -number(inner));
        return;
      }
      case Kind::binary:
        binary(expr, context, out);
        return;
      case Kind::union_: {
        Value left, right;
        eval(*expr.args[0], context, left);
        eval(*expr.args[1], context, right);
        out.type = Type::node_set;
        out.nodes.clear();
        merge(left.nodes, right.nodes, out.nodes);
        return;
      }
      case Kind::call:
        call(expr, context, out);
        return;
      case Kind::path:
        path(expr, context, out, stop);
        return;
    }
  }

  // ---- Conversions -------------------------------------------------------

  std::string string_of(const Item &item) { return string_value(item); }

  double number(const Value &value) {
    switch (value.type) {
      case Type::number: return value.number;
      case Type::boolean: return value.boolean ? 1 : 0;
      case Type::string: return string_number(value.string);
      case Type::node_set:
        return value.nodes.empty() ? NAN : string_number(string_of(value.nodes[0]));
    }
    return NAN;
  }
  std::string string(const Value &value) {
    switch (value.type) {
      case Type::number: return number_string(value.number);
      case Type::boolean: return value.boolean ? "true" : "false";
      case Type::string: return value.string;
      case Type::node_set: return value.nodes.empty() ? std::string() : string_of(value.nodes[0]);
    }
    return {};
  }
  bool boolean(const Value &value) {
    switch (value.type) {
      case Type::number: return value.number != 0 && !std::isnan(value.number);
      case Type::boolean: return value.boolean;
      case Type::string: return !value.string.empty();
      case Type::node_set: return !value.nodes.empty();
    }
    return false;
  }

 private:
  static void set_number(Value &out, double number) {
    out.type = Type::number;
    out.number = number;
  }
  static void set_string(Value &out, std::string text) {
    out.type = Type::string;
    out.string = std::move(text);
  }
  static void set_boolean(Value &out, bool value) {
    out.type = Type::boolean;
    out.boolean = value;
  }

  // ---- Document order ----------------------------------------------------

  struct Key {
    guint64 element;  // 0 for the document, pre-order number + 1 otherwise
    guint32 part;     // 0 the element, 1 + n its n-th attribute, then its text
    bool operator<(const Key &other) const noexcept {
      return element != other.element ? element < other.element : part < other.part;
    }
  };

  Key key(const Item &item) {
    if (item.kind == Item::kRoot) return Key{0, 0};
    if (order_.empty()) {
      guint64 next = 1;
      order_.reserve(1024);
      GList top_link{top_, nullptr, nullptr};
      traverse::walk_lists(&top_link, [&](DendrelNode *node) {
        order_.emplace(node, next++);
        return true;
      });
    }
    auto found = order_.find(item.node);
    guint64 element = found == order_.end() ? G_MAXUINT64 : found->second;
    if (item.kind == Item::kElement) return Key{element, 0};
    if (item.kind == Item::kText) return Key{element, G_MAXUINT32};
    guint32 part = 1;
    for (GList *link = item.node->attributes; link && link->data != item.attribute; link = link->next)
      ++part;
    return Key{element, part};
  }

  // The place of node among its siblings, numbering a parent's children
  // all at once the first time one of them is asked for.
  guint64 sibling_index(const DendrelNode *node) {
    auto found = siblings_.find(node);
    if (found != siblings_.end()) return found->second;
    guint64 index = 0, wanted = 0;
    for (GList *link = node->parent->children; link; link = link->next) {
      siblings_.emplace(static_cast<const DendrelNode *>(link->data), index);
      if (link->data == node) wanted = index;
      ++index;
    }
    return wanted;
  }

  // Document order of two elements by their ways up: where they part, the
  // siblings' places decide; an ancestor comes first.
  bool element_before(const DendrelNode *a, const DendrelNode *b) {
    if (a == b) return false;
    const DendrelNode *x = a, *y = b;
    while (x->depth > y->depth) x = x->parent;
    while (y->depth > x->depth) y = y->parent;
    if (x == y) return a->depth < b->depth;
    while (x->parent != y->parent) {
      x = x->parent;
      y = y->parent;
    }
    // Siblings near each other are ordered by a few links; others by their
    // numbers.
    GList *from_x = tree::self_link(x), *from_y = tree::self_link(y);
    for (int i = 0; i < 8 && (from_x || from_y); ++i) {
      from_x = from_x ? from_x->next : nullptr;
      from_y = from_y ? from_y->next : nullptr;
      if (from_x && from_x->data == y) return true;
      if (from_y && from_y->data == x) return false;
    }
    return sibling_index(x) < sibling_index(y);
  }

  guint32 part_of(const Item &item) const noexcept {
    if (item.kind == Item::kElement || item.kind == Item::kRoot) return 0;
    if (item.kind == Item::kText) return G_MAXUINT32;
    guint32 part = 1;
    for (GList *link = item.node->attributes; link && link->data != item.attribute; link = link->next)
      ++part;
    return part;
  }

  // Sorts into document order and drops repeats. Shallow trees compare
  // ways up, which reads only the lists of the results' ancestors' parents;
  // deep ones number the whole tree once, since ways up would cost their
  // depth for every comparison.
  void sort_unique(std::vector<Item> &items) {
    if (items.size() < 2) return;
    int deepest = 0;
    for (const Item &item : items)
      if (item.kind != Item::kRoot && item.node->depth > deepest) deepest = item.node->depth;
    if (deepest <= 64 && order_.empty()) {
      std::vector<std::pair<guint32, Item>> parted;
      parted.reserve(items.size());
      for (const Item &item : items) parted.emplace_back(part_of(item), item);
      std::stable_sort(parted.begin(), parted.end(), [this](const auto &a, const auto &b) {
        bool a_root = a.second.kind == Item::kRoot, b_root = b.second.kind == Item::kRoot;
        if (a_root || b_root) return a_root && !b_root;
        if (a.second.node != b.second.node) return element_before(a.second.node, b.second.node);
        return a.first < b.first;
      });
      items.clear();
      for (std::size_t i = 0; i < parted.size(); ++i)
        if (i == 0 || !same(parted[i].second, parted[i - 1].second)) items.push_back(parted[i].second);
      return;
    }
    std::vector<std::pair<Key, Item>> keyed;
    keyed.reserve(items.size());
    for (const Item &item : items) keyed.emplace_back(key(item), item);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    items.clear();
    for (std::size_t i = 0; i < keyed.size(); ++i)
      if (i == 0 || !same(keyed[i].second, keyed[i - 1].second)) items.push_back(keyed[i].second);
  }

  bool item_before(const Item &a, const Item &b, bool by_ways) {
    if (!by_ways) return key(a) < key(b);
    bool a_root = a.kind == Item::kRoot, b_root = b.kind == Item::kRoot;
    if (a_root || b_root) return a_root && !b_root;
    if (a.node != b.node) return element_before(a.node, b.node);
    return part_of(a) < part_of(b);
  }

  void merge(const std::vector<Item> &left, const std::vector<Item> &right, std::vector<Item> &out) {
    if (left.empty() || right.empty()) {
      out = left.empty() ? right : left;
      return;
    }
    int deepest = 0;
    for (const std::vector<Item> *side : {&left, &right})
      for (const Item &item : *side)
        if (item.kind != Item::kRoot && item.node->depth > deepest) deepest = item.node->depth;
    bool by_ways = deepest <= 64 && order_.empty();
    std::size_t i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
      if (same(left[i], right[j])) {
        out.push_back(left[i]);
        ++i, ++j;
        continue;
      }
      if (item_before(left[i], right[j], by_ways))
        out.push_back(left[i++]);
      else
        out.push_back(right[j++]);
    }
    out.insert(out.end(), left.begin() + static_cast<std::ptrdiff_t>(i), left.end());
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(j), right.end());
  }

  // Whether ancestor lies above node (a root item above every node).
  static bool below(const DendrelNode *node, const Item &ancestor) noexcept {
    if (ancestor.kind == Item::kRoot) return true;
    if (ancestor.kind != Item::kElement) return false;
    const DendrelNode *up = node;
    while (up && up->depth > ancestor.node->depth) up = up->parent;
    return up == ancestor.node && node != ancestor.node;
  }

  // Whether no element of items lies below another: then their children,
  // set after set, are in document order. Adjacent pairs suffice in a
  // sorted set, and the climbs pass each node at most once.
  static bool flat(const std::vector<Item> &items) noexcept {
    const Item *previous = nullptr;
    for (const Item &item : items) {
      if (item.kind != Item::kElement && item.kind != Item::kRoot) continue;
      if (previous && (item.kind == Item::kRoot || below(item.node, *previous))) return false;
      previous = &item;
    }
    return true;
  }

  // ---- Axes --------------------------------------------------------------

  bool matches(const NodeTest &test, Axis axis, const Item &item) const noexcept {
    switch (item.kind) {
      case Item::kRoot:
        return test.kind == TestKind::node;
      case Item::kText:
        return test.kind == TestKind::node || test.kind == TestKind::text;
      case Item::kAttribute:
        if (axis != Axis::attribute) return test.kind == TestKind::node;
        return attribute_matches(test, bindings_, item.attribute->name);
      case Item::kElement:
        if (axis == Axis::attribute) return false;
        if (test.kind == TestKind::name)  // the commonest test, inline
          return item.node->name && same_name(test.local, item.node->name);
        return element_matches(test, bindings_, item.node);
    }
    return false;
  }

  // Calls visit on the nodes of axis from item that pass test, in the axis'
  // order; stops when visit returns false. Texts are visited only for a
  // text() test: node() means element.
  template <typename Visit>
  bool each(Axis axis, const NodeTest &test, const Item &item, Visit &&visit) {
    bool texts = test.kind == TestKind::text;
    // A null child set through the public fields is passed over, as the
    // walks pass it over.
    auto offer = [&](const Item &candidate) {
      if (!candidate.node || (candidate.kind == Item::kAttribute && !usable(candidate.attribute)))
        return true;
      return !matches(test, axis, candidate) || visit(candidate);
    };
    auto offer_element = [&](DendrelNode *node) {
      if (!node) return true;
      if (!offer(element(node))) return false;
      return !texts || !has_text(node) || offer(text_of(node));
    };
    // Pre-order from a list of siblings, each with its text after it.
    auto subtrees = [&](GList *first) { return traverse::walk_lists(first, offer_element); };
    auto one_subtree = [&](DendrelNode *node) {
      GList link{node, nullptr, nullptr};
      return subtrees(&link);
    };
    // Reverse document order over top's subtree, top last: from the last
    // leaf, each node's earlier sibling's last leaf or else its parent,
    // through the records' own links, with no stack.
    auto reverse_subtree = [&](DendrelNode *top) {
      auto last_element = [](GList *link) {
        while (link && !link->data) link = link->prev;
        return link;
      };
      auto last_leaf = [&](DendrelNode *node) {
        while (GList *last = last_element(tree::last_child(node)))
          node = static_cast<DendrelNode *>(last->data);
        return node;
      };
      if (!top) return true;
      for (DendrelNode *node = last_leaf(top);;) {
        if (texts && has_text(node) && !offer(text_of(node))) return false;
        if (!offer(element(node))) return false;
        if (node == top) return true;
        GList *before = last_element(tree::self_link(node)->prev);
        node = before ? last_leaf(static_cast<DendrelNode *>(before->data)) : node->parent;
      }
    };
    auto parent_of = [&](const Item &of, Item *out) {
      if (of.kind == Item::kRoot) return false;
      if (of.kind != Item::kElement) {
        *out = element(of.node);
      } else if (of.node->parent) {
        *out = element(of.node->parent);
      } else {
        *out = Item{Item::kRoot, top_, nullptr};
      }
      return true;
    };
    auto following_of_element = [&](DendrelNode *node) {
      for (DendrelNode *up = node; up; up = up->parent) {
        if (!up->parent) break;
        GList *self = tree::self_link(up);
        for (GList *link = self ? self->next : nullptr; link; link = link->next)
          if (!one_subtree(static_cast<DendrelNode *>(link->data))) return false;
      }
      return true;
    };
    auto preceding_of_element = [&](DendrelNode *node) {
      for (DendrelNode *up = node; up && up->parent; up = up->parent) {
        GList *self = tree::self_link(up);
        for (GList *link = self ? self->prev : nullptr; link; link = link->prev)
          if (!reverse_subtree(static_cast<DendrelNode *>(link->data))) return false;
        if (texts && has_text(up->parent) && !offer(text_of(up->parent))) return false;
      }
      return true;
    };

    switch (axis) {
      case Axis::self:
        return offer(item);
      case Axis::attribute:
        if (item.kind != Item::kElement) return true;
        for (GList *link = item.node->attributes; link; link = link->next)
          if (!offer(Item{Item::kAttribute, item.node, static_cast<DendrelAttribute *>(link->data)}))
            return false;
        return true;
      case Axis::child:
        if (item.kind == Item::kRoot) return offer(element(top_));
        if (item.kind != Item::kElement) return true;
        // An element's one text child is its text; its other children are
        // its elements.
        if (texts) return !has_text(item.node) || offer(text_of(item.node));
        for (GList *link = item.node->children; link; link = link->next) {
          // As the cursor does: the records ahead start loading while
          // this one is tested.
          if (const GList *after = link->next) {
            __builtin_prefetch(after->next);
            __builtin_prefetch(after->data);
          }
          if (!offer(element(static_cast<DendrelNode *>(link->data)))) return false;
        }
        return true;
      case Axis::descendant_or_self:
        if (!offer(item)) return false;
        [[fallthrough]];
      case Axis::descendant:
        if (item.kind == Item::kRoot) return one_subtree(top_);
        if (item.kind != Item::kElement) return true;
        if (texts && has_text(item.node) && !offer(text_of(item.node))) return false;
        return subtrees(item.node->children);
      case Axis::parent: {
        Item up;
        return !parent_of(item, &up) || offer(up);
      }
      case Axis::ancestor_or_self:
        if (!offer(item)) return false;
        [[fallthrough]];
      case Axis::ancestor: {
        Item up = item;
        while (parent_of(up, &up))
          if (!offer(up)) return false;
        return true;
      }
      case Axis::following_sibling:
        if (item.kind == Item::kText) {
          for (GList *link = item.node->children; link; link = link->next)
            if (!offer(element(static_cast<DendrelNode *>(link->data)))) return false;
          return true;
        }
        if (item.kind != Item::kElement || !item.node->parent) return true;
        for (GList *link = tree::self_link(item.node)->next; link; link = link->next)
          if (!offer(element(static_cast<DendrelNode *>(link->data)))) return false;
        return true;
      case Axis::preceding_sibling:
        if (item.kind != Item::kElement || !item.node->parent) return true;
        for (GList *link = tree::self_link(item.node)->prev; link; link = link->prev)
          if (!offer(element(static_cast<DendrelNode *>(link->data)))) return false;
        if (texts && has_text(item.node->parent) && !offer(text_of(item.node->parent)))
          return false;
        return true;
      case Axis::following:
        if (item.kind == Item::kRoot) return true;
        if (item.kind == Item::kAttribute) {
          if (texts && has_text(item.node) && !offer(text_of(item.node))) return false;
          if (!subtrees(item.node->children)) return false;
        } else if (item.kind == Item::kText) {
          if (!subtrees(item.node->children)) return false;
        }
        return following_of_element(item.node);
      case Axis::preceding:
        if (item.kind == Item::kRoot) return true;
        return preceding_of_element(item.node);
    }
    return true;
  }

  // ---- Steps and paths ---------------------------------------------------

  bool holds(const Expr &predicate, const Item &item, std::size_t position, std::size_t size) {
    if (predicate.shortcut == Expr::kPosition)
      return compare_numbers(predicate.position_op, static_cast<double>(position), predicate.value);
    if (predicate.shortcut != Expr::kNoShortcut) {
      if (item.kind != Item::kElement) return false;
      for (GList *link = item.node->attributes; link; link = link->next) {
        auto *attribute = static_cast<const DendrelAttribute *>(link->data);
        if (!usable(attribute) ||
            !attribute_matches(*predicate.attribute_test, bindings_, attribute->name))
          continue;
        if (predicate.shortcut == Expr::kHasAttribute) return true;
        bool same = same_name(*predicate.literal, attribute->value);
        if (same == (predicate.shortcut == Expr::kAttributeIs)) return true;
      }
      return false;
    }
    Value value;
    eval(predicate, Context{item, position, size}, value, Stop::any);
    bool kept = value.type == Type::number ? value.number == static_cast<double>(position)
                                           : boolean(value);
    give_back(value.nodes);
    return kept;
  }

  // The last position that a [position() op n] predicate can keep; none
  // for the others.
  static std::size_t last_kept(const Expr &predicate) noexcept {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    if (predicate.shortcut != Expr::kPosition) return kNone;
    double n = predicate.value, last;
    switch (predicate.position_op) {
      case Op::le: last = std::floor(n); break;
      case Op::lt: last = std::ceil(n) - 1; break;
      case Op::eq: last = n == std::floor(n) ? n : 0; break;
      default: return kNone;
    }
    if (std::isnan(last) || last < 0) return 0;
    return last >= 9e15 ? kNone : static_cast<std::size_t>(last);
  }

  // Narrows items, in the order that positions count, by each predicate.
  // A predicate followed by [position() <= n] stops at its n-th node.
  void filter(std::vector<Item> &items, const std::vector<ExprPtr> &predicates) {
    for (std::size_t p = 0; p < predicates.size(); ++p) {
      const Expr &predicate = *predicates[p];
      if (items.empty()) return;
      std::size_t size = items.size(), kept = 0;
      if (predicate.kind == Kind::number) {
        double wanted = predicate.value;
        bool inside = wanted >= 1 && wanted <= static_cast<double>(size) &&
                      wanted == std::floor(wanted);
        if (inside) items[0] = items[static_cast<std::size_t>(wanted) - 1];
        items.resize(inside ? 1 : 0);
        continue;
      }
      std::size_t enough = static_cast<std::size_t>(-1);
      if (!predicate.positional && p + 1 < predicates.size())
        enough = last_kept(*predicates[p + 1]);
      for (std::size_t i = 0; i < size && kept < enough; ++i)
        if (holds(predicate, items[i], i + 1, size)) items[kept++] = items[i];
      items.resize(kept);
    }
  }

  static bool all_walkable(const std::vector<Item> &items) noexcept {
    for (const Item &item : items)
      if (item.kind != Item::kElement && item.kind != Item::kRoot) return false;
    return true;
  }

  static bool any_positional(const std::vector<ExprPtr> &predicates) noexcept {
    for (const ExprPtr &predicate : predicates)
      if (predicate->positional) return true;
    return false;
  }

  // Pre-order over the elements below the members of in, which come in
  // document order, none a text or attribute: a member that the walk of an
  // earlier one passed is not walked again. at_member(member) comes before
  // each member's walk; visit(node, level, parent) for each element, level
  // 1 for a member's children (and for the top node below the document),
  // parent null for the top node. Either returns false to stop, and then
  // so does this.
  template <typename AtMember, typename Visit>
  bool walk_below(const std::vector<Item> &in, AtMember &&at_member, Visit &&visit) {
    std::size_t cursor = 0;
    while (cursor < in.size()) {
      const Item &member = in[cursor++];
      if (!at_member(member)) return false;
      bool root = member.kind == Item::kRoot;
      tree::Cursor walk(root ? top_ : member.node);
      if (!root && !walk.next_entered()) continue;  // from the member to its first child
      do {
        DendrelNode *node = walk.node();
        if (!node) continue;
        if (cursor < in.size() && in[cursor].kind == Item::kElement && in[cursor].node == node)
          ++cursor;
        if (!visit(node, static_cast<std::size_t>(walk.level() + (root ? 1 : 0)), walk.parent()))
          return false;
      } while (walk.next_entered());
    }
    return true;
  }

  // descendant-or-self::node()/child::test[predicates] from members in
  // document order, some predicate positional: each element's children are
  // narrowed as a group when the walk meets the first of them, and a child
  // is kept when the walk meets it as the next survivor of its parent's
  // group, which gives document order with each children list read twice
  // at most. The one stack holds the open groups, by level.
  void walk_groups(const NodeTest &test, const std::vector<ExprPtr> &predicates,
                   const std::vector<Item> &in, std::vector<Item> &out, bool early) {
    struct Group {
      std::size_t begin, at, end;  // its survivors in survivors
    };
    std::vector<Group> groups;
    std::vector<Item> survivors, group;
    GList top_link{top_, nullptr, nullptr};
    auto open = [&](GList *children) {
      group.clear();
      for (GList *link = children; link; link = link->next) {
        Item child = element(static_cast<DendrelNode *>(link->data));
        if (child.node && matches(test, Axis::child, child)) group.push_back(child);
      }
      filter(group, predicates);
      std::size_t begin = survivors.size();
      survivors.insert(survivors.end(), group.begin(), group.end());
      groups.push_back(Group{begin, begin, survivors.size()});
    };
    auto at_member = [&](const Item &) {
      groups.clear();
      survivors.clear();
      return true;
    };
    walk_below(in, at_member, [&](DendrelNode *node, std::size_t level, DendrelNode *parent) {
      if (groups.size() < level) {
        open(parent ? parent->children : &top_link);
      } else if (groups.size() > level) {
        survivors.resize(groups[level].begin);
        groups.resize(level);
      }
      Group &siblings = groups.back();
      if (siblings.at < siblings.end && survivors[siblings.at].node == node) {
        ++siblings.at;
        out.push_back(element(node));
        if (early) return false;
      }
      return true;
    });
  }

  // descendant::a[p]/following-sibling::b[q] from members in document
  // order, no predicate positional: in one walk, a child is kept when it
  // passes b[q] and an earlier child of its parent passed a[p]. The walk
  // meets the siblings in document order, each once, so nothing is sorted
  // and no sibling list is read twice. The one stack holds, by level,
  // whether an earlier sibling passed a[p].
  void walk_following_siblings(const NodeTest &first, const std::vector<ExprPtr> &first_predicates,
                               const NodeTest &second,
                               const std::vector<ExprPtr> &second_predicates,
                               const std::vector<Item> &in, std::vector<Item> &out, bool early) {
    auto passes = [&](const NodeTest &test, const std::vector<ExprPtr> &predicates,
                      const Item &candidate) {
      if (!matches(test, Axis::child, candidate)) return false;
      for (const ExprPtr &predicate : predicates)
        if (!holds(*predicate, candidate, 0, 0)) return false;
      return true;
    };
    std::vector<char> seen;
    auto at_member = [&](const Item &) {
      seen.clear();
      return true;
    };
    walk_below(in, at_member, [&](DendrelNode *node, std::size_t level, DendrelNode *) {
      seen.resize(level);  // a first child starts its level unseen
      Item child = element(node);
      if (seen.back() && passes(second, second_predicates, child)) {
        out.push_back(child);
        if (early) return false;
      }
      if (!seen.back() && passes(first, first_predicates, child)) seen.back() = 1;
      return true;
    });
  }

  // The descendant axes from members in document order, none of them a
  // text or attribute, without positional predicates: each member's
  // subtree is walked unless an earlier walk passed the member.
  void walk_members(Axis axis, const NodeTest &test, const std::vector<ExprPtr> &predicates,
                    const std::vector<Item> &in, std::vector<Item> &out, bool early) {
    bool texts = test.kind == TestKind::text;
    auto offer = [&](const Item &candidate) {
      if (!matches(test, axis, candidate)) return true;
      for (const ExprPtr &predicate : predicates)
        if (!holds(*predicate, candidate, 0, 0)) return true;
      out.push_back(candidate);
      return !early;
    };
    auto at_member = [&](const Item &member) {
      if (axis == Axis::descendant_or_self && !offer(member)) return false;
      return member.kind == Item::kRoot || !texts || !has_text(member.node) ||
             offer(text_of(member.node));
    };
    walk_below(in, at_member, [&](DendrelNode *node, std::size_t, DendrelNode *) {
      if (!offer(element(node))) return false;
      return !texts || !has_text(node) || offer(text_of(node));
    });
  }

  // One step from every member of in, the union into out in document order.
  void step(Axis axis, const NodeTest &test, const std::vector<ExprPtr> &predicates,
            const std::vector<Item> &in, std::vector<Item> &out, Stop stop) {
    bool positional = any_positional(predicates);
    bool reverse = is_reverse(axis);
    bool descendants = axis == Axis::descendant || axis == Axis::descendant_or_self;
    bool ordered = in.size() <= 1 || axis == Axis::self || axis == Axis::attribute ||
                   (axis == Axis::child && flat(in)) || (descendants && !positional);
    // A walk from a member covers the members below it, which it would
    // only repeat: they are passed as the walk meets them. Texts and
    // attributes are not all walked over, so sets that hold them are sorted
    // instead.
    bool skip_covered = descendants && !positional;
    if (skip_covered)
      for (const Item &member : in)
        if (member.kind != Item::kElement && member.kind != Item::kRoot) {
          skip_covered = false;
          ordered = in.size() <= 1;
          break;
        }
    bool early = stop == Stop::any || (stop == Stop::first && ordered && !reverse);
    if (skip_covered) {
      walk_members(axis, test, predicates, in, out, early);
      return;
    }
    if (axis == Axis::following && stop == Stop::any && !positional && in.size() == 1 &&
        in[0].kind == Item::kElement && test.kind != TestKind::text) {
      if (DendrelNode *found = following_any(test, predicates, in[0].node))
        out.push_back(element(found));
      return;
    }
    std::vector<Item> group;
    std::vector<std::size_t> boundaries;  // where each member's nodes begin
    for (const Item &member : in) {
      if (!ordered && !out.empty()) boundaries.push_back(out.size());
      if (!positional) {
        std::size_t before = out.size();
        each(axis, test, member, [&](const Item &candidate) {
          for (const ExprPtr &predicate : predicates)
            if (!holds(*predicate, candidate, 0, 0)) return true;
          out.push_back(candidate);
          return !early;
        });
        if (reverse) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
      } else {
        group.clear();
        each(axis, test, member, [&](const Item &candidate) {
          group.push_back(candidate);
          return true;
        });
        filter(group, predicates);
        if (reverse) std::reverse(group.begin(), group.end());
        out.insert(out.end(), group.begin(), group.end());
      }
      if (early && !out.empty()) break;
    }
    if (!ordered && stop != Stop::any && !in_order_at(out, boundaries)) sort_unique(out);
  }

  // A node on the following axis of node that passes test and predicates,
  // or null, for a predicate that asks only whether there is one. The axis
  // is the subtrees of the later siblings of node and of each ancestor
  // below the top, so the answer of a node climbed through holds for every
  // node below it whose own siblings give none: it is kept, per step, for
  // the later climbs to stop at. And the axis of a node lies within that of
  // its previous sibling: none there is none here. A node is climbed
  // through once per evaluation, so a chain of n costs n steps, not n^2/2.
  DendrelNode *following_any(const NodeTest &test, const std::vector<ExprPtr> &predicates,
                             DendrelNode *node) {
    auto &known = following_[&test];  // a node's answer; null for none
    auto passes = [&](DendrelNode *candidate) {
      Item item = element(candidate);
      if (!matches(test, Axis::following, item)) return false;
      for (const ExprPtr &predicate : predicates)
        if (!holds(*predicate, item, 0, 0)) return false;
      return true;
    };
    // A predicate of the step may climb for another one meanwhile: this
    // climb's nodes are those past start.
    std::size_t start = climbed_.size();
    DendrelNode *found = nullptr;
    for (DendrelNode *up = node; up->parent; up = up->parent) {
      auto mark = known.find(up);
      if (mark != known.end()) {
        found = mark->second;
        break;
      }
      climbed_.push_back(up);
      GList *self = tree::self_link(up);
      GList *before = self ? self->prev : nullptr;
      while (before && !before->data) before = before->prev;
      if (before) {
        auto previous = known.find(static_cast<DendrelNode *>(before->data));
        if (previous != known.end() && !previous->second) break;
      }
      for (GList *link = self ? self->next : nullptr; link && !found; link = link->next) {
        GList one{link->data, nullptr, nullptr};
        traverse::walk_lists(&one, [&](DendrelNode *candidate) {
          if (candidate && passes(candidate)) found = candidate;
          return !found;
        });
      }
      if (found) break;
    }
    for (std::size_t i = start; i < climbed_.size(); ++i) known.emplace(climbed_[i], found);
    climbed_.resize(start);
    return found;
  }

  // Whether the nodes, each member's in order already, are in order across
  // the members too, each once: then there is nothing to sort.
  bool in_order_at(const std::vector<Item> &items, const std::vector<std::size_t> &boundaries) {
    int deepest = 0;
    for (const Item &item : items)
      if (item.kind != Item::kRoot && item.node->depth > deepest) deepest = item.node->depth;
    if (deepest > 64 || !order_.empty()) return false;
    for (std::size_t at : boundaries)
      if (at < items.size() && !item_before(items[at - 1], items[at], true)) return false;
    return true;
  }

  // Node vectors for the steps, kept between evaluations of a predicate:
  // a predicate runs once per node, and its steps need not allocate each
  // time.
  std::vector<Item> acquire() {
    if (pool_.empty()) return {};
    std::vector<Item> items = std::move(pool_.back());
    pool_.pop_back();
    return items;
  }
  void give_back(std::vector<Item> &items) {
    items.clear();
    if (items.capacity() && pool_.size() < 64) pool_.push_back(std::move(items));
  }

  void path(const Expr &expr, const Context &context, Value &out, Stop stop) {
    std::vector<Item> current = acquire();
    if (expr.filter) {
      Value base;
      eval(*expr.filter, context, base);
      current = std::move(base.nodes);
      filter(current, expr.predicates);
    } else if (expr.absolute) {
      current.push_back(Item{Item::kRoot, top_, nullptr});
    } else {
      current.push_back(context.item);
    }
    std::vector<Item> next = acquire();
    for (std::size_t i = 0; i < expr.steps.size() && !current.empty(); ++i) {
      const Step *taken = &expr.steps[i];
      Axis axis = taken->axis;
      // "//name[test]": descendant-or-self::node()/child::name[test] is
      // descendant::name[test] when no predicate counts positions.
      if (axis == Axis::descendant_or_self && taken->test.kind == TestKind::node &&
          taken->predicates.empty() && i + 1 < expr.steps.size() &&
          expr.steps[i + 1].axis == Axis::child && !any_positional(expr.steps[i + 1].predicates)) {
        taken = &expr.steps[++i];
        axis = Axis::descendant;
        const Step *then = i + 1 < expr.steps.size() ? &expr.steps[i + 1] : nullptr;
        if (then && then->axis == Axis::following_sibling && !any_positional(then->predicates) &&
            taken->test.kind != TestKind::text && then->test.kind != TestKind::text &&
            all_walkable(current)) {
          ++i;
          next.clear();
          walk_following_siblings(taken->test, taken->predicates, then->test, then->predicates,
                                  current, next, i + 1 == expr.steps.size() && stop != Stop::all);
          current.swap(next);
          continue;
        }
      }
      bool last = i + 1 == expr.steps.size();
      next.clear();
      if (axis == Axis::descendant_or_self && taken->test.kind == TestKind::node &&
          taken->predicates.empty() && i + 1 < expr.steps.size() &&
          expr.steps[i + 1].axis == Axis::child && expr.steps[i + 1].test.kind != TestKind::text &&
          all_walkable(current)) {
        taken = &expr.steps[++i];
        last = i + 1 == expr.steps.size();
        walk_groups(taken->test, taken->predicates, current, next,
                    last && stop != Stop::all);
        current.swap(next);
        continue;
      }
      step(axis, taken->test, taken->predicates, current, next, last ? stop : Stop::all);
      current.swap(next);
    }
    give_back(next);
    out.type = Type::node_set;
    give_back(out.nodes);
    out.nodes = std::move(current);
  }

  // ---- Counting and searching without sets -------------------------------

  // The nodes of a countable path from item, up to cap (a count past
  // the cap stops there).
  std::size_t count(const Expr &path, const Item &item, std::size_t cap) {
    std::size_t counted = 0;
    Item start = path.absolute ? Item{Item::kRoot, top_, nullptr} : item;
    if (cap) count_from(path, 0, start, cap, counted);
    return counted;
  }

  // Counts the nodes that steps i and after give from item; false once the
  // cap is reached. One level per step: the compiler bounds the steps of a
  // countable path.
  bool count_from(const Expr &path, std::size_t i, const Item &item, std::size_t cap,
                  std::size_t &counted) {
    const Step *step = &path.steps[i];
    Axis axis = step->axis;
    // "//name": each element below once, as descendant::name.
    if (axis == Axis::descendant_or_self && step->test.kind == TestKind::node &&
        step->predicates.empty() && i + 1 < path.steps.size() &&
        path.steps[i + 1].axis == Axis::child) {
      step = &path.steps[++i];
      axis = Axis::descendant;
    }
    bool last = i + 1 == path.steps.size();
    // The commonest counted step, child::name, read straight from the
    // children list.
    if (axis == Axis::child && item.kind == Item::kElement && step->test.kind == TestKind::name &&
        step->predicates.empty()) {
      const std::string &wanted = step->test.local;
      for (GList *link = item.node->children; link; link = link->next) {
        if (const GList *after = link->next) {
          __builtin_prefetch(after->next);
          __builtin_prefetch(after->data);
        }
        auto *child = static_cast<DendrelNode *>(link->data);
        if (!child || !child->name || !same_name(wanted, child->name)) continue;
        if (last ? ++counted >= cap : !count_from(path, i + 1, element(child), cap, counted))
          return false;
      }
      return true;
    }
    return each(axis, step->test, item, [&](const Item &candidate) {
      for (const ExprPtr &predicate : step->predicates)
        if (!holds(*predicate, candidate, 0, 0)) return true;
      if (!last) return count_from(path, i + 1, candidate, cap, counted);
      return ++counted < cap;
    });
  }

  // Calls found on each piece of item's string value in turn (an element's
  // text, then its descendants' in document order) until it returns true;
  // whether one did.
  template <typename Found>
  static bool each_piece(const Item &item, Found &&found) {
    switch (item.kind) {
      case Item::kAttribute:
        return found(item.attribute->value);
      case Item::kText:
        return item.node->text && found(item.node->text);
      case Item::kRoot:
      case Item::kElement: {
        tree::ConstCursor walk(item.node);
        do {
          const DendrelNode *node = walk.node();
          if (node && node->text && *node->text && found(node->text)) return true;
        } while (walk.next_entered());
        return false;
      }
    }
    return false;
  }

  // contains(string(item), wanted) without joining the pieces: a match
  // that crosses pieces is found in the last bytes of those before joined
  // to the start of the next.
  static bool value_contains(const Item &item, const std::string &wanted) {
    if (wanted.empty()) return true;
    std::size_t keep = wanted.size() - 1;
    std::string tail;  // the last keep bytes of the pieces so far
    std::string seam;  // tail joined to the start of the next piece
    return each_piece(item, [&](const char *piece) {
      std::size_t length = std::strlen(piece);
      if (!tail.empty()) {
        seam.assign(tail).append(piece, std::min(length, keep));
        if (seam.find(wanted) != std::string::npos) return true;
      }
      if (length >= wanted.size() && std::strstr(piece, wanted.c_str())) return true;
      if (!keep) return false;
      if (length >= keep) {
        tail.assign(piece + length - keep, keep);
      } else {
        tail.append(piece, length);
        if (tail.size() > keep) tail.erase(0, tail.size() - keep);
      }
      return false;
    });
  }

  // starts-with(string(item), wanted), reading no further than wanted.
  static bool value_starts_with(const Item &item, const std::string &wanted) {
    std::size_t matched = 0;
    bool differs = false;
    each_piece(item, [&](const char *piece) {
      for (; *piece && matched < wanted.size(); ++piece, ++matched)
        if (*piece != wanted[matched]) {
          differs = true;
          return true;
        }
      return matched == wanted.size();
    });
    return !differs && matched == wanted.size();
  }

  // ---- Operators ---------------------------------------------------------

  static bool compare_numbers(Op op, double a, double b) noexcept {
    switch (op) {
      case Op::eq: return a == b;
      case Op::ne: return a != b;
      case Op::lt: return a < b;
      case Op::le: return a <= b;
      case Op::gt: return a > b;
      case Op::ge: return a >= b;
      default: return false;
    }
  }

  bool compare(Op op, const Value &left, const Value &right) {
    bool equality = op == Op::eq || op == Op::ne;
    if (left.type == Type::node_set && right.type == Type::node_set) {
      if (left.nodes.empty() || right.nodes.empty()) return false;
      if (equality) {
        std::vector<std::string> values;
        values.reserve(right.nodes.size());
        for (const Item &item : right.nodes) values.push_back(string_of(item));
        for (const Item &item : left.nodes) {
          std::string value = string_of(item);
          for (const std::string &other : values)
            if ((value == other) == (op == Op::eq)) return true;
        }
        return false;
      }
      std::vector<double> numbers;
      for (const Item &item : right.nodes) numbers.push_back(string_number(string_of(item)));
      for (const Item &item : left.nodes) {
        double value = string_number(string_of(item));
        for (double other : numbers)
          if (compare_numbers(op, value, other)) return true;
      }
      return false;
    }
    if (right.type == Type::node_set) return compare(mirrored(op), right, left);
    if (left.type == Type::node_set) {
      if (right.type == Type::boolean) {
        bool value = boolean(left);
        return equality ? ((value == right.boolean) == (op == Op::eq))
                        : compare_numbers(op, value ? 1 : 0, right.boolean ? 1 : 0);
      }
      if (right.type == Type::number || !equality) {
        double wanted = number(right);
        for (const Item &item : left.nodes)
          if (compare_numbers(op, string_number(string_of(item)), wanted)) return true;
        return false;
      }
      for (const Item &item : left.nodes)
        if ((string_of(item) == right.string) == (op == Op::eq)) return true;
      return false;
    }
    if (equality) {
      if (left.type == Type::boolean || right.type == Type::boolean)
        return (boolean(left) == boolean(right)) == (op == Op::eq);
      if (left.type == Type::number || right.type == Type::number)
        return compare_numbers(op, number(left), number(right));
      return (string(left) == string(right)) == (op == Op::eq);
    }
    return compare_numbers(op, number(left), number(right));
  }

  void binary(const Expr &expr, const Context &context, Value &out) {
    if (expr.counted >= 0) {
      auto side = static_cast<std::size_t>(expr.counted);
      double n = expr.args[1 - side]->value;
      // Counting on past the first count above n changes no comparison.
      std::size_t cap = !(n < 9e15) ? static_cast<std::size_t>(-1)
                        : n < 0     ? 1
                                    : static_cast<std::size_t>(std::floor(n)) + 1;
      auto counted = static_cast<double>(count(*expr.args[side]->args[0], context.item, cap));
      set_boolean(out, side == 0 ? compare_numbers(expr.op, counted, n)
                                 : compare_numbers(expr.op, n, counted));
      return;
    }
    Value left;
    if (expr.op == Op::or_ || expr.op == Op::and_) {
      eval(*expr.args[0], context, left, Stop::any);
      bool value = boolean(left);
      if (value == (expr.op == Op::or_)) {
        set_boolean(out, value);
        return;
      }
      Value right;
      eval(*expr.args[1], context, right, Stop::any);
      set_boolean(out, boolean(right));
      return;
    }
    Value right;
    eval(*expr.args[0], context, left);
    eval(*expr.args[1], context, right);
    binary_values(expr, left, right, out);
    give_back(left.nodes);
    give_back(right.nodes);
  }

  void binary_values(const Expr &expr, const Value &left, const Value &right, Value &out) {
    double a, b;
    switch (expr.op) {
      case Op::add: case Op::sub: case Op::mul: case Op::div: case Op::mod:
        a = number(left);
        b = number(right);
        break;
      default:
        set_boolean(out, compare(expr.op, left, right));
        return;
    }
    switch (expr.op) {
      case Op::add: set_number(out, a + b); return;
      case Op::sub: set_number(out, a - b); return;
      case Op::mul: set_number(out, a * b); return;
      case Op::div: set_number(out, a / b); return;
      default: set_number(out, std::fmod(a, b)); return;
    }
  }

  // ---- Functions ---------------------------------------------------------

  // The URI that prefix ("" for the default namespace) is bound to at node
  // by the declarations the tree keeps; null for none.
  static const char *bound_uri(const DendrelNode *node, const std::string &prefix) noexcept {
    for (const DendrelNode *up = node; up; up = up->parent) {
      char **const *slot = tree::namespaces_of(up);
      if (!slot || !*slot) continue;
      for (char **at = *slot; at[0] && at[1]; at += 2)
        if (prefix == at[0]) return at[1];
    }
    return nullptr;
  }

  // The prefix in the start tag that a faithful tree's element was read
  // from: of its name (element), or of the attribute of that local name
  // with a prefix bound to uri there; false when the tag gives none.
  // Reads the start tag only, which the reader found well-formed.
  static bool source_prefix(const DendrelNode *node, const char *uri, const char *local,
                            bool element, std::string &out) {
    const tree::FaithfulPart *part = tree::source_part(node, nullptr);
    if (!part || (part->end & tree::kFromEntity)) return false;
    const char *at = tree::part_doc(*part)->source + tree::part_offset(part->start) + 1;
    auto name_end = [](const char *from) {
      while (*from && *from != '=' && *from != '>' && *from != '/' && !common::is_xml_space(*from))
        ++from;
      return from;
    };
    auto bound_here = [&](const char *begin, const char *colon) {
      out.assign(begin, static_cast<std::size_t>(colon - begin));
      const char *bound = bound_uri(node, out);
      return bound && std::strcmp(bound, uri) == 0;
    };
    const char *end = name_end(at);
    if (element) {
      const char *colon = static_cast<const char *>(std::memchr(at, ':', static_cast<std::size_t>(end - at)));
      return bound_here(at, colon ? colon : at);
    }
    std::size_t local_length = std::strlen(local);
    for (at = end;;) {
      while (common::is_xml_space(*at)) ++at;
      if (!*at || *at == '>' || *at == '/') return false;
      const char *begin = at;
      at = name_end(at);
      const char *colon = static_cast<const char *>(std::memchr(begin, ':', static_cast<std::size_t>(at - begin)));
      if (colon && static_cast<std::size_t>(at - colon - 1) == local_length &&
          std::memcmp(colon + 1, local, local_length) == 0 && bound_here(begin, colon))
        return true;
      while (common::is_xml_space(*at)) ++at;
      if (*at != '=') return false;
      ++at;
      while (common::is_xml_space(*at)) ++at;
      if (*at != '"' && *at != '\'') return false;
      at = std::strchr(at + 1, *at);
      if (!at) return false;
      ++at;
    }
  }

  // The prefix that names uri at node ("" for none): in a faithful tree
  // the one of the start tag (source_prefix()); otherwise, as the writers
  // write it, none when the default namespace in scope is uri (elements
  // only), else the innermost prefix bound to uri that no declaration
  // further in binds to another URI (of two on one element, the later
  // one). Each declaration in scope is looked at once.
  static std::string prefix_of(const DendrelNode *node, const char *uri, const char *local,
                               bool element) {
    std::string own;
    if (source_prefix(node, uri, local, element, own)) return own;
    std::unordered_set<std::string_view> seen;  // prefixes declared further in
    const char *innermost = nullptr;
    bool default_known = !element;
    for (const DendrelNode *up = node; up && !(innermost && default_known); up = up->parent) {
      char **const *slot = tree::namespaces_of(up);
      if (!slot || !*slot) continue;
      char **first = *slot, **end = first;
      while (end[0] && end[1]) end += 2;
      for (char **at = end; at != first;) {
        at -= 2;
        if (!seen.insert(at[0]).second) continue;
        bool same = std::strcmp(at[1], uri) == 0;
        if (!at[0][0]) {
          if (same && !default_known) return {};
          default_known = true;
        } else if (same && !innermost) {
          innermost = at[0];
        }
      }
    }
    return innermost ? innermost : "";
  }

  static std::string with_prefix(const std::string &prefix, const char *local) {
    return prefix.empty() ? std::string(local) : prefix + ":" + local;
  }

  static std::string local_name(const Item &item) {
    if (item.kind == Item::kElement) {
      const char *name = item.node->name ? item.node->name : "";
      bool namespaced = item.node->namespace_uri && *item.node->namespace_uri;
      const char *colon = namespaced ? nullptr : std::strchr(name, ':');
      return colon ? colon + 1 : name;
    }
    if (item.kind == Item::kAttribute) {
      const char *stored = item.attribute->name;
      if (std::strchr(stored, '*')) return attribute_local(stored);
      const char *colon = std::strchr(stored, ':');
      return colon ? colon + 1 : stored;
    }
    return {};
  }

  static std::string namespace_uri(const Item &item) {
    if (item.kind == Item::kElement)
      return item.node->namespace_uri ? item.node->namespace_uri : "";
    if (item.kind == Item::kAttribute) {
      const char *stored = item.attribute->name;
      const char *star = std::strrchr(stored, '*');
      if (star) return std::string(stored, star);
      if (has_prefix(stored, "xml")) return kXmlNamespace;
    }
    return {};
  }

  static std::string qualified_name(const Item &item) {
    if (item.kind == Item::kElement) {
      const char *name = item.node->name ? item.node->name : "";
      const char *uri = item.node->namespace_uri;
      if (!uri || !*uri) return name;
      if (std::strcmp(uri, kXmlNamespace) == 0) return std::string("xml:") + name;
      return with_prefix(prefix_of(item.node, uri, name, true), name);
    }
    if (item.kind == Item::kAttribute) {
      const char *stored = item.attribute->name;
      const char *star = std::strrchr(stored, '*');
      if (!star) return stored;
      std::string uri(stored, star);
      if (uri == kXmlNamespace) return std::string("xml:") + (star + 1);
      return with_prefix(prefix_of(item.node, uri.c_str(), star + 1, false), star + 1);
    }
    return {};
  }

  bool lang(const Item &item, const std::string &wanted) {
    DendrelNode *node = item.kind == Item::kRoot ? nullptr : item.node;
    for (; node; node = node->parent)
      for (GList *link = node->attributes; link; link = link->next) {
        auto *attribute = static_cast<DendrelAttribute *>(link->data);
        if (!usable(attribute)) continue;
        const char *name = attribute->name;
        std::size_t length = sizeof kXmlNamespace - 1;
        bool is_lang = std::strcmp(name, "xml:lang") == 0 ||
                       (std::strncmp(name, kXmlNamespace, length) == 0 &&
                        std::strcmp(name + length, "*lang") == 0);
        if (!is_lang) continue;
        const char *value = attribute->value;
        std::size_t size = wanted.size();
        return g_ascii_strncasecmp(value, wanted.c_str(), size) == 0 &&
               (value[size] == '\0' || value[size] == '-');
      }
    return false;
  }

  // A function's arguments: most take three at most, kept on the stack.
  struct Arguments {
    Value inline_values[3];
    std::vector<Value> more;
    std::size_t count;
    Value &operator[](std::size_t i) { return count <= 3 ? inline_values[i] : more[i]; }
    const Value &operator[](std::size_t i) const { return count <= 3 ? inline_values[i] : more[i]; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const Value *begin() const { return count <= 3 ? inline_values : more.data(); }
    const Value *end() const { return begin() + count; }
  };

  void call(const Expr &expr, const Context &context, Value &out) {
    if (expr.function == Function::count && expr.args[0]->countable) {
      set_number(out, static_cast<double>(count(*expr.args[0], context.item,
                                                static_cast<std::size_t>(-1))));
      return;
    }
    if (expr.on_context_text) {
      const std::string &wanted = expr.args[1]->text;
      set_boolean(out, expr.function == Function::contains ? value_contains(context.item, wanted)
                                                           : value_starts_with(context.item, wanted));
      return;
    }
    Arguments args;
    args.count = expr.args.size();
    if (args.count > 3) args.more.resize(args.count);
    for (std::size_t i = 0; i < expr.args.size(); ++i) eval(*expr.args[i], context, args[i]);
    call_with(expr, context, args, out);
    for (std::size_t i = 0; i < args.count; ++i) give_back(args[i].nodes);
  }

  void call_with(const Expr &expr, const Context &context, Arguments &args, Value &out) {
    auto text_arg = [&](std::size_t i) {
      return i < args.size() ? string(args[i]) : string_of(context.item);
    };
    auto first_node = [&](Item *item) {
      if (args.empty()) {
        *item = context.item;
        return true;
      }
      if (args[0].nodes.empty()) return false;
      *item = args[0].nodes[0];
      return true;
    };
    Item item{};
    switch (expr.function) {
      case Function::last: set_number(out, static_cast<double>(context.size)); return;
      case Function::position: set_number(out, static_cast<double>(context.position)); return;
      case Function::count: set_number(out, static_cast<double>(args[0].nodes.size())); return;
      case Function::local_name:
        set_string(out, first_node(&item) ? local_name(item) : std::string());
        return;
      case Function::namespace_uri:
        set_string(out, first_node(&item) ? namespace_uri(item) : std::string());
        return;
      case Function::name:
        set_string(out, first_node(&item) ? qualified_name(item) : std::string());
        return;
      case Function::string: set_string(out, text_arg(0)); return;
      case Function::concat: {
        std::string joined;
        for (const Value &arg : args) joined += string(arg);
        set_string(out, std::move(joined));
        return;
      }
      case Function::starts_with: {
        std::string a = string(args[0]), b = string(args[1]);
        set_boolean(out, a.compare(0, b.size(), b) == 0);
        return;
      }
      case Function::contains:
        set_boolean(out, string(args[0]).find(string(args[1])) != std::string::npos);
        return;
      case Function::substring_before: {
        std::string a = string(args[0]), b = string(args[1]);
        std::size_t at = a.find(b);
        set_string(out, at == std::string::npos ? std::string() : a.substr(0, at));
        return;
      }
      case Function::substring_after: {
        std::string a = string(args[0]), b = string(args[1]);
        std::size_t at = a.find(b);
        set_string(out, at == std::string::npos ? std::string() : a.substr(at + b.size()));
        return;
      }
      case Function::substring: {
        std::vector<std::string> chars = split_characters(string(args[0]));
        double start = xpath_round(number(args[1]));
        double end = args.size() > 2 ? start + xpath_round(number(args[2])) : INFINITY;
        std::string part;
        for (std::size_t i = 0; i < chars.size(); ++i) {
          double p = static_cast<double>(i + 1);
          if (p >= start && p < end) part += chars[i];
        }
        set_string(out, std::move(part));
        return;
      }
      case Function::string_length:
        set_number(out, static_cast<double>(characters(text_arg(0))));
        return;
      case Function::normalize_space: {
        std::string text = text_arg(0), normal;
        bool space = false;
        for (char c : text) {
          if (common::is_xml_space(c)) {
            space = !normal.empty();
            continue;
          }
          if (space) normal += ' ';
          space = false;
          normal += c;
        }
        set_string(out, std::move(normal));
        return;
      }
      case Function::translate: {
        std::vector<std::string> from = split_characters(string(args[1]));
        std::vector<std::string> to = split_characters(string(args[2]));
        std::string result;
        for (const std::string &c : split_characters(string(args[0]))) {
          auto found = std::find(from.begin(), from.end(), c);
          if (found == from.end()) {
            result += c;
            continue;
          }
          auto index = static_cast<std::size_t>(found - from.begin());
          if (index < to.size()) result += to[index];
        }
        set_string(out, std::move(result));
        return;
      }
      case Function::boolean: set_boolean(out, boolean(args[0])); return;
      case Function::not_: set_boolean(out, !boolean(args[0])); return;
      case Function::true_: set_boolean(out, true); return;
      case Function::false_: set_boolean(out, false); return;
      case Function::lang: set_boolean(out, lang(context.item, string(args[0]))); return;
      case Function::number:
        set_number(out, args.empty() ? string_number(string_of(context.item)) : number(args[0]));
        return;
      case Function::sum: {
        double total = 0;
        for (const Item &node : args[0].nodes) total += string_number(string_of(node));
        set_number(out, total);
        return;
      }
      case Function::floor: set_number(out, std::floor(number(args[0]))); return;
      case Function::ceiling: set_number(out, std::ceil(number(args[0]))); return;
      case Function::round: set_number(out, xpath_round(number(args[0]))); return;
    }
  }

  const std::vector<Binding> &bindings_;
  DendrelNode *top_;
  std::unordered_map<const DendrelNode *, guint64> order_;
  std::unordered_map<const DendrelNode *, guint64> siblings_;
  std::vector<std::vector<Item>> pool_;
  // following_any()'s answers, by step, and the nodes of the climbs under way.
  std::unordered_map<const NodeTest *, std::unordered_map<const DendrelNode *, DendrelNode *>>
      following_;
  std::vector<DendrelNode *> climbed_;
};

}  // namespace

std::string string_value(const Item &item) {
  switch (item.kind) {
    case Item::kAttribute:
      return item.attribute->value;
    case Item::kText:
      return item.node->text ? item.node->text : "";
    case Item::kRoot:
    case Item::kElement: {
      // The cursor keeps no stack: predicates ask this of every node.
      std::string out;
      tree::ConstCursor walk(item.node);
      do {
        if (walk.node() && walk.node()->text) out += walk.node()->text;
      } while (walk.next_entered());
      return out;
    }
  }
  return {};
}

std::string number_string(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  if (number == 0) return "0";
  if (number == std::floor(number) && std::fabs(number) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", number);
    return buffer;
  }
  // The shortest digits that read back as the number, without an exponent.
  char digits[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*e", precision - 1, number);
    if (g_ascii_strtod(digits, nullptr) == number) break;
  }
  // digits: [-]d.ddde[+-]xx
  std::string text(digits);
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  std::size_t e = text.find('e');
  int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa;
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') mantissa += text[i];
  std::string out;
  if (exponent < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
  } else if (static_cast<std::size_t>(exponent) + 1 >= mantissa.size()) {
    out = mantissa + std::string(static_cast<std::size_t>(exponent) + 1 - mantissa.size(), '0');
  } else {
    out = mantissa.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
          mantissa.substr(static_cast<std::size_t>(exponent) + 1);
  }
  while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) {
    bool dot = out.back() == '.';
    out.pop_back();
    if (dot) break;
  }
  return negative ? "-" + out : out;
}

double string_to_number(const std::string &text) noexcept { return string_number(text); }

namespace {

// 0 elements, 1 values, 2 both (DendrelPathResult's order).
int nodes_kind(const Expr &expr) noexcept {
  if (expr.kind == Kind::union_) {
    int left = nodes_kind(*expr.args[0]), right = nodes_kind(*expr.args[1]);
    return left == right ? left : 2;
  }
  if (expr.kind != Kind::path) return 0;
  for (std::size_t i = expr.steps.size(); i-- > 0;) {
    const Step &step = expr.steps[i];
    if (step.axis == Axis::attribute || step.test.kind == TestKind::text) return 1;
    if (step.axis != Axis::self) return 0;
  }
  return expr.filter ? nodes_kind(*expr.filter) : 0;
}

}  // namespace

int result_kind(const Program &program) noexcept {
  switch (program.root->type) {
    case Type::node_set: return nodes_kind(*program.root);
    case Type::string: return 3;
    case Type::number: return 4;
    case Type::boolean: return 5;
  }
  return 0;
}

bool bind(const Program &program, DendrelNode *context, std::vector<Binding> &out,
          GError **error) noexcept {
  if (program.bound) {
    out = program.bindings;
    return true;
  }
  out.clear();
  for (const Prefix &prefix : program.prefixes) {
    Binding binding;
    bool found = false;
    std::string declaration = "xmlns:" + prefix.name;
    for (DendrelNode *up = context; up && !found && prefix.name != "xmlns"; up = up->parent) {
      if (char **const *slot = tree::namespaces_of(up); slot && *slot) {
        for (char **at = *slot; at[0] && at[1]; at += 2)
          if (prefix.name == at[0]) {
            binding.uri = at[1];
            found = true;
            break;
          }
        if (found) break;
      }
      // A tree read without namespace processing keeps declarations as
      // attributes and prefixes in the names: such a prefix matches names
      // as they are stored.
      for (GList *link = up->attributes; link; link = link->next)
        if (auto *attribute = static_cast<DendrelAttribute *>(link->data);
            usable(attribute) && declaration == attribute->name) {
          binding.kind = Binding::kPlain;
          binding.prefix = prefix.name;
          found = true;
          break;
        }
    }
    // xmlns: is never bound; names with it are a plain-mode tree's
    // declarations, matched as stored.
    if (prefix.name == "xmlns") {
      binding = Binding{Binding::kPlain, {}, "xmlns"};
      found = true;
    }
    if (!found && prefix.name == "xml") {
      binding.kind = Binding::kXml;
      binding.prefix = "xml";
      found = true;
    }
    if (!found) {
      g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_PATH,
                  "%" G_GSIZE_FORMAT ": unbound prefix '%s'", prefix.position,
                  prefix.name.c_str());
      return false;
    }
    out.push_back(std::move(binding));
  }
  return true;
}

void evaluate(const Program &program, const std::vector<Binding> &bindings, DendrelNode *context,
              std::size_t limit, Result &result) noexcept {
  Evaluator evaluator(bindings, context);
  Context start{Item{Item::kElement, context, nullptr}, 1, 1};
  evaluator.eval(*program.root, start, result,
                 limit == 1 ? Evaluator::Stop::first : Evaluator::Stop::all);
  if (result.type == Type::node_set && limit && result.nodes.size() > limit)
    result.nodes.resize(limit);
}

}  // namespace dendrel::xpath
