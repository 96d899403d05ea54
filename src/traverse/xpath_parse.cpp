// Compiling expressions of the full language: the characters cut into
// tokens by XPath's lexical rules, then a descent over the grammar whose
// nesting, and the depth of what it builds, are bounded.
#include <glib.h>

#include <cstring>
#include <utility>

#include "common/strings.h"
#include "traverse/xpath.h"

namespace dendrel::xpath {
namespace {

// A '*' gives one of two kinds: star when it multiplies, any_name when it is a name test. Likewise
// and, or, mod and div have their own kinds only where an operator can stand; elsewhere they are
// plain names. The lexer settles this, so the grammar never looks back.
enum class Tok : unsigned char {
  end, name, qname_star, braced, number, literal, variable,
  slash, slash2, pipe, plus, minus, eq, ne, lt, le, gt, ge, star, any_name,
  lparen, rparen, lbracket, rbracket, dot, dot2, at, comma, colons,
  and_, or_, mod, div,
};

// For a braced token, text holds the local name and uri the part between the braces; {uri}* sets
// braced_star and leaves text empty. The strings are copies, so a token does not depend on the
// expression's characters after lexing.
struct Token {
  Tok kind;
  std::size_t offset;  // byte offset of its first character
  std::string text;    // name: the whole name (prefix:local); literal: its content
  std::string uri;     // braced: the URI ({uri}name); qname_star: the prefix
  double value = 0;
  bool braced_star = false;
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// The ASCII part of XML's name characters, and any byte of a multi-byte
// character: names are compared as bytes, so nothing more is asked of them.
bool is_name_start(char c) noexcept {
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte >= 0x80;
}
// Since '-' and '.' continue a name, "a-b" is one name and a subtraction needs a space, as in "a
// -b". The ':' is left out, so that lex() can tell a prefix from an axis.
bool is_name_char(char c) noexcept {
  return is_name_start(c) || is_digit(c) || c == '-' || c == '.';
}

// One row ties a function's name to its code, its argument counts and its static result type. The
// parser relies on that type to refuse, say, a step after a string, and to see that a predicate is
// a number.
struct FunctionInfo {
  const char *name;
  Function function;
  unsigned char min, max;  // argument counts; max 255: any
  Type type;
};
// call() searches this by exact name. A row's counts are also what makes reading args[0] there
// valid: a function whose first argument is inspected unconditionally needs a min of at least 1.
const FunctionInfo kFunctions[] = {
    {"last", Function::last, 0, 0, Type::number},
    {"position", Function::position, 0, 0, Type::number},
    {"count", Function::count, 1, 1, Type::number},
    {"local-name", Function::local_name, 0, 1, Type::string},
    {"namespace-uri", Function::namespace_uri, 0, 1, Type::string},
    {"name", Function::name, 0, 1, Type::string},
    {"string", Function::string, 0, 1, Type::string},
    {"concat", Function::concat, 2, 255, Type::string},
    {"starts-with", Function::starts_with, 2, 2, Type::boolean},
    {"contains", Function::contains, 2, 2, Type::boolean},
    {"substring-before", Function::substring_before, 2, 2, Type::string},
    {"substring-after", Function::substring_after, 2, 2, Type::string},
    {"substring", Function::substring, 2, 3, Type::string},
    {"string-length", Function::string_length, 0, 1, Type::number},
    {"normalize-space", Function::normalize_space, 0, 1, Type::string},
    {"translate", Function::translate, 3, 3, Type::string},
    {"boolean", Function::boolean, 1, 1, Type::boolean},
    {"not", Function::not_, 1, 1, Type::boolean},
    {"true", Function::true_, 0, 0, Type::boolean},
    {"false", Function::false_, 0, 0, Type::boolean},
    {"lang", Function::lang, 1, 1, Type::boolean},
    {"number", Function::number, 0, 1, Type::number},
    {"sum", Function::sum, 1, 1, Type::number},
    {"floor", Function::floor, 1, 1, Type::number},
    {"ceiling", Function::ceiling, 1, 1, Type::number},
    {"round", Function::round, 1, 1, Type::number},
};

// step() looks an axis up here when a name is followed by '::'. The namespace axis has no row and
// gets a message of its own there.
const struct {
  const char *name;
  Axis axis;
} kAxes[] = {
    {"child", Axis::child},
    {"descendant", Axis::descendant},
    {"descendant-or-self", Axis::descendant_or_self},
    {"parent", Axis::parent},
    {"ancestor", Axis::ancestor},
    {"ancestor-or-self", Axis::ancestor_or_self},
    {"following-sibling", Axis::following_sibling},
    {"preceding-sibling", Axis::preceding_sibling},
    {"following", Axis::following},
    {"preceding", Axis::preceding},
    {"self", Axis::self},
    {"attribute", Axis::attribute},
};

// Serves one expression: run() fills tokens_ once through lex(), then the grammar methods move
// next_ forward over them and never back. The first failure sets failed_, and null or false
// travels up from there.
class Parser {
 public:
  Parser(const char *text, GError **error) noexcept : text_(text), error_(error) {}

