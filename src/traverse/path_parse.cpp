// Compiling path expressions: one pass over the expression's characters.
#include <cstring>

#include "common/strings.h"
#include "traverse/path_internal.h"
#include "traverse/xpath.h"

namespace dendrel::path {
namespace {

// The namespace separator of namespace-mode attribute names: a test
// [@{uri}local] stands for the stored name "uri*local".
constexpr char kAttributeSeparator = '*';

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The ASCII part of XML's name characters, and any byte of a multi-byte
// character: names are compared as bytes, so nothing more is asked of them.
bool is_name_start(char c) noexcept {
  // Plain char may be signed, and a byte from 0x80 up would then be negative and fail every
  // comparison here.
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte == ':' || byte >= 0x80;
}
// A digit, '-' or '.' continues a name but cannot start one, so "a-1" is a single name while "[1"
// begins a number.
bool is_name_char(char c) noexcept { return is_name_start(c) || is_digit(c) || c == '-' || c == '.'; }

// Resetting to the empty test leaves null pointers, so releasing the same test again does nothing.
void release_test(NameTest &test) noexcept {
  g_free(test.uri);
  g_free(test.name);
  test = NameTest{};
}

// Frees what the predicate owns but leaves attribute and value dangling; the caller must drop the
// predicate afterwards, as the pop() and clear() calls do.
void release_predicate(Predicate &predicate) noexcept {
  release_test(predicate.child);
  g_free(predicate.attribute);
  g_free(predicate.value);
}

void release_step(Step &step) noexcept {
  release_test(step.test);
  for (std::size_t i = 0; i < step.predicate_count; ++i) release_predicate(step.predicates[i]);
  g_free(step.predicates);
}

// Both owned pointers start null, so a predicate can be released at whatever point parsing stops.
Predicate empty_predicate(PredicateKind kind) noexcept {
  return Predicate{kind, NameTest{}, nullptr, nullptr, false, 0};
}

// Recursive descent over a single cursor, at_. Whatever has been parsed is owned by steps_,
// pending_ or pending_test_, so an error path can just return and leave the freeing to the
// destructor.
class Compiler {
 public:
  Compiler(const char *text, GError **error) noexcept : text_(text), error_(error) {}
  Compiler(const Compiler &) = delete;
  Compiler &operator=(const Compiler &) = delete;
  ~Compiler() {
    for (std::size_t i = 0; i < steps_.size(); ++i) release_step(steps_[i]);
    release_pending();
  }

  // Reads a leading separator, then alternates steps and separators until the terminator. At least
  // one step is required, so "", "/" and "a/" all fail. The members are moved into the result only
  // after the whole text has parsed.
  DendrelPath *run() noexcept {
    bool absolute = false;
    bool after_double = false;
    skip_space();
    if (peek() == '/') {
      absolute = true;
      after_double = peek(1) == '/';
      at_ += after_double ? 2 : 1;
    }
    for (;;) {
      skip_space();
      // The second argument picks the message for a missing step: it is false only for the first
      // step of a relative path.
      if (!step(after_double, absolute || !steps_.empty())) return nullptr;
      skip_space();
      if (peek() == '\0') break;
      if (peek() != '/') return fail("expected '/' or the end of the path");
      after_double = peek(1) == '/';
      at_ += after_double ? 2 : 1;
    }
    // Zeroed memory leaves fast false and program null in the returned path.
    auto *path = g_new0(DendrelPath, 1);
    path->absolute = absolute;
    path->step_count = steps_.size();
    path->steps = g_new(Step, steps_.size());
    // The copy is shallow, so the strings and predicate arrays now belong to path. Clearing steps_
    // keeps the destructor from freeing them as well.
    for (std::size_t i = 0; i < steps_.size(); ++i) path->steps[i] = steps_[i];
    steps_.clear();
    return path;
  }

 private:
  // Checks each byte on the way, so looking ahead never reads beyond the terminator.
  char peek(std::size_t ahead = 0) const noexcept {
    for (std::size_t i = 0; i < ahead; ++i)
      if (!text_[at_ + i]) return '\0';
    return text_[at_ + ahead];
  }
  void skip_space() noexcept {
    while (common::is_xml_space(text_[at_])) ++at_;
  }

