/*
 * dendrel.hpp: the C++ face of dendrel (C++17; clean under C++20).
 *
 * Header-only over the C interface of dendrel.h: every call here is one or
 * a few calls of the library, inline, with nothing allocated per step of a
 * walk or per attribute read.
 *
 * Ownership, in one rule: a dendrel::tree owns a whole tree and releases it
 * when it goes out of scope (it is move-only); everything else is a view.
 * dendrel::node, dendrel::attribute and the std::string_view values they give
 * point into a tree and are valid while that tree holds what they show: until
 * the node, attribute or string is removed, replaced or edited, or the tree
 * is released. Using a view after that is the caller's fault, as using a
 * pointer into a freed C tree is (AddressSanitizer reports it). A view may be
 * null: every call on a null view does nothing and returns an empty value
 * (an empty string_view, a null node, an empty range, std::nullopt, false).
 *
 * Errors. Reading, paths and writing report failures by throwing
 * dendrel::error (a std::runtime_error with the library's GError domain,
 * code, line and column). Each such call also has a form that throws nothing
 * and takes a dendrel::error_info & after its required arguments, filled in
 * when the call fails; in a build without exceptions (-fno-exceptions) only
 * those forms are declared. Out of memory aborts, as it does in GLib.
 *
 * Text model. The C++ face reads whole text runs by default
 * (DENDREL_PARSE_TEXT_RUNS: "Fish &amp; Chips" is the one text "Fish &
 * Chips"); any flags may be passed instead. A tree remembers the flags it
 * was read with and writes for that text model (DENDREL_WRITE_TEXT_RUNS for
 * a tree of whole runs), so what it writes reads back as the same tree.
 *
 * Strings passed in are std::string_view and need no NUL; one that holds a
 * NUL byte, which no C string of the tree can hold, is refused: a setter
 * returns false and changes nothing, a path or file name is
 * DENDREL_ERROR_INVALID_ARGUMENT.
 */
#ifndef DENDREL_HPP
#define DENDREL_HPP

#include <dendrel.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<ranges>)
#include <ranges>
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define DENDREL_HPP_EXCEPTIONS 1
#else
#define DENDREL_HPP_EXCEPTIONS 0
#endif