  // Two kinds of failure are told apart by syntax_ok: it stays false when the text cannot be
  // parsed, and is already true when null is returned for an unbound prefix. On success the caller
  // owns the returned program.
  Program *run(const char *const *namespaces, bool *syntax_ok) {
    *syntax_ok = false;
    if (!lex()) return nullptr;
    auto program = std::make_unique<Program>();
    // Must be set before expr(), because node tests record their prefixes in the program while
    // parsing goes on.
    program_ = program.get();
    program->root = expr();
    if (failed_) return nullptr;
    // expr() stops at the first token it has no use for, so "a)" parses as "a" and is refused only
    // here.
    if (peek().kind != Tok::end) {
      fail_token("expected an operator or the end of the expression");
      return nullptr;
    }
    *syntax_ok = true;
    // Without a namespaces array the prefixes stay unresolved: bound is not set here, bindings
    // gets no entries and no prefix is refused.
    if (namespaces) {
      program->bound = true;
      for (const Prefix &prefix : program->prefixes) {
        Binding binding;
        bool found = false;
        // The array is flat, prefix then URI, and ends at the first null in either place. The
        // first pair with the prefix wins over later duplicates.
        for (const char *const *at = namespaces; at[0] && at[1]; at += 2)
          if (prefix.name == at[0]) {
            binding.uri = at[1];
            found = true;
            break;
          }
        // These two prefixes need no entry from the caller, but are looked at only after the
        // search, so a pair given for them takes precedence.
        if (!found && (prefix.name == "xml" || prefix.name == "xmlns")) {
          binding.kind = prefix.name == "xml" ? Binding::kXml : Binding::kPlain;
          binding.prefix = prefix.name;
          found = true;
        }
        if (!found) {
          std::string message = "unbound prefix '" + prefix.name + "'";
          // prefix.position is already a character position, worked out by add_prefix(), so this
          // calls fail_at() and not fail_offset(), which would convert it a second time.
          fail_at(prefix.position, message.c_str());
          return nullptr;
        }
        // One binding is added for each prefix, in the same order, so the index a node test holds
        // into prefixes fits bindings as well.
        program->bindings.push_back(std::move(binding));
      }
    }
    return program.release();
  }

 private:
  // ---- Positions and errors ----------------------------------------------

  // Characters, not bytes, so that the position points where an editor's
  // column would.
  std::size_t position(std::size_t offset) const noexcept {
    // Counts from 1 and skips UTF-8 continuation bytes, those of the form 10xxxxxx. In "é/$" the
    // '$' is at byte 3: of the bytes before it, two begin a character, so the position is 3.
    std::size_t characters = 1;
    for (std::size_t i = 0; i < offset; ++i)
      characters += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    return characters;
  }
  void fail_at(std::size_t position, const char *description) noexcept {
    // Only the first failure is reported. A GError that is already set must not be set again, and
    // the first message is the one nearest to the cause. The description goes through %s because
    // it may hold names from the expression, where a '%' must stay plain text.
    if (!failed_)
      g_set_error(error_, DENDREL_ERROR, DENDREL_ERROR_PATH, "%" G_GSIZE_FORMAT ": %s", position,
                  description);
    failed_ = true;
  }
  void fail_offset(std::size_t offset, const char *description) noexcept {
    fail_at(position(offset), description);
  }
  // Points at the next unread token, so a caller that wants an earlier place must save its offset
  // before reading on, as call() and union_expr() do.
  void fail_token(const char *description) noexcept { fail_offset(peek().offset, description); }

  // ---- Tokens ------------------------------------------------------------

  // Whether a '*' or a name here is an operator: XPath's rule, by the token
  // before it.
  bool operator_expected() const noexcept {
    // At the very start only an operand can stand. In "* * *" the first '*' is a name test by this
    // line, the second follows an operand and multiplies, and the third follows an operator and is
    // a name test again.
    if (tokens_.empty()) return false;
    // The kinds listed are those after which an operand must come. A new operator or opening token
    // has to be added here, or a name right after it would be taken for an operator and refused.
    switch (tokens_.back().kind) {
      case Tok::at: case Tok::colons: case Tok::lparen: case Tok::lbracket: case Tok::comma:
      case Tok::slash: case Tok::slash2: case Tok::pipe: case Tok::plus: case Tok::minus:
      case Tok::eq: case Tok::ne: case Tok::lt: case Tok::le: case Tok::gt: case Tok::ge:
      case Tok::star: case Tok::and_: case Tok::or_: case Tok::mod: case Tok::div:
        return false;
      default:
        return true;
    }
  }

  // Returns the index just past the name, or at itself if no name character is there. The
  // terminating NUL is no name character, so the scan ends within the text.
  std::size_t name_end(std::size_t at) const noexcept {
    while (is_name_char(text_[at])) ++at;
    return at;
  }