  // Characters, not bytes, so that the position points where an editor's
  // column would; bytes that continue a UTF-8 sequence are not counted.
  std::size_t position(std::size_t offset) const noexcept {
    // Positions count from 1. In "é/[" the '[' is at byte offset 3, but the second byte of 'é' is
    // skipped, giving position 3.
    std::size_t characters = 1;
    for (std::size_t i = 0; i < offset; ++i)
      characters += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    return characters;
  }

  // Keeps the first error only, as a GError must not be set twice. The returned Result{} is false
  // or null, so callers can return the call directly. failed_ is set even when the caller passed
  // no error to fill.
  template <typename Result = DendrelPath *>
  Result fail_at(std::size_t offset, const char *description) noexcept {
    if (!failed_)
      g_set_error(error_, DENDREL_ERROR, DENDREL_ERROR_PATH, "%" G_GSIZE_FORMAT ": %s",
                  position(offset), description);
    failed_ = true;
    return Result{};
  }
  template <typename Result = DendrelPath *>
  Result fail(const char *description) noexcept {
    return fail_at<Result>(at_, description);
  }

  bool add_step(Axis axis) noexcept {
    steps_.push(Step{axis, NameTest{}, nullptr, 0, false});
    return true;
  }

  // One step; after_double tells that it follows '//', after_slash that a
  // separator came before it (for the message when none follows).
  bool step(bool after_double, bool after_slash) noexcept {
    char c = peek();
    // '.' and '..' have no name test or predicates, so they bypass the pending members.
    if (c == '.') {
      bool parent = peek(1) == '.';
      at_ += parent ? 2 : 1;
      skip_space();
      if (peek() == '[') return fail<bool>("a predicate follows a name test only, not '.' or '..'");
      // "//.." becomes two steps, descendant-or-self and then parent. "//." needs just the first,
      // which is why the return below adds no self step after a double slash.
      if (after_double) add_step(Axis::descendant_or_self);
      if (parent) return add_step(Axis::parent);
      return after_double || add_step(Axis::self);
    }
    if (c == '@')
      return fail<bool>("an attribute is no step of a path: test it in a predicate, as in [@name]");
    NameTest test;
    if (!name_test(test)) {
      // name_test() returns false both for a malformed test, already reported, and for no test at
      // all, which gets its message here.
      if (failed_) return false;
      if (c == '\0')
        return fail<bool>(after_double  ? "expected a step after '//'"
                          : after_slash ? "expected a step after '/'"
                                        : "expected a step");
      return fail<bool>("expected a step: a name, '*', '{', '.' or '..'");
    }
    // Ownership passes to the member at once, so the failures below do not leak the test's
    // strings.
    pending_test_ = test;
    skip_space();
    if (peek() == '(') return fail<bool>("a function is no step of a path: paths select elements");
    while (peek() == '[') {
      if (!predicate()) return false;
      skip_space();
    }
    bool positional = false;
    for (std::size_t i = 0; i < pending_.size(); ++i)
      positional = positional || pending_[i].kind == PredicateKind::position;
    // The step takes over the test's pointers; pending_test_ is emptied next so that they have one
    // owner.
    Step made{after_double ? Axis::descendant : Axis::child, pending_test_, nullptr,
              pending_.size(), positional};
    pending_test_ = NameTest{};
    // A step without predicates keeps a null array. Otherwise the predicates move in source order,
    // and clear() drops them without freeing their strings.
    if (!pending_.empty()) {
      made.predicates = g_new(Predicate, pending_.size());
      for (std::size_t i = 0; i < pending_.size(); ++i) made.predicates[i] = pending_[i];
      pending_.clear();
    }
    steps_.push(made);
    return true;
  }

  // A name, or null in *name for '*' when star is allowed. False, without
  // an error, when no name starts here.
  bool name(char **name, bool star) noexcept {
    if (star && peek() == '*') {
      ++at_;
      *name = nullptr;
      return true;
    }
    if (!is_name_start(peek())) return false;
    std::size_t start = at_;
    while (is_name_char(text_[at_])) ++at_;
    *name = g_strndup(text_ + start, at_ - start);
    return true;
  }