namespace dendrel {
/* The face's names are dendrel::tree, dendrel::node ... to its users; its
 * inline functions are emitted as dendrel::cxx::..., apart from every name
 * inside the library, which a program linked with libdendrel.a also holds. */
inline namespace cxx {

class node;
class tree;

/* What a failed call reports: the GError's domain (DENDREL_ERROR or
 * G_FILE_ERROR), its code (a DendrelError in the DENDREL_ERROR domain), the
 * message, and where in the input the fault lies: line and column (1-based)
 * of a rejected document; for a path expression line 0 and the position of
 * the character in column; 0 and 0 where there is no position. False while
 * nothing failed. */
struct error_info {
  GQuark domain = 0;
  int code = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;

  explicit operator bool() const noexcept { return domain != 0; }
  void clear() noexcept {
    domain = 0;
    code = 0;
    line = column = 0;
    message.clear();
  }
};

/* Thrown by the reading, path and writing calls. */
class error : public std::runtime_error {
 public:
  explicit error(const error_info &info)
      : std::runtime_error(info.message),
        domain_(info.domain),
        code_(info.code),
        line_(info.line),
        column_(info.column) {}
  GQuark domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  GQuark domain_;
  int code_;
  std::size_t line_;
  std::size_t column_;
};

namespace detail {

inline std::string_view view(const char *s) noexcept {
  return s ? std::string_view(s) : std::string_view();
}

inline bool has_nul(std::string_view s) noexcept {
  return s.find('\0') != std::string_view::npos;
}

/* A NUL-terminated copy of a view for the C calls; short ones stay on the
 * stack. */
class c_string {
 public:
  explicit c_string(std::string_view s) noexcept
      : data_(s.size() < sizeof small_ ? small_ : static_cast<char *>(g_malloc(s.size() + 1))) {
    if (!s.empty()) std::memcpy(data_, s.data(), s.size());
    data_[s.size()] = '\0';
  }
  ~c_string() {
    if (data_ != small_) g_free(data_);
  }
  c_string(const c_string &) = delete;
  c_string &operator=(const c_string &) = delete;
  const char *get() const noexcept { return data_; }

 private:
  char small_[256];
  char *data_;
};

struct g_free_deleter {
  void operator()(void *p) const noexcept { g_free(p); }
};
struct list_deleter {
  void operator()(GList *list) const noexcept { g_list_free(list); }
};
using list_ptr = std::unique_ptr<GList, list_deleter>;

inline std::size_t leading_number(std::string_view &s) noexcept {
  std::size_t n = 0, i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 19) n = n * 10 + std::size_t(s[i++] - '0');
  if (i == 0 || i >= s.size() || s[i] != ':') return 0;
  s.remove_prefix(i + 1);
  return n;
}

/* Moves a GError into info, reading the position from the message
 * ("LINE:COLUMN: ..." for a document, after the file's path and a colon
 * when one was read; "POSITION: ..." for a path). */
inline void take(GError *e, error_info &info, std::string_view path_prefix = {},
                 bool is_path = false) noexcept {
  info.clear();
  if (!e) {
    info.domain = DENDREL_ERROR;
    info.code = DENDREL_ERROR_FAILED;
    info.message = "failed";
    return;
  }
  info.domain = e->domain;
  info.code = e->code;
  info.message = e->message ? e->message : "";
  g_error_free(e);
  if (info.domain != DENDREL_ERROR) return;
  std::string_view rest = info.message;
  if (!path_prefix.empty() && rest.size() > path_prefix.size() &&
      rest.compare(0, path_prefix.size(), path_prefix) == 0 && rest[path_prefix.size()] == ':')
    rest.remove_prefix(path_prefix.size() + 1);
  std::size_t first = leading_number(rest);
  if (first == 0) return;
  if (is_path) {
    info.column = first;
    return;
  }
  std::size_t second = leading_number(rest);
  if (second == 0) return;
  info.line = first;
  info.column = second;
}

inline void invalid(error_info &info, const char *message) noexcept {
  info.clear();
  info.domain = DENDREL_ERROR;
  info.code = DENDREL_ERROR_INVALID_ARGUMENT;
  info.message = message;
}

inline DendrelWriteFlags for_model(DendrelWriteFlags flags, DendrelParseFlags read) noexcept {
  return (read & DENDREL_PARSE_TEXT_RUNS) ? flags | DENDREL_WRITE_TEXT_RUNS : flags;
}

#if DENDREL_HPP_EXCEPTIONS
[[noreturn]] inline void raise(const error_info &info) { throw error(info); }
#endif

}  // namespace detail

/* One attribute: views of its name and value, valid as the record is. */
struct attribute {
  std::string_view name;
  std::string_view value;
};

/* A comment or processing instruction of a faithful tree where it stands
 * (dendrel_get_misc()): index is its place among the element's children
 * (at the top, 0 before the root and 1 after); target is empty for a
 * comment. */
struct misc {
  DendrelMiscKind kind;
  unsigned index;
  std::string target;
  std::string text;
};

namespace detail {
// Takes a list of dendrel_get_misc() and releases it.
inline std::vector<misc> misc_list(GList *list) {
  std::unique_ptr<GList, void (*)(GList *)> owned(list, dendrel_free_misc_list);
  std::vector<misc> out;
  for (GList *l = list; l; l = l->next) {
    const DendrelMisc *m = static_cast<const DendrelMisc *>(l->data);
    out.push_back(misc{m->kind, m->index, m->target ? m->target : "", m->text});
  }
  return out;
}
// Takes a string of g_malloc and releases it.
inline std::optional<std::string> owned(char *s) {
  if (!s) return std::nullopt;
  std::unique_ptr<char, g_free_deleter> hold(s);
  return std::string(s);
}

/* The iterator of a range walked through one pointer, null at the end.
 * Walk names the pointer, the value it gives (Walk::value) and the step
 * (Walk::advance, which nulls the pointer at the end). A forward iterator
 * is a copy that walks on its own; an input iterator shares its source, so
 * its post-increment gives nothing back. */
template <typename Walk, typename Tag>
class pointer_iterator {
 public:
  using iterator_category = Tag;
  using iterator_concept = Tag;
  using value_type = typename Walk::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  pointer_iterator() noexcept = default;
  explicit pointer_iterator(typename Walk::pointer at) noexcept : at_(at) {}
  value_type operator*() const noexcept { return Walk::value(at_); }
  pointer_iterator &operator++() noexcept(Walk::nothrow) {
    Walk::advance(at_);
    return *this;
  }
  auto operator++(int) noexcept(Walk::nothrow) {
    if constexpr (std::is_same_v<Tag, std::input_iterator_tag>) {
      Walk::advance(at_);
    } else {
      pointer_iterator before = *this;
      Walk::advance(at_);
      return before;
    }
  }
  friend bool operator==(const pointer_iterator &a, const pointer_iterator &b) noexcept {
    return a.at_ == b.at_;
  }
  friend bool operator!=(const pointer_iterator &a, const pointer_iterator &b) noexcept {
    return a.at_ != b.at_;
  }

 private:
  typename Walk::pointer at_ = nullptr;
};

template <typename Value, typename Make>
struct list_walk {
  using pointer = GList *;
  using value_type = Value;
  static constexpr bool nothrow = true;
  static Value value(GList *at) noexcept { return Make{}(at->data); }
  static void advance(GList *&at) noexcept { at = at->next; }
};
}  // namespace detail

/* A forward range over a GList of nodes or attribute records, walked as the
 * C loop walks it: one pointer per step. */
template <typename Value, typename Make>
class list_range {
 public:
  using iterator = detail::pointer_iterator<detail::list_walk<Value, Make>, std::forward_iterator_tag>;