  // Turns the whole text into tokens_ before any grammar runs. The text must end in a NUL. On
  // success the last token is the only one of kind end, which peek() counts on; on failure the
  // error is already set.
  bool lex() {
    std::size_t at = 0;
    for (;;) {
      while (common::is_xml_space(text_[at])) ++at;
      // The offset is taken after the spaces, so messages point at the token itself. For trailing
      // spaces it is the end of the text.
      Token token{Tok::end, at, {}, {}, 0, false};
      char c = text_[at];
      if (!c) {
        tokens_.push_back(std::move(token));
        return true;
      }
      // Reading one character ahead stays within the text, because c is not the terminating NUL
      // here.
      char next = text_[at + 1];
      if (c == '"' || c == '\'') {
        // A literal runs to the next quote of the same kind and has no escapes; the other kind of
        // quote is ordinary content, as in "it's".
        const char *close = std::strchr(text_ + at + 1, c);
        if (!close) {
          fail_offset(at, "unterminated quoted value");
          return false;
        }
        token.kind = Tok::literal;
        token.text.assign(text_ + at + 1, close);
        at = static_cast<std::size_t>(close - text_) + 1;
      } else if (is_digit(c) || (c == '.' && is_digit(next))) {
        // Takes "1", "1.", "1.5" and ".5". For ".5" the first loop takes nothing and the part
        // after the point does the work; a '.' without a digit after it was not let in here and
        // becomes a step.
        std::size_t start = at;
        while (is_digit(text_[at])) ++at;
        if (text_[at] == '.') {
          ++at;
          while (is_digit(text_[at])) ++at;
        }
        token.kind = Tok::number;
        // Only the characters accepted above are copied and converted. Given the rest of the text,
        // strtod would also read forms such as "1e5", which XPath numbers do not have. The g_ascii
        // variant keeps '.' as the decimal point in every locale.
        token.value = g_ascii_strtod(std::string(text_ + start, text_ + at).c_str(), nullptr);
      } else if (c == '{') {
        // {uri}name, {uri}*, {}name: the library's own name tests.
        const char *close = std::strchr(text_ + at + 1, '}');
        if (!close) {
          fail_offset(at, "unterminated '{': expected '}'");
          return false;
        }
        token.kind = Tok::braced;
        token.uri.assign(text_ + at + 1, close);
        // Moves past the '}' before the checks, so the name or '*' must follow at once, without a
        // space, and the error points at what stands there instead.
        at = static_cast<std::size_t>(close - text_) + 1;
        if (text_[at] == '*') {
          token.braced_star = true;
          ++at;
        } else if (is_name_start(text_[at])) {
          std::size_t end = name_end(at);
          token.text.assign(text_ + at, text_ + end);
          at = end;
        } else {
          fail_offset(at, "expected a name or '*' after '}'");
          return false;
        }
      } else if (c == '$') {
        fail_offset(at, "variables are not supported");
        return false;
      } else if (is_name_start(c)) {
        std::size_t end = name_end(at);
        std::string name(text_ + at, text_ + end);
        // After an operand a name can only be an operator, and the whole name is compared: "a div
        // b" passes, while "a div-b" reads the name "div-b" and fails.
        if (operator_expected()) {
          token.kind = name == "and" ? Tok::and_ : name == "or" ? Tok::or_
                       : name == "mod" ? Tok::mod : name == "div" ? Tok::div : Tok::end;
          if (token.kind == Tok::end) {
            fail_offset(at, "expected an operator or the end of the expression");
            return false;
          }
          at = end;
        } else if (text_[end] == ':' && text_[end + 1] == '*') {
          // The prefix goes into uri, where node_test() looks for it; text stays empty.
          token.kind = Tok::qname_star;
          token.uri = name;
          at = end + 2;
        } else if (text_[end] == ':' && is_name_start(text_[end + 1])) {
          std::size_t local_end = name_end(end + 1);
          // Prefix and local name stay together in text, with exactly one ':' between them, and
          // node_test() splits them later. No space is allowed on either side of the ':'.
          token.kind = Tok::name;
          token.text.assign(text_ + at, text_ + local_end);
          at = local_end;
        } else {
          // An axis name ends up here too: in "child::a" the ':' after "child" is followed by
          // another ':', which is neither '*' nor the start of a name, so "child" stands alone and
          // '::' becomes the next token.
          token.kind = Tok::name;
          token.text = std::move(name);
          at = end;
        }
      } else {
        std::size_t width = 1;
        switch (c) {
          case '/': token.kind = next == '/' ? Tok::slash2 : Tok::slash; width = next == '/' ? 2 : 1; break;
          case '|': token.kind = Tok::pipe; break;
          case '+': token.kind = Tok::plus; break;
          case '-': token.kind = Tok::minus; break;
          case '=': token.kind = Tok::eq; break;
          case '!':
            if (next != '=') {
              fail_offset(at, "expected '=' after '!'");
              return false;
            }
            token.kind = Tok::ne;
            width = 2;
            break;
          case '<': token.kind = next == '=' ? Tok::le : Tok::lt; width = next == '=' ? 2 : 1; break;
          case '>': token.kind = next == '=' ? Tok::ge : Tok::gt; width = next == '=' ? 2 : 1; break;
          case '*': token.kind = operator_expected() ? Tok::star : Tok::any_name; break;
          case '(': token.kind = Tok::lparen; break;
          case ')': token.kind = Tok::rparen; break;
          case '[': token.kind = Tok::lbracket; break;
          case ']': token.kind = Tok::rbracket; break;
          case '.': token.kind = next == '.' ? Tok::dot2 : Tok::dot; width = next == '.' ? 2 : 1; break;
          case '@': token.kind = Tok::at; break;
          case ',': token.kind = Tok::comma; break;
          case ':':
            // A ':' inside a prefixed name was consumed along with the name, so one that arrives
            // here must open '::'.
            if (next != ':') {
              fail_offset(at, "unexpected ':'");
              return false;
            }
            token.kind = Tok::colons;
            width = 2;
            break;
          default:
            fail_offset(at, "unexpected character");
            return false;
        }
        at += width;
      }
      tokens_.push_back(std::move(token));
    }
  }