  // "{uri}" when one is here: false with an error for an unterminated one.
  bool braces(bool *present, char **uri) noexcept {
    *present = false;
    *uri = nullptr;
    if (peek() != '{') return true;
    const char *close = std::strchr(text_ + at_ + 1, '}');
    if (!close) return fail<bool>("unterminated '{': expected '}'");
    *present = true;
    std::size_t length = static_cast<std::size_t>(close - (text_ + at_ + 1));
    // An empty "{}" leaves *uri null with *present true, the pair that name_test() turns into
    // NamespaceTest::none.
    if (length) *uri = g_strndup(text_ + at_ + 1, length);
    // The 2 covers both braces: "{ab}" has length 2 and advances the cursor by 4.
    at_ += length + 2;
    return true;
  }

  // name, *, {uri}name, {uri}*, {}name, {}*. False when none starts here
  // (with an error when one started but is malformed).
  bool name_test(NameTest &test) noexcept {
    bool braced = false;
    char *uri = nullptr;
    if (!braces(&braced, &uri)) return false;
    char *local = nullptr;
    if (!name(&local, true)) {
      // The URI is still held only by this local, so it must be freed before failing.
      g_free(uri);
      return braced ? fail<bool>("expected a name or '*' after '}'") : false;
    }
    test.space = !braced ? NamespaceTest::any : uri ? NamespaceTest::uri : NamespaceTest::none;
    test.uri = uri;
    test.name = local;
    return true;
  }

  // There are no escapes: the value ends at the next quote of the same kind, so a value containing
  // one kind must be written in the other. An empty value is an allocated empty string, not null.
  bool literal(char **value) noexcept {
    skip_space();
    char quote = peek();
    if (quote != '\'' && quote != '"') return fail<bool>("expected a quoted value");
    const char *close = std::strchr(text_ + at_ + 1, quote);
    if (!close) return fail<bool>("unterminated quoted value");
    std::size_t length = static_cast<std::size_t>(close - (text_ + at_ + 1));
    *value = g_strndup(text_ + at_ + 1, length);
    at_ += length + 2;
    return true;
  }

  bool number(std::size_t *value) noexcept {
    std::size_t start = at_;
    if (!is_digit(peek())) return fail<bool>("expected a number");
    std::size_t n = 0;
    while (is_digit(text_[at_])) {
      auto digit = static_cast<std::size_t>(text_[at_] - '0');
      // Tests before multiplying, since n * 10 + digit would wrap around silently. The error
      // points to the number's first digit.
      if (n > (G_MAXSIZE - digit) / 10) return fail_at<bool>(start, "number too large");
      n = n * 10 + digit;
      ++at_;
    }
    *value = n;
    return true;
  }

  // [@name], [@name='v'], [@name!='v'] with the at sign already read.
  bool attribute_predicate() noexcept {
    bool braced = false;
    char *uri = nullptr;
    if (!braces(&braced, &uri)) return false;
    char *local = nullptr;
    if (!name(&local, false)) {
      g_free(uri);
      return fail<bool>("expected an attribute name");
    }
    Predicate made = empty_predicate(PredicateKind::has_attribute);
    // "[@{u}a]" is stored as "u*a". Without a URI, including for "[@{}a]", the local name is
    // stored as it is and its ownership moves to the predicate.
    if (uri) {
      made.attribute = g_strdup_printf("%s%c%s", uri, kAttributeSeparator, local);
      g_free(uri);
      g_free(local);
    } else {
      made.attribute = local;
    }
    // Pushed before the value is read, so that a failing literal() leaves the name owned by
    // pending_.
    pending_.push(made);
    skip_space();
    if (peek() == '=') {
      ++at_;
      pending_.back().kind = PredicateKind::attribute_is;
      return literal(&pending_.back().value);
    }
    if (peek() == '!' && peek(1) == '=') {
      at_ += 2;
      pending_.back().kind = PredicateKind::attribute_not;
      return literal(&pending_.back().value);
    }
    return true;
  }

  // last() with its name already read, then an optional "- n".
  bool last_predicate() noexcept {
    ++at_;  // '('
    skip_space();
    if (peek() != ')') return fail<bool>("expected ')'");
    ++at_;
    // offset stays 0 for a bare last(); "last()-2" stores 2 with no adjustment, unlike a plain
    // position.
    Predicate made = empty_predicate(PredicateKind::position);
    made.from_last = true;
    skip_space();
    if (peek() == '-') {
      ++at_;
      skip_space();
      if (!number(&made.offset)) return false;
    }
    pending_.push(made);
    return true;
  }