  list_range() noexcept = default;
  explicit list_range(GList *first) noexcept : first_(first) {}
  iterator begin() const noexcept { return iterator(first_); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return first_ == nullptr; }

 private:
  GList *first_ = nullptr;
};

namespace detail {
struct make_node;
struct make_attribute {
  attribute operator()(void *data) const noexcept {
    const DendrelAttribute *a = static_cast<const DendrelAttribute *>(data);
    return attribute{view(a->name), view(a->value)};
  }
};
}  // namespace detail

using attribute_range = list_range<attribute, detail::make_attribute>;

/* A non-owning, null-able view of an element; copy it freely. */
class node {
 public:
  node() noexcept = default;
  explicit node(DendrelNode *n) noexcept : n_(n) {}

  explicit operator bool() const noexcept { return n_ != nullptr; }
  DendrelNode *c_node() const noexcept { return n_; }
  friend bool operator==(node a, node b) noexcept { return a.n_ == b.n_; }
  friend bool operator!=(node a, node b) noexcept { return a.n_ != b.n_; }

  /* The element's name, namespace URI and text; empty where unset. */
  std::string_view name() const noexcept { return n_ ? detail::view(n_->name) : std::string_view(); }
  std::string_view namespace_uri() const noexcept {
    return n_ ? detail::view(n_->namespace_uri) : std::string_view();
  }
  std::string_view text() const noexcept { return n_ ? detail::view(n_->text) : std::string_view(); }
  /* In a tree read with DENDREL_PARSE_FAITHFUL, the character data after
   * the start tag up to the first child or end tag, and after the end tag
   * up to the next sibling or the parent's end tag, as the document means
   * it (dendrel_get_leading_text(), dendrel_get_tail()); empty for a node
   * that stands in no source, where those C calls tell null from "". The
   * views live as long as the document's nodes. */
  std::string_view leading_text() const noexcept { return detail::view(dendrel_get_leading_text(n_)); }
  std::string_view tail() const noexcept { return detail::view(dendrel_get_tail(n_)); }
  /* Set one of those runs (dendrel_set_leading_text(), dendrel_set_tail()):
   * a faithful write writes it alone anew, and text becomes what a read of
   * the output gives. False, changing nothing, for a null view or a NUL
   * byte; a node that stands in no source is left as it is. */
  bool set_leading_text(std::string_view text) const noexcept { return set(dendrel_set_leading_text, text); }
  bool set_tail(std::string_view text) const noexcept { return set(dendrel_set_tail, text); }
  /* The comments and processing instructions of the element's content, or
   * (document_misc) around the root of a faithful document, in document
   * order; empty for a node that stands in no source. */
  std::vector<misc> misc_items() const { return detail::misc_list(dendrel_get_misc(n_)); }
  std::vector<misc> document_misc() const { return detail::misc_list(dendrel_get_document_misc(n_)); }
  /* Adds a comment or instruction at index (dendrel_add_misc(), or with
   * document, dendrel_add_document_misc()); false where those refuse, or
   * for a NUL byte. What it holds is checked when it is written. */
  bool add_comment(unsigned index, std::string_view text, bool document = false) const noexcept {
    return add_misc(index, DENDREL_MISC_COMMENT, nullptr, text, document);
  }
  bool add_processing_instruction(unsigned index, std::string_view target, std::string_view text,
                                  bool document = false) const noexcept {
    if (detail::has_nul(target)) return false;
    detail::c_string t(target);
    return add_misc(index, DENDREL_MISC_PI, t.get(), text, document);
  }
  /* Removes item n of misc_items() (or of document_misc()). */
  bool remove_misc(unsigned n, bool document = false) const noexcept {
    return (document ? dendrel_remove_document_misc(n_, n) : dendrel_remove_misc(n_, n)) != FALSE;
  }
  /* The DOCTYPE declaration and XML declaration of a faithful document, as
   * written, given its root; nullopt where there is none. */
  std::optional<std::string> doctype() const { return detail::owned(dendrel_get_doctype(n_)); }
  std::optional<std::string> declaration() const { return detail::owned(dendrel_get_declaration(n_)); }
  /* Distance from the top of the tree (0 there, and for null). */
  int depth() const noexcept { return n_ ? n_->depth : 0; }

  /* The value of the first attribute of that exact name, or nullopt. */
  std::optional<std::string_view> attribute(std::string_view name) const noexcept {
    if (!n_) return std::nullopt;
    for (GList *l = n_->attributes; l; l = l->next) {
      const DendrelAttribute *a = static_cast<const DendrelAttribute *>(l->data);
      if (a && a->name && name == a->name) return detail::view(a->value);
    }
    return std::nullopt;
  }
  /* The attributes in their order. */
  attribute_range attributes() const noexcept { return attribute_range(n_ ? n_->attributes : nullptr); }

  /* The children in their order (a forward range of node). */
  inline list_range<node, detail::make_node> children() const noexcept;