  const Token &peek(std::size_t ahead = 0) const noexcept {
    // Looking past the last token gives the end token again, so callers may look ahead without
    // checking. tokens_ no longer changes once lex() is done, so the reference returned stays
    // valid while next_ advances.
    std::size_t at = next_ + ahead;
    return tokens_[at < tokens_.size() ? at : tokens_.size() - 1];
  }
  bool accept(Tok kind) noexcept {
    if (peek().kind != kind) return false;
    ++next_;
    return true;
  }
  // Unlike accept(), this reports a mismatch, so it is for tokens the grammar requires and not for
  // testing alternatives.
  bool expect(Tok kind, const char *description) noexcept {
    if (accept(kind)) return true;
    fail_token(description);
    return false;
  }

  // ---- Building ----------------------------------------------------------

  // Refuses what nests deeper than the evaluator may recurse.
  bool deep(std::size_t depth) noexcept {
    // Used for two measures: how deep the parser has descended, through depth_, and how high a
    // finished tree is, through grow(). A depth of exactly kMaxDepth is still allowed.
    if (depth <= kMaxDepth) return false;
    fail_token("expression nested too deeply");
    return true;
  }

  // Sets made's height from its parts; false, failed, past the bound.
  bool grow(Expr &made) noexcept {
    // Call this once all parts are attached, since it reads their stored heights and does not
    // descend further. A node is one higher than its highest part: parts of heights 1 and 3 give
    // 4.
    std::size_t below = 0;
    auto see = [&below](const ExprPtr &part) {
      if (part && part->height > below) below = part->height;
    };
    for (const ExprPtr &part : made.args) see(part);
    see(made.filter);
    for (const ExprPtr &part : made.predicates) see(part);
    for (const Step &step : made.steps)
      for (const ExprPtr &part : step.predicates) see(part);
    made.height = below + 1;
    return !deep(made.height);
  }

  ExprPtr make(Kind kind, Type type) {
    auto expr = std::make_unique<Expr>();
    expr->kind = kind;
    expr->type = type;
    return expr;
  }

  // Takes both operands, which must not be null, and returns null if the result grows too high.
  ExprPtr binary(Op op, ExprPtr left, ExprPtr right) {
    // Depends on the order of Op: everything up to ge, the logical operators and comparisons,
    // gives a boolean, and what comes after gives a number.
    Type type = op <= Op::ge ? Type::boolean : Type::number;
    ExprPtr made = make(Kind::binary, type);
    made->op = op;
    // Read before the operands are moved away below. The flag climbs from any operand, so an outer
    // expression knows that position() or last() is used somewhere inside.
    made->positional = left->positional || right->positional;
    made->args.push_back(std::move(left));
    made->args.push_back(std::move(right));
    if (!grow(*made)) return nullptr;
    // Marks a comparison of a countable count() with a number: counted becomes 0 for "count(a) >
    // 5" and 1 for "5 < count(a)". The number must be written plainly, as "-5" is a negate node.
    // Reading the argument of count() is valid because call() has checked how many there are.
    if (op >= Op::eq && op <= Op::ge)
      for (int side = 0; side < 2; ++side)
        if (is_call(*made->args[side], Function::count) && made->args[side]->args[0]->countable &&
            made->args[1 - side]->kind == Kind::number)
          made->counted = static_cast<signed char>(side);
    return made;
  }

  static bool is_call(const Expr &expr, Function function) noexcept {
    return expr.kind == Kind::call && expr.function == function;
  }

  // '.': the context node itself.
  static bool is_context(const Expr &expr) noexcept {
    // Also holds for "self::node()", which builds the same step.
    if (expr.kind != Kind::path || expr.filter || expr.absolute || expr.steps.size() != 1)
      return false;
    const Step &step = expr.steps[0];
    return step.axis == Axis::self && step.test.kind == TestKind::node && step.predicates.empty();
  }

  // Whether the nodes of path, taken step by step from one context node,
  // are each reached once: the first step may take any axis (one node's
  // axis holds each node once), later ones only axes that keep apart what
  // the steps before them kept apart, and a descendant axis only over nodes
  // none of which lies below another.
  static bool countable(const Expr &path) noexcept {
    if (path.filter || path.steps.empty() || path.steps.size() > kMaxCountedSteps) return false;
    // In "a//b" the steps are child, descendant-or-self, child: the second clears the flag, the
    // third does not need it, so the path is countable. "//a//b" meets a second descendant-or-self
    // with the flag cleared and is refused.
    bool apart = true;  // no node reached so far lies below another
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
      const Step &step = path.steps[i];
      // A positional predicate depends on the group of nodes a step yields from one parent step,
      // so such a path is refused; other predicates only drop nodes and cannot bring in
      // duplicates.
      for (const ExprPtr &predicate : step.predicates)
        if (predicate->positional) return false;
      switch (step.axis) {
        case Axis::child:
        case Axis::attribute:
        case Axis::self:
          break;
        case Axis::descendant:
        case Axis::descendant_or_self:
          if (!apart) return false;
          apart = false;
          break;
        case Axis::parent:
        case Axis::following_sibling:
        case Axis::preceding_sibling:
          // From one node these are distinct and none lies below another, so apart stays true.
          // From several nodes they repeat: two siblings share a parent, so "a/.." is refused.
          if (i > 0) return false;
          break;
        default:  // the ancestors, following and preceding
          // Several nodes can share ancestors or followers, hence first step only. Even from one
          // node the results may lie inside one another, so no descendant axis may come after.
          if (i > 0) return false;
          apart = false;
      }
    }
    return true;
  }