  // Chooses the kind by the first character after '[' and appends one predicate to pending_.
  // Spaces are allowed around the content, and the closing ']' is checked once for all kinds.
  bool predicate() noexcept {
    ++at_;  // '['
    skip_space();
    char c = peek();
    if (c == '@') {
      ++at_;
      if (!attribute_predicate()) return false;
    } else if (c == '.') {
      ++at_;
      skip_space();
      if (peek() != '=') return fail<bool>("expected '=' after '.'");
      ++at_;
      pending_.push(empty_predicate(PredicateKind::text_is));
      if (!literal(&pending_.back().value)) return false;
    } else if (is_digit(c)) {
      std::size_t start = at_;
      Predicate made = empty_predicate(PredicateKind::position);
      if (!number(&made.offset)) return false;
      if (made.offset == 0) return fail_at<bool>(start, "positions count from 1");
      // Stored from zero: "[3]" gives offset 2. The check above rules out 0, which would wrap
      // around here.
      --made.offset;
      pending_.push(made);
    } else {
      std::size_t start = at_;
      NameTest test;
      if (!name_test(test)) {
        return failed_ ? false : fail<bool>("expected a predicate: @name, a name, '.', a number or last()");
      }
      // A name may begin a child test or last(), so it is first taken as a child test, which also
      // gives its strings an owner.
      pending_.push(empty_predicate(PredicateKind::has_child));
      pending_.back().child = test;
      skip_space();
      if (peek() == '(') {
        // Only the bare name counts: "[last]" tests for a child called last, and "{u}last(" is
        // refused. The null check covers '*', which has no name to compare.
        bool is_last = test.space == NamespaceTest::any && test.name &&
                       std::strcmp(test.name, "last") == 0;
        if (!is_last) return fail_at<bool>(start, "unknown function: only last() is known");
        // The strings are freed before the pop, which only discards the entry; last_predicate()
        // then pushes the position in its place.
        release_predicate(pending_.back());
        pending_.pop();
        if (!last_predicate()) return false;
      } else if (peek() == '=') {
        ++at_;
        pending_.back().kind = PredicateKind::child_is;
        if (!literal(&pending_.back().value)) return false;
      }
    }
    skip_space();
    if (peek() != ']') return fail<bool>("expected ']'");
    ++at_;
    return true;
  }

  // Frees the name test and predicates of a step that was never finished. After a completed step
  // both are already empty.
  void release_pending() noexcept {
    for (std::size_t i = 0; i < pending_.size(); ++i) release_predicate(pending_[i]);
    pending_.clear();
    release_test(pending_test_);
  }

  // Borrowed: the expression must outlive the compiler, while the compiled path holds its own
  // copies.
  const char *text_;
  GError **error_;
  std::size_t at_ = 0;
  // Also tells a reported error from a test that simply did not start here.
  bool failed_ = false;
  Array<Step> steps_;
  Array<Predicate> pending_;  // the predicates of the step being read
  NameTest pending_test_;     // its name test
};

}  // namespace

// On failure the compiler's destructor frees the partial steps as it goes out of scope.
DendrelPath *compile(const char *expression, GError **error) noexcept {
  Compiler compiler(expression, error);
  return compiler.run();
}

bool has_prefixed_name(const DendrelPath &path) noexcept {
  auto colon = [](const char *name) { return name && std::strchr(name, ':'); };
  for (std::size_t i = 0; i < path.step_count; ++i) {
    const Step &step = path.steps[i];
    if (colon(step.test.name)) return true;
    for (std::size_t p = 0; p < step.predicate_count; ++p) {
      if (colon(step.predicates[p].child.name)) return true;
      if (const char *attribute = step.predicates[p].attribute) {
        const char *star = std::strrchr(attribute, kAttributeSeparator);
        if (colon(star ? star + 1 : attribute)) return true;
      }
    }
  }
  return false;
}

void release(DendrelPath *path) noexcept {
  if (!path) return;
  for (std::size_t i = 0; i < path->step_count; ++i) release_step(path->steps[i]);
  g_free(path->steps);
  // The program is released with delete, unlike the GLib memory around it; a null program is fine.
  delete path->program;
  g_free(path);
}

}  // namespace dendrel::path