  node parent() const noexcept { return node(n_ ? n_->parent : nullptr); }
  node first_child() const noexcept {
    return node(n_ && n_->children ? static_cast<DendrelNode *>(n_->children->data) : nullptr);
  }
  node next_sibling() const noexcept { return node(dendrel_next_sibling(n_)); }
  node previous_sibling() const noexcept { return node(dendrel_previous_sibling(n_)); }

  /* Elements that an XPath expression selects from here, in document order;
   * see dendrel::path for compiling one once. A malformed expression or a
   * prefix unbound here is an error. */
  inline std::vector<node> select(std::string_view expression, error_info &err) const;
  inline node select_first(std::string_view expression, error_info &err) const;
#if DENDREL_HPP_EXCEPTIONS
  inline std::vector<node> select(std::string_view expression) const;
  inline node select_first(std::string_view expression) const;
#endif

  /* Editing. Each returns false, changing nothing, for a null view or a
   * string holding a NUL byte. */
  bool set_name(std::string_view name) const noexcept { return set(dendrel_set_name, name); }
  bool set_text(std::string_view text) const noexcept { return set(dendrel_set_text, text); }
  bool set_namespace_uri(std::string_view uri) const noexcept { return set(dendrel_set_namespace, uri); }
  /* Sets the value of the first attribute of that name where it stands, or
   * appends one (dendrel_set_attribute). */
  bool set_attribute(std::string_view name, std::string_view value) const noexcept {
    if (!n_ || detail::has_nul(name) || detail::has_nul(value)) return false;
    detail::c_string n(name), v(value);
    dendrel_set_attribute(n_, n.get(), v.get());
    return true;
  }
  /* Removes every attribute of that name. */
  bool remove_attribute(std::string_view name) const noexcept {
    if (!n_ || detail::has_nul(name)) return false;
    detail::c_string n(name);
    dendrel_remove_attribute(n_, n.get());
    return true;
  }

  /* A new element of that name as the last child, before or after this one;
   * returns it, or a null node for a null view, a name holding a NUL byte,
   * or (before and after) a node without a parent. */
  node append_child(std::string_view name) const noexcept {
    return n_ ? place(name, [this](DendrelNode *c) { dendrel_add_child(n_, c); }) : node();
  }
  node prepend_child(std::string_view name) const noexcept {
    return n_ ? place(name, [this](DendrelNode *c) { dendrel_prepend_child(n_, c); }) : node();
  }
  node insert_before(std::string_view name) const noexcept {
    return n_ && n_->parent ? place(name, [this](DendrelNode *c) { dendrel_insert_before(n_, c); })
                            : node();
  }
  node insert_after(std::string_view name) const noexcept {
    return n_ && n_->parent ? place(name, [this](DendrelNode *c) { dendrel_insert_after(n_, c); })
                            : node();
  }
  /* The same with a whole tree, whose top is moved in (the tree is left
   * empty); returns the new child, or a null node, leaving the tree as it
   * was, where the name forms would give one. */
  inline node append_child(tree &&subtree) const noexcept;
  inline node insert_before(tree &&subtree) const noexcept;
  inline node insert_after(tree &&subtree) const noexcept;

  /* Detaches the element from its parent and releases it with its subtree;
   * this view and every view into the subtree are invalid afterwards. A top
   * node is released only through its tree: there this does nothing. */
  void remove() const noexcept {
    if (n_ && n_->parent) dendrel_remove_node(n_);
  }

  /* A new tree equal to this subtree, written for the text model of read
   * (the flags its source was read with). */
  inline tree copy(DendrelParseFlags read = DENDREL_PARSE_TEXT_RUNS) const noexcept;

 private:
  bool add_misc(unsigned index, DendrelMiscKind kind, const char *target, std::string_view text,
                bool document) const noexcept {
    if (!n_ || detail::has_nul(text)) return false;
    detail::c_string c(text);
    return (document ? dendrel_add_document_misc(n_, index, kind, target, c.get())
                     : dendrel_add_misc(n_, index, kind, target, c.get())) != FALSE;
  }
  bool set(void (*setter)(DendrelNode *, const char *), std::string_view s) const noexcept {
    if (!n_ || detail::has_nul(s)) return false;
    detail::c_string c(s);
    setter(n_, c.get());
    return true;
  }
  template <typename Link>
  node place(std::string_view name, Link link) const noexcept {
    if (detail::has_nul(name)) return node();
    DendrelNode *c = dendrel_create_node();
    detail::c_string n(name);
    dendrel_set_name(c, n.get());
    link(c);
    return node(c);
  }