  // ---- Grammar -----------------------------------------------------------

  // Each rule of the grammar below returns null once failed_ is set.
  ExprPtr expr() {
    // A failure leaves depth_ raised, which does no harm because it ends the parse. Parentheses
    // cost one level here; a predicate or an argument costs two, since its caller raises depth_ as
    // well.
    if (deep(++depth_)) return nullptr;
    ExprPtr made = or_expr();
    --depth_;
    return made;
  }

  // Parses one level of left-associative operators: next reads an operand of the tighter level,
  // op_of picks this level's operators. "1 - 2 - 3" first joins 1 and 2, then that result with 3.
  // Being a loop, a long chain does not deepen the parser's recursion, but it does raise the tree,
  // which binary() bounds.
  template <typename Next>
  ExprPtr chain(Next next, Op (*op_of)(Tok), std::size_t *height) {
    std::size_t left_height = 0;
    ExprPtr left = next(&left_height);
    if (!left) return nullptr;
    for (;;) {
      Op op = op_of(peek().kind);
      if (op == kNoOp) break;
      ++next_;
      std::size_t right_height = 0;
      ExprPtr right = next(&right_height);
      if (!right) return nullptr;
      left_height = std::max(left_height, right_height) + 1;
      left = binary(op, std::move(left), std::move(right));
      if (!left) return nullptr;
    }
    *height = left_height;
    return left;
  }

  // Tells chain() that the token belongs to another level, so it is left unread for the caller. It
  // must never reach binary().
  static constexpr Op kNoOp = static_cast<Op>(255);
  static Op or_op(Tok kind) { return kind == Tok::or_ ? Op::or_ : kNoOp; }
  static Op and_op(Tok kind) { return kind == Tok::and_ ? Op::and_ : kNoOp; }
  static Op equality_op(Tok kind) {
    return kind == Tok::eq ? Op::eq : kind == Tok::ne ? Op::ne : kNoOp;
  }
  static Op relational_op(Tok kind) {
    switch (kind) {
      case Tok::lt: return Op::lt;
      case Tok::le: return Op::le;
      case Tok::gt: return Op::gt;
      case Tok::ge: return Op::ge;
      default: return kNoOp;
    }
  }
  static Op additive_op(Tok kind) {
    return kind == Tok::plus ? Op::add : kind == Tok::minus ? Op::sub : kNoOp;
  }
  // A star here is surely a multiplication, as the lexer gives a wildcard the kind any_name.
  static Op multiplicative_op(Tok kind) {
    return kind == Tok::star ? Op::mul : kind == Tok::div ? Op::div
           : kind == Tok::mod ? Op::mod : kNoOp;
  }

  // The calls from here down to unary_expr() set the precedence, loosest first. In "1 + 2 * 3" the
  // additive level asks the multiplicative one for its right operand and gets 2 * 3 whole, so the
  // sum is built around it.
  ExprPtr or_expr() {
    std::size_t height = 0;
    return chain([this](std::size_t *h) { return and_expr(h); }, or_op, &height);
  }
  ExprPtr and_expr(std::size_t *height) {
    return chain([this](std::size_t *h) { return equality_expr(h); }, and_op, height);
  }
  ExprPtr equality_expr(std::size_t *height) {
    return chain([this](std::size_t *h) { return relational_expr(h); }, equality_op, height);
  }
  ExprPtr relational_expr(std::size_t *height) {
    return chain([this](std::size_t *h) { return additive_expr(h); }, relational_op, height);
  }
  ExprPtr additive_expr(std::size_t *height) {
    return chain([this](std::size_t *h) { return multiplicative_expr(h); }, additive_op, height);
  }
  ExprPtr multiplicative_expr(std::size_t *height) {
    return chain([this](std::size_t *h) { return unary_expr(h); }, multiplicative_op, height);
  }

  ExprPtr unary_expr(std::size_t *height) {
    // Counted in a loop, so a long run of minus signs does not recurse; grow() then bounds the
    // nodes built from it. The operand is a whole union, so "-a|b" negates the union.
    std::size_t negations = 0;
    while (accept(Tok::minus)) ++negations;
    ExprPtr made = union_expr(height);
    if (!made) return nullptr;
    for (std::size_t i = 0; i < negations; ++i) {
      ExprPtr negated = make(Kind::negate, Type::number);
      negated->positional = made->positional;
      negated->args.push_back(std::move(made));
      made = std::move(negated);
      if (!grow(*made)) return nullptr;
    }
    *height += negations;
    return made;
  }

