// The translation of expat's verdicts into the DENDREL_ERROR domain.
#include "read/errors.h"

#include "read/encoding_check.h"

namespace dendrel::read {
namespace {

// Codes that speak of the parser's own state or use, never of a document.
bool is_parser_fault(XML_Error code) noexcept {
  switch (code) {
    case XML_ERROR_UNEXPECTED_STATE:
    case XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING:
    case XML_ERROR_SUSPENDED:
    case XML_ERROR_NOT_SUSPENDED:
    case XML_ERROR_ABORTED:
    case XML_ERROR_FINISHED:
    case XML_ERROR_SUSPEND_PE:
    case XML_ERROR_INVALID_ARGUMENT:
    case XML_ERROR_NO_BUFFER:
      return true;
    default:
      return false;
  }
}

DendrelError classify(XML_Error code, bool saw_element) noexcept {
  switch (code) {
    case XML_ERROR_NONE:  // accepted, yet no element: cannot happen, but say so
      return DENDREL_ERROR_NO_ELEMENT;
    case XML_ERROR_NO_ELEMENTS:
      // expat says the same when the input ends inside an open element.
      return saw_element ? DENDREL_ERROR_MALFORMED : DENDREL_ERROR_NO_ELEMENT;
    case XML_ERROR_UNBOUND_PREFIX:
    case XML_ERROR_UNDECLARING_PREFIX:
      return DENDREL_ERROR_UNBOUND_PREFIX;
    case XML_ERROR_UNKNOWN_ENCODING:
    case XML_ERROR_INCORRECT_ENCODING:
    case XML_ERROR_PARTIAL_CHAR:
      return DENDREL_ERROR_ENCODING;
    case XML_ERROR_NO_MEMORY:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
      return DENDREL_ERROR_LIMIT;
    default:
      return is_parser_fault(code) ? DENDREL_ERROR_FAILED : DENDREL_ERROR_MALFORMED;
  }
}

const char *describe(XML_Error code) noexcept {
  const XML_LChar *text = XML_ErrorString(code == XML_ERROR_NONE ? XML_ERROR_NO_ELEMENTS : code);
  return text ? text : "unknown parser error";
}

}  // namespace

void set_parse_error(GError **error, const ParseStatus &status, bool saw_element, const char *data,
                     std::size_t length) noexcept {
  if (!error) return;
  bool bad_bytes =
      status.error == XML_ERROR_INVALID_TOKEN && status.byte_index >= 0 &&
      is_invalid_for_encoding(data, length, static_cast<std::size_t>(status.byte_index));
  set_parse_error(error, status, saw_element, bad_bytes);
}

void set_parse_error(GError **error, const ParseStatus &status, bool saw_element,
                     bool bad_bytes) noexcept {
  if (!error) return;
  DendrelError code = bad_bytes ? DENDREL_ERROR_ENCODING : classify(status.error, saw_element);
  const char *description = describe(status.error);
  if (status.line == 0) {  // no parser could be made: there is no position
    g_set_error_literal(error, DENDREL_ERROR, code, description);
    return;
  }
  g_set_error(error, DENDREL_ERROR, code, "%" G_GUINT64_FORMAT ":%" G_GUINT64_FORMAT ": %s",
              static_cast<guint64>(status.line), static_cast<guint64>(status.column) + 1,
              description);
}

}  // namespace dendrel::read