  DendrelNode *n_ = nullptr;
};

namespace detail {
struct make_node {
  node operator()(void *data) const noexcept { return node(static_cast<DendrelNode *>(data)); }
};
}  // namespace detail

using node_range = list_range<node, detail::make_node>;

inline node_range node::children() const noexcept { return node_range(n_ ? n_->children : nullptr); }

/* Owns a whole tree: its top node and all below it. Move-only. */
class tree {
 public:
  tree() noexcept = default;
  /* Adopts a top node (one without a parent) made by the library; read
   * names the flags it was read with, for the text model of write(): the C
   * readers' default model unless given. */
  explicit tree(DendrelNode *top, DendrelParseFlags read = DENDREL_PARSE_DEFAULT) noexcept
      : top_(top), read_(read) {}
  tree(tree &&other) noexcept : top_(other.top_), read_(other.read_) { other.top_ = nullptr; }
  tree &operator=(tree &&other) noexcept {
    if (this != &other) {
      dendrel_free_tree(top_);
      top_ = other.top_;
      read_ = other.read_;
      other.top_ = nullptr;
    }
    return *this;
  }
  tree(const tree &) = delete;
  tree &operator=(const tree &) = delete;
  ~tree() { dendrel_free_tree(top_); }

  explicit operator bool() const noexcept { return top_ != nullptr; }
  node root() const noexcept { return node(top_); }
  /* The flags the tree was read with. */
  DendrelParseFlags flags() const noexcept { return read_; }
  /* Hands the top node to the caller, who releases it with
   * dendrel_free_tree(); the tree is empty afterwards. */
  DendrelNode *release() noexcept {
    DendrelNode *top = top_;
    top_ = nullptr;
    return top;
  }

  /* The tree as XML text (dendrel_write_string(), with
   * DENDREL_WRITE_TEXT_RUNS added for a tree of whole text runs). An empty
   * tree is DENDREL_ERROR_INVALID_ARGUMENT. */
  bool write(std::string &out, error_info &err, DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT,
             int indent = 2) const noexcept {
    gsize length = 0;
    GError *e = nullptr;
    std::unique_ptr<char, detail::g_free_deleter> text(
        dendrel_write_string(top_, detail::for_model(flags, read_), indent, &length, &e));
    if (!text) {
      detail::take(e, err);
      return false;
    }
    out.assign(text.get(), length);
    return true;
  }
  /* The same in the declarations of scope around the top, prefix, URI ...
   * outermost first (dendrel_write_string_scoped()): for a tree taken
   * from a reader, with the reader's scope() at its event. */
  bool write(std::string &out, const std::vector<std::string> &scope, error_info &err,
             DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT, int indent = 2) const {
    std::vector<const char *> pairs;
    pairs.reserve(scope.size() + 1);
    for (const std::string &item : scope) pairs.push_back(item.c_str());
    pairs.push_back(nullptr);
    gsize length = 0;
    GError *e = nullptr;
    std::unique_ptr<char, detail::g_free_deleter> text(dendrel_write_string_scoped(
        top_, pairs.data(), detail::for_model(flags, read_), indent, &length, &e));
    if (!text) {
      detail::take(e, err);
      return false;
    }
    out.assign(text.get(), length);
    return true;
  }
  /* Writes that text into path atomically (dendrel_write_file()): path
   * holds its former content or the whole new text. */
  bool save(const std::string &path, error_info &err, DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT,
            int indent = 2) const noexcept {
    if (detail::has_nul(path)) {
      detail::invalid(err, "the file name holds a NUL byte");
      return false;
    }
    GError *e = nullptr;
    if (dendrel_write_file(top_, path.c_str(), detail::for_model(flags, read_), indent, &e)) return true;
    detail::take(e, err);
    return false;
  }
#if DENDREL_HPP_EXCEPTIONS
  std::string write(DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT, int indent = 2) const {
    std::string out;
    error_info err;
    if (!write(out, err, flags, indent)) detail::raise(err);
    return out;
  }
  void save(const std::string &path, DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT,
            int indent = 2) const {
    error_info err;
    if (!save(path, err, flags, indent)) detail::raise(err);
  }
#endif