  ExprPtr union_expr(std::size_t *height) {
    // Kept so that a wrong operand is reported at its own start and not at the token after it.
    std::size_t at = peek().offset;
    ExprPtr left = path_expr();
    if (!left) return nullptr;
    std::size_t left_height = 1;
    while (peek().kind == Tok::pipe) {
      // Checked only once a '|' follows, because a lone operand of any type passes through this
      // level. After the first round left is itself a union and passes.
      if (left->type != Type::node_set) {
        fail_offset(at, "'|' joins node-sets only");
        return nullptr;
      }
      ++next_;
      at = peek().offset;
      ExprPtr right = path_expr();
      if (!right) return nullptr;
      if (right->type != Type::node_set) {
        fail_offset(at, "'|' joins node-sets only");
        return nullptr;
      }
      ++left_height;
      ExprPtr joined = make(Kind::union_, Type::node_set);
      joined->positional = left->positional || right->positional;
      joined->args.push_back(std::move(left));
      joined->args.push_back(std::move(right));
      left = std::move(joined);
      if (!grow(*left)) return nullptr;
    }
    *height = left_height + 1;
    return left;
  }

  bool starts_step(const Token &token) const noexcept {
    switch (token.kind) {
      case Tok::name: case Tok::qname_star: case Tok::braced: case Tok::any_name: case Tok::dot:
      case Tok::dot2: case Tok::at:
        return true;
      default:
        return false;
    }
  }

  // A name followed by '(' that is no node type is a function call.
  bool is_node_type(const std::string &name) const noexcept {
    return name == "node" || name == "text" || name == "comment" ||
           name == "processing-instruction";
  }

  ExprPtr path_expr() {
    // Two tokens are enough to choose: a value, a call or '(' starts a filter, anything else must
    // be a path. first stays usable below even after next_ has moved.
    const Token &first = peek();
    bool function = first.kind == Tok::name && peek(1).kind == Tok::lparen &&
                    !is_node_type(first.text);
    bool primary = function || first.kind == Tok::lparen || first.kind == Tok::literal ||
                   first.kind == Tok::number;
    ExprPtr path = make(Kind::path, Type::node_set);
    if (primary) {
      ExprPtr filter = primary_expr();
      if (!filter) return nullptr;
      bool has_predicates = peek().kind == Tok::lbracket;
      bool has_steps = peek().kind == Tok::slash || peek().kind == Tok::slash2;
      // With nothing after it, the value is returned as it is and the empty path is dropped, so
      // "1" stays a plain number node.
      if (!has_predicates && !has_steps) return filter;
      if (filter->type != Type::node_set) {
        fail_token("predicates and steps follow node-sets only");
        return nullptr;
      }
      path->positional = filter->positional;
      path->filter = std::move(filter);
      // These predicates belong to the whole filter: "(a/b)[1]" stores its predicate here, while
      // in "a/b[1]" it is stored in the step for b.
      if (!predicates(path->predicates)) return nullptr;
      if (!relative_steps(*path)) return nullptr;
      if (!grow(*path)) return nullptr;
      return path;
    }
    if (first.kind == Tok::slash || first.kind == Tok::slash2) {
      path->absolute = true;
      if (first.kind == Tok::slash) {
        ++next_;
        // A '/' may stand alone, as in "/ | a"; the path is then absolute with no steps. After
        // '//' a step is required.
        if (!starts_step(peek())) return path;  // "/": the document itself
      } else {
        ++next_;
        add_descendant_or_self(*path);
        if (!starts_step(peek())) {
          fail_token("expected a step after '//'");
          return nullptr;
        }
      }
    } else if (!starts_step(first)) {
      fail_token(first.kind == Tok::end ? "expected an expression"
                                        : "expected a step, a value or '('");
      return nullptr;
    }
    if (!step(*path)) return nullptr;
    if (!relative_steps(*path)) return nullptr;
    if (!grow(*path)) return nullptr;
    // Set only for paths without a filter, once every step and predicate is in place.
    path->countable = countable(*path);
    return path;
  }

  void add_descendant_or_self(Expr &path) {
    // Only the axis is set; the node test keeps Step's default. This counts as a step of its own,
    // so "a//b" has three steps against kMaxCountedSteps.
    Step step;
    step.axis = Axis::descendant_or_self;
    path.steps.push_back(std::move(step));
  }

  // Steps after the first: ("/" | "//") step, as many as follow.
  bool relative_steps(Expr &path) {
    for (;;) {
      if (accept(Tok::slash)) {
        if (!starts_step(peek())) {
          fail_token("expected a step after '/'");
          return false;
        }
      } else if (accept(Tok::slash2)) {
        add_descendant_or_self(path);
        if (!starts_step(peek())) {
          fail_token("expected a step after '//'");
          return false;
        }
      } else {
        return true;
      }
      if (!step(path)) return false;
    }
  }

  bool predicates(std::vector<ExprPtr> &out) {
    while (accept(Tok::lbracket)) {
      if (deep(++depth_)) return false;
      ExprPtr predicate = expr();
      --depth_;
      if (!predicate) return false;
      if (!expect(Tok::rbracket, "expected ']'")) return false;
      // A number is a position; position() and last() ask for the group.
      if (predicate->type == Type::number) predicate->positional = true;
      // Runs on the finished predicate, since the shortcut points into its parts. Moving the
      // owning pointer into out leaves the expression where it is, so those pointers stay valid.
      find_shortcut(*predicate);
      out.push_back(std::move(predicate));
    }
    return true;
  }