 private:
  DendrelNode *top_ = nullptr;
  DendrelParseFlags read_ = DENDREL_PARSE_DEFAULT;
};

inline node node::append_child(tree &&subtree) const noexcept {
  if (!n_ || !subtree) return node();
  DendrelNode *c = subtree.release();
  dendrel_add_child(n_, c);
  return node(c);
}
inline node node::insert_before(tree &&subtree) const noexcept {
  if (!n_ || !n_->parent || !subtree) return node();
  DendrelNode *c = subtree.release();
  dendrel_insert_before(n_, c);
  return node(c);
}
inline node node::insert_after(tree &&subtree) const noexcept {
  if (!n_ || !n_->parent || !subtree) return node();
  DendrelNode *c = subtree.release();
  dendrel_insert_after(n_, c);
  return node(c);
}
inline tree node::copy(DendrelParseFlags read) const noexcept { return tree(dendrel_copy_tree(n_), read); }

/* ---- Reading ---------------------------------------------------------- */

/* Parses the bytes of xml (zero bytes included, any encoding its
 * declaration names) as dendrel_parse_data(); a rejected document or one
 * without an element is an error and gives an empty tree. */
inline tree parse(std::string_view xml, error_info &err,
                  DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) noexcept {
  GError *e = nullptr;
  DendrelNode *top = dendrel_parse_data(xml.empty() ? "" : xml.data(), static_cast<gssize>(xml.size()),
                                        flags, &e);
  if (!top) detail::take(e, err);
  return tree(top, flags);
}
/* Reads the regular file at path as dendrel_load_file_full(). */
inline tree load(const std::string &path, error_info &err,
                 DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) noexcept {
  if (detail::has_nul(path)) {
    detail::invalid(err, "the file name holds a NUL byte");
    return tree();
  }
  GError *e = nullptr;
  DendrelNode *top = dendrel_load_file_full(path.c_str(), flags, &e);
  if (!top) detail::take(e, err, path);
  return tree(top, flags);
}
#if DENDREL_HPP_EXCEPTIONS
inline tree parse(std::string_view xml, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) {
  error_info err;
  tree t = parse(xml, err, flags);
  if (err) detail::raise(err);
  return t;
}
inline tree load(const std::string &path, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) {
  error_info err;
  tree t = load(path, err, flags);
  if (err) detail::raise(err);
  return t;
}
#endif

/* A new tree of one element of that name, written for whole text runs, as
 * parse() reads them. A name holding a NUL byte leaves the element without
 * a name (which the writers refuse). */
inline tree make(std::string_view root_name) noexcept {
  tree t(dendrel_create_node(), DENDREL_PARSE_TEXT_RUNS);
  t.root().set_name(root_name);
  return t;
}

/* ---- Paths ------------------------------------------------------------ */

/* A compiled XPath 1.0 expression (see "Paths" in dendrel.h); move-only,
 * and usable from several threads at once, as the C path is. */
class path {
 public:
  path() noexcept = default;
  /* Adopts a compiled C path. */
  explicit path(DendrelPath *p) noexcept : p_(p) {}
  path(path &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  path &operator=(path &&other) noexcept {
    if (this != &other) {
      dendrel_path_free(p_);
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  path(const path &) = delete;
  path &operator=(const path &) = delete;
  ~path() { dendrel_path_free(p_); }

  /* Compiles expression; a malformed one gives an empty path and err (the
   * position in err.column). With namespaces, only those prefix and URI
   * pairs (and xml) are bound, as dendrel_path_new_with_namespaces(). */
  static path compile(std::string_view expression, error_info &err) noexcept {
    return compile_with(expression, nullptr, err);
  }
  static path compile(std::string_view expression,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> namespaces,
                      error_info &err) noexcept {
    for (const auto &pair : namespaces)
      if (detail::has_nul(pair.first) || detail::has_nul(pair.second)) {
        detail::invalid(err, "a namespace prefix or URI holds a NUL byte");
        return path();
      }
    std::vector<std::string> strings;
    std::vector<const char *> array;
    strings.reserve(namespaces.size() * 2);
    for (const auto &pair : namespaces) {
      strings.emplace_back(pair.first);
      strings.emplace_back(pair.second);
    }
    for (const std::string &s : strings) array.push_back(s.c_str());
    array.push_back(nullptr);
    return compile_with(expression, array.data(), err);
  }
#if DENDREL_HPP_EXCEPTIONS
  explicit path(std::string_view expression) {
    error_info err;
    *this = compile(expression, err);
    if (err) detail::raise(err);
  }
  path(std::string_view expression,
       std::initializer_list<std::pair<std::string_view, std::string_view>> namespaces) {
    error_info err;
    *this = compile(expression, namespaces, err);
    if (err) detail::raise(err);
  }
#endif

  explicit operator bool() const noexcept { return p_ != nullptr; }
  const DendrelPath *c_path() const noexcept { return p_; }
  DendrelPathResult result() const noexcept { return dendrel_path_result(p_); }

  /* Elements selected from context, each once, in document order; empty
   * for a null context or an empty path. A prefix unbound at context is an
   * error. */
  std::vector<node> select(node context, error_info &err) const noexcept {
    std::vector<node> out;
    if (!p_ || !context || !bound(context, err)) return out;
    detail::list_ptr list(dendrel_path_select(p_, context.c_node()));
    out.reserve(g_list_length(list.get()));
    for (GList *l = list.get(); l; l = l->next) out.emplace_back(static_cast<DendrelNode *>(l->data));
    return out;
  }
  node select_first(node context, error_info &err) const noexcept {
    if (!p_ || !context || !bound(context, err)) return node();
    return node(dendrel_path_select_first(p_, context.c_node()));
  }
  /* Values of the attributes and texts selected, as views into the tree. */
  std::vector<std::string_view> values(node context, error_info &err) const noexcept {
    std::vector<std::string_view> out;
    if (!p_ || !context || !bound(context, err)) return out;
    detail::list_ptr list(dendrel_path_select_values(p_, context.c_node()));
    for (GList *l = list.get(); l; l = l->next) out.push_back(detail::view(static_cast<const char *>(l->data)));
    return out;
  }
  /* The XPath string value and number (string(), number()). */
  std::string string(node context, error_info &err) const noexcept {
    if (!p_ || !context || !bound(context, err)) return std::string();
    std::unique_ptr<char, detail::g_free_deleter> s(dendrel_path_string(p_, context.c_node()));
    return s ? std::string(s.get()) : std::string();
  }
  double number(node context, error_info &err) const noexcept {
    if (!p_ || !context || !bound(context, err)) return dendrel_path_number(nullptr, nullptr);
    return dendrel_path_number(p_, context.c_node());
  }
#if DENDREL_HPP_EXCEPTIONS
  std::vector<node> select(node context) const { return checked(&path::select, context); }
  node select_first(node context) const { return checked(&path::select_first, context); }
  std::vector<std::string_view> values(node context) const { return checked(&path::values, context); }
  std::string string(node context) const { return checked(&path::string, context); }
  double number(node context) const { return checked(&path::number, context); }
#endif

 private:
  static path compile_with(std::string_view expression, const char *const *namespaces,
                           error_info &err) noexcept {
    if (detail::has_nul(expression)) {
      detail::invalid(err, "the path expression holds a NUL byte");
      return path();
    }
    detail::c_string c(expression);
    GError *e = nullptr;
    DendrelPath *p = namespaces ? dendrel_path_new_with_namespaces(c.get(), namespaces, &e)
                                : dendrel_path_new(c.get(), &e);
    if (!p) detail::take(e, err, {}, true);
    return path(p);
  }
  bool bound(node context, error_info &err) const noexcept {
    GError *e = nullptr;
    if (dendrel_path_check(p_, context.c_node(), &e)) return true;
    detail::take(e, err, {}, true);
    return false;
  }
#if DENDREL_HPP_EXCEPTIONS
  template <typename R>
  R checked(R (path::*call)(node, error_info &) const noexcept, node context) const {
    error_info err;
    R r = (this->*call)(context, err);
    if (err) detail::raise(err);
    return r;
  }
#endif

  DendrelPath *p_ = nullptr;
};

inline std::vector<node> node::select(std::string_view expression, error_info &err) const {
  if (!n_) return {};
  path p = path::compile(expression, err);
  return p ? p.select(*this, err) : std::vector<node>();
}
inline node node::select_first(std::string_view expression, error_info &err) const {
  if (!n_) return node();
  path p = path::compile(expression, err);
  return p ? p.select_first(*this, err) : node();
}
#if DENDREL_HPP_EXCEPTIONS
inline std::vector<node> node::select(std::string_view expression) const {
  if (!n_) return {};
  return path(expression).select(*this);
}
inline node node::select_first(std::string_view expression) const {
  if (!n_) return node();
  return path(expression).select_first(*this);
}
#endif

/* ---- Streaming -------------------------------------------------------- */

/* A pull reader (see "Streaming" in dendrel.h) as an input range of
 * events: for (auto event : reader) { ... }. Each event shows the element
 * at its start or end tag; at the end, take() hands it over as a tree.
 * The range ends at the end of the document or at an error, which error()
 * then holds (and which the throwing form of iteration throws). Move-only. */
class reader {
 public:
  struct event {
    DendrelReaderEvent kind = DENDREL_READER_DONE;
    node element;
    reader *owner = nullptr;
    bool is_start() const noexcept { return kind == DENDREL_READER_START; }
    bool is_end() const noexcept { return kind == DENDREL_READER_END; }
    /* At an end tag: the element with its subtree, detached, as a tree of
     * its own; an empty tree at any other time. */
    tree take() const noexcept { return owner ? owner->take() : tree(); }
    /* At a start tag: reads past the element, building nothing of it. */
    void skip() const noexcept {
      if (owner) owner->skip();
    }
  };

  /* Each step reads the next event; the end is the end of the document or
   * an error. */
  struct walk {
    using pointer = reader *;
    using value_type = event;
    static constexpr bool nothrow = false;
    static event value(reader *r) noexcept { return r->current(); }
    static void advance(reader *&r) {
      if (!r) return;
#if DENDREL_HPP_EXCEPTIONS
      DendrelReaderEvent kind = r->next();
#else
      DendrelReaderEvent kind = r->next(r->error_);
#endif
      if (kind <= 0) r = nullptr;
    }
  };
  using iterator = detail::pointer_iterator<walk, std::input_iterator_tag>;

  reader() noexcept = default;
  reader(reader &&other) noexcept
      : r_(other.r_), flags_(other.flags_), kind_(other.kind_), error_(std::move(other.error_)) {
    other.r_ = nullptr;
  }
  reader &operator=(reader &&other) noexcept {
    if (this != &other) {
      dendrel_reader_free(r_);
      r_ = other.r_;
      flags_ = other.flags_;
      kind_ = other.kind_;
      error_ = std::move(other.error_);
      other.r_ = nullptr;
    }
    return *this;
  }
  reader(const reader &) = delete;
  reader &operator=(const reader &) = delete;
  ~reader() { dendrel_reader_free(r_); }

  /* A reader of the file at path, of the descriptor fd (never closed), or
   * of the bytes of data, which must stay unchanged while the reader
   * lives. A failure gives an empty reader and err. */
  static reader open(const std::string &path, error_info &err,
                     DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) noexcept {
    if (detail::has_nul(path)) {
      detail::invalid(err, "the file name holds a NUL byte");
      return reader();
    }
    GError *e = nullptr;
    DendrelReader *r = dendrel_reader_new_file(path.c_str(), flags, &e);
    return made(r, flags, e, err);
  }
  static reader from_fd(int fd, error_info &err, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) noexcept {
    GError *e = nullptr;
    DendrelReader *r = dendrel_reader_new_fd(fd, flags, &e);
    return made(r, flags, e, err);
  }
  static reader from_data(std::string_view data, error_info &err,
                          DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) noexcept {
    GError *e = nullptr;
    DendrelReader *r =
        dendrel_reader_new_data(data.empty() ? "" : data.data(), static_cast<gssize>(data.size()), flags, &e);
    return made(r, flags, e, err);
  }
#if DENDREL_HPP_EXCEPTIONS
  static reader open(const std::string &path, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) {
    error_info err;
    reader r = open(path, err, flags);
    if (err) detail::raise(err);
    return r;
  }
  static reader from_fd(int fd, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) {
    error_info err;
    reader r = from_fd(fd, err, flags);
    if (err) detail::raise(err);
    return r;
  }
  static reader from_data(std::string_view data, DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS) {
    error_info err;
    reader r = from_data(data, err, flags);
    if (err) detail::raise(err);
    return r;
  }
#endif

  explicit operator bool() const noexcept { return r_ != nullptr; }
  DendrelReader *c_reader() const noexcept { return r_; }

  /* Reports only the elements that path selects (dendrel_reader_set_filter());
   * before the first event only. */
  bool set_filter(std::string_view path, error_info &err) noexcept {
    if (detail::has_nul(path)) {
      detail::invalid(err, "the path expression holds a NUL byte");
      return false;
    }
    detail::c_string c(path);
    GError *e = nullptr;
    if (dendrel_reader_set_filter(r_, c.get(), &e)) return true;
    detail::take(e, err, {}, true);
    return false;
  }
#if DENDREL_HPP_EXCEPTIONS
  void set_filter(std::string_view path) {
    error_info err;
    if (!set_filter(path, err)) detail::raise(err);
  }
#endif

  /* Reads on to the next event: START, END, DONE or ERROR (with err). */
  DendrelReaderEvent next(error_info &err) noexcept {
    GError *e = nullptr;
    kind_ = dendrel_reader_next(r_, &e);
    if (e) {
      detail::take(e, err);
      if (&err != &error_) error_ = err;
    }
    return kind_;
  }
#if DENDREL_HPP_EXCEPTIONS
  DendrelReaderEvent next() {
    DendrelReaderEvent kind = next(error_);
    if (kind == DENDREL_READER_ERROR) detail::raise(error_);
    return kind;
  }
#endif
  event current() noexcept { return event{kind_, node(dendrel_reader_node(r_)), this}; }
  tree take() noexcept { return tree(dendrel_reader_take(r_), flags_); }
  void skip() noexcept { dendrel_reader_skip(r_); }
  /* The namespace declarations around the current element
   * (dendrel_reader_get_scope()), prefix, URI ... outermost first; empty
   * when there are none. Asked before take(). */
  std::vector<std::string> scope() const {
    std::vector<std::string> out;
    std::unique_ptr<char *, void (*)(char **)> pairs(dendrel_reader_get_scope(r_), g_strfreev);
    for (char **at = pairs.get(); at && *at; ++at) out.emplace_back(*at);
    return out;
  }
  /* Bytes read from the input so far, before any conversion: for progress. */
  guint64 bytes_read() const noexcept { return dendrel_reader_get_bytes_read(r_); }
  /* The error that ended reading; false while there is none. */
  const error_info &error() const noexcept { return error_; }

  iterator begin() {
    iterator first(r_ ? this : nullptr);
    return ++first;
  }
  iterator end() noexcept { return iterator(); }

 private:
  static reader made(DendrelReader *r, DendrelParseFlags flags, GError *e, error_info &err) noexcept {
    reader out;
    if (!r) {
      detail::take(e, err);
      return out;
    }
    out.r_ = r;
    out.flags_ = flags;
    return out;
  }

  DendrelReader *r_ = nullptr;
  DendrelParseFlags flags_ = DENDREL_PARSE_TEXT_RUNS;
  DendrelReaderEvent kind_ = DENDREL_READER_DONE;
  error_info error_;
};

}  // namespace cxx
}  // namespace dendrel

#if defined(__cpp_lib_ranges)
/* A range of nodes or attributes is a pointer into the tree: a view, whose
 * iterators outlive it. */
template <typename Value, typename Make>
inline constexpr bool std::ranges::enable_view<dendrel::list_range<Value, Make>> = true;
template <typename Value, typename Make>
inline constexpr bool std::ranges::enable_borrowed_range<dendrel::list_range<Value, Make>> = true;
#endif

#endif /* DENDREL_HPP */