  // A path of one attribute step by name, without predicates.
  static const NodeTest *attribute_only(const Expr &expr) noexcept {
    if (expr.kind != Kind::path || expr.filter || expr.absolute || expr.steps.size() != 1)
      return nullptr;
    const Step &step = expr.steps[0];
    if (step.axis != Axis::attribute || !step.predicates.empty()) return nullptr;
    // Wildcards such as "@*" are accepted as well. The returned test lies inside expr, so it is
    // valid only while expr lives and its steps are left alone.
    if (step.test.kind == TestKind::node || step.test.kind == TestKind::text) return nullptr;
    return &step.test;
  }

  static void find_shortcut(Expr &predicate) noexcept {
    if (const NodeTest *test = attribute_only(predicate)) {
      predicate.shortcut = Expr::kHasAttribute;
      predicate.attribute_test = test;
      return;
    }
    // Depends on the comparisons standing together in Op, from eq to ge.
    if (predicate.kind != Kind::binary || predicate.op < Op::eq || predicate.op > Op::ge) return;
    for (int side = 0; side < 2; ++side) {
      const Expr &position = *predicate.args[side], &other = *predicate.args[1 - side];
      if (!is_call(position, Function::position) || other.kind != Kind::number) continue;
      predicate.shortcut = Expr::kPosition;
      // The operator is stored as if position() stood on the left: "[3 > position()]" becomes
      // position less than 3.
      predicate.position_op = side == 0 ? predicate.op : mirrored(predicate.op);
      predicate.value = other.value;
      return;
    }
    // Equality reads the same from both sides, so no mirroring is needed for "['x' = @a]". Only a
    // quoted literal qualifies, because comparing with a number would be numeric.
    if (predicate.op != Op::eq && predicate.op != Op::ne) return;
    for (int side = 0; side < 2; ++side) {
      const NodeTest *test = attribute_only(*predicate.args[side]);
      const Expr &other = *predicate.args[1 - side];
      if (!test || other.kind != Kind::literal) continue;
      predicate.shortcut = predicate.op == Op::eq ? Expr::kAttributeIs : Expr::kAttributeNot;
      predicate.attribute_test = test;
      predicate.literal = &other.text;
      return;
    }
  }

  bool step(Expr &path) {
    Step made;
    if (accept(Tok::dot)) {
      made.axis = Axis::self;
      if (peek().kind == Tok::lbracket) {
        fail_token("a predicate follows a name test only, not '.' or '..'");
        return false;
      }
      path.steps.push_back(std::move(made));
      return true;
    }
    if (accept(Tok::dot2)) {
      made.axis = Axis::parent;
      if (peek().kind == Tok::lbracket) {
        fail_token("a predicate follows a name test only, not '.' or '..'");
        return false;
      }
      path.steps.push_back(std::move(made));
      return true;
    }
    if (accept(Tok::at)) {
      made.axis = Axis::attribute;
    } else if (peek().kind == Tok::name && peek(1).kind == Tok::colons) {
      const Token &axis = peek();
      bool found = false;
      for (const auto &known : kAxes)
        if (axis.text == known.name) {
          made.axis = known.axis;
          found = true;
        }
      if (!found) {
        fail_token(axis.text == "namespace" ? "the namespace axis is not supported"
                                            : "unknown axis");
        return false;
      }
      // Skips the axis name and the '::', leaving the node test as the next token.
      next_ += 2;
    }
    if (!node_test(made)) return false;
    if (!predicates(made.predicates)) return false;
    // Added only when its test and predicates are complete; a failed step never enters the path.
    path.steps.push_back(std::move(made));
    return true;
  }

  // Returns the index of the prefix, adding it on first use and keeping that first position for
  // messages. "p:a/q:b/p:c" gives the indexes 0, 1 and 0. Entries must keep their order, since
  // node tests hold these indexes.
  std::size_t add_prefix(const std::string &name, std::size_t offset) {
    for (std::size_t i = 0; i < program_->prefixes.size(); ++i)
      if (program_->prefixes[i].name == name) return i;
    program_->prefixes.push_back(Prefix{name, position(offset)});
    return program_->prefixes.size() - 1;
  }

  bool node_test(Step &step) {
    const Token &token = peek();
    NodeTest &test = step.test;
    switch (token.kind) {
      case Tok::any_name:
        test.kind = TestKind::any;
        ++next_;
        return true;
      case Tok::braced:
        test.kind = token.uri.empty() ? TestKind::none : TestKind::uri;
        test.uri = token.uri;
        test.star = token.braced_star;
        test.local = token.text;
        ++next_;
        return true;
      case Tok::qname_star:
        test.kind = TestKind::prefixed;
        test.star = true;
        test.prefix = add_prefix(token.uri, token.offset);
        ++next_;
        return true;
      case Tok::name: {
        // Without the '(' a word like "text" is an ordinary element name, so both tokens are
        // checked before they are skipped.
        if (peek(1).kind == Tok::lparen && is_node_type(token.text)) {
          std::string type = token.text;
          next_ += 2;
          // The target in quotes is accepted but not stored; with or without it the test gets the
          // same kind, which comment() shares.
          if (type == "processing-instruction" && peek().kind == Tok::literal) ++next_;
          if (!expect(Tok::rparen, "expected ')'")) return false;
          test.kind = type == "node" ? TestKind::node : type == "text" ? TestKind::text
                                                                        : TestKind::nothing;
          return true;
        }
        std::size_t colon = token.text.find(':');
        // A name without a prefix never enters prefixes, so it cannot fail as unbound. For "p:a"
        // the colon is at 1, giving the prefix "p" and the local name "a".
        if (colon == std::string::npos) {
          test.kind = TestKind::name;
          test.local = token.text;
        } else {
          test.kind = TestKind::prefixed;
          test.local = token.text.substr(colon + 1);
          test.prefix = add_prefix(token.text.substr(0, colon), token.offset);
        }
        ++next_;
        return true;
      }
      default:
        fail_token(step.axis == Axis::attribute ? "expected an attribute name"
                                                : "expected a name test");
        return false;
    }
  }

  ExprPtr primary_expr() {
    const Token &token = peek();
    if (token.kind == Tok::number) {
      ExprPtr made = make(Kind::number, Type::number);
      made->value = token.value;
      ++next_;
      return made;
    }
    if (token.kind == Tok::literal) {
      ExprPtr made = make(Kind::literal, Type::string);
      made->text = token.text;
      ++next_;
      return made;
    }
    if (accept(Tok::lparen)) {
      // Parentheses leave no node behind: the inner expression is returned itself, with its type
      // and flags.
      ExprPtr inner = expr();
      if (!inner) return nullptr;
      if (!expect(Tok::rparen, "expected ')'")) return nullptr;
      return inner;
    }
    // path_expr() comes here only for a number, a literal, '(' or a name followed by '(', so what
    // remains is a call.
    return call();
  }

  ExprPtr call() {
    const Token &token = peek();
    // Errors found after the arguments are read still point at the function's name.
    std::size_t start = token.offset;
    const FunctionInfo *known = nullptr;
    for (const auto &function : kFunctions)
      if (token.text == function.name) known = &function;
    if (!known) {
      std::string message = "unknown function '" + token.text + "'";
      fail_offset(start, message.c_str());
      return nullptr;
    }
    next_ += 2;  // the name and '('
    ExprPtr made = make(Kind::call, known->type);
    made->function = known->function;
    made->positional = known->function == Function::last || known->function == Function::position;
    if (!accept(Tok::rparen)) {
      for (;;) {
        if (deep(++depth_)) return nullptr;
        ExprPtr argument = expr();
        --depth_;
        if (!argument) return nullptr;
        // Passed up so that "not(position() = 1)" counts as positional too, although not() by
        // itself does not.
        made->positional = made->positional || argument->positional;
        made->args.push_back(std::move(argument));
        if (accept(Tok::rparen)) break;
        if (!expect(Tok::comma, "expected ',' or ')'")) return nullptr;
      }
    }
    if (!grow(*made)) return nullptr;
    std::size_t count = made->args.size();
    // Must come before the checks below, which read args[0] and args[1]: "count()" would otherwise
    // read from an empty list. As it follows the arguments, a syntax error inside them is reported
    // first.
    if (count < known->min || (known->max != 255 && count > known->max)) {
      std::string message = std::string("wrong number of arguments for ") + known->name + "()";
      fail_offset(start, message.c_str());
      return nullptr;
    }
    // The three name functions may also be called without an argument, so they are checked only
    // when one is given.
    bool wants_nodes = known->function == Function::count || known->function == Function::sum ||
                       ((known->function == Function::local_name ||
                         known->function == Function::namespace_uri ||
                         known->function == Function::name) &&
                        count == 1);
    if (wants_nodes && made->args[0]->type != Type::node_set) {
      std::string message = std::string(known->name) + "() takes a node-set";
      fail_offset(start, message.c_str());
      return nullptr;
    }
    // Functions of the context node without arguments read the context,
    // not its position: only last() and position() do.
    if ((known->function == Function::contains || known->function == Function::starts_with) &&
        is_context(*made->args[0]) && made->args[1]->kind == Kind::literal)
      made->on_context_text = true;
    return made;
  }

  // Borrowed from the caller and read until run() returns, also for working out error positions.
  const char *text_;
  GError **error_;
  bool failed_ = false;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  // How many nested expressions, predicates and arguments are open now, unlike Expr's height,
  // which measures what has been built.
  std::size_t depth_ = 0;
  // Borrowed from the owner in run(), and valid only during that call.
  Program *program_ = nullptr;
};

}  // namespace

// The caller owns the result. error may be null, as g_set_error() allows, but syntax_ok is written
// in every case and must not be. Being noexcept, an allocation failure that throws ends the
// process instead of reaching the caller.
Program *compile(const char *expression, const char *const *namespaces, GError **error,
                 bool *syntax_ok) noexcept {
  Parser parser(expression, error);
  return parser.run(namespaces, syntax_ok);
}

}  // namespace dendrel::xpath
