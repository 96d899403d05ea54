// What the tests of the reading functions with a report share: a parse
// through dendrel_parse_data() that keeps the tree and the error, documents
// that each mode reads, and (where the program links expat) the place and
// reason expat itself gives for a rejected document.
#ifndef DENDREL_TESTS_SUPPORT_FULL_READ_H
#define DENDREL_TESTS_SUPPORT_FULL_READ_H

#include <glib.h>

#include <string>

#include "dendrel.h"
#include "support/owners.h"

#ifdef DENDREL_TEST_EXPAT
#include <expat.h>
#endif

inline std::string xml_of(DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  std::string out = text ? text : "(null)";
  g_free(text);
  return out;
}

struct Parsed {
  Tree tree;
  Error error;
};

inline Parsed parse(const std::string &document, DendrelParseFlags flags = DENDREL_PARSE_DEFAULT) {
  GError *error = nullptr;
  Parsed parsed;
  parsed.tree.reset(
      dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, &error));
  parsed.error.reset(error);
  return parsed;
}

// A literal's bytes, zero bytes included.
inline std::string bytes(const char *literal, std::size_t size) { return std::string(literal, size); }
#define BYTES(literal) bytes(literal, sizeof(literal) - 1)

// Well-formed documents that exercise every part of the builder.
const char *const kWellFormed[] = {
    "<a/>",
    "<a>\n  <b x='1' y=\"2\">one\n two</b>\n  <c/>tail\n</a>",
    "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><?pi x?><r>x &amp; y<![CDATA[<z>]]></r>",
    "<r xmlns='urn:a' xmlns:p='urn:p'><p:c p:k='v' j='w'/><c/></r>",
    "<!DOCTYPE r [<!ATTLIST r d CDATA 'dflt'><!ENTITY e 'ent'>]><r>&e;&#233;</r>",
    "<p:r xmlns:p='urn:a*b'><x xml:lang='en'/></p:r>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xe9'>\xe9t\xe9</a>",
};

inline std::string to_utf16(const char *utf8, const char *encoding, const char *mark) {
  gsize written = 0;
  char *converted = g_convert(utf8, -1, encoding, "UTF-8", nullptr, &written, nullptr);
  std::string out = std::string(mark, 2) + std::string(converted, written);
  g_free(converted);
  return out;
}

const char kUnicodeDocument[] =
    "<?xml version='1.0' encoding='UTF-16'?>\n<doc lang='\xc3\xa9t\xc3\xa9'>"
    "<t>\xe2\x82\xac \xf0\x9f\x98\x80</t>\n<u xmlns='urn:u'/></doc>";

#ifdef DENDREL_TEST_EXPAT
// Where and why expat itself stops on the document, in the message's form.
inline std::string expat_verdict(const std::string &document, DendrelParseFlags flags) {
  XML_Parser parser =
      (flags & DENDREL_PARSE_NO_NS) ? XML_ParserCreate(nullptr) : XML_ParserCreateNS(nullptr, '*');
  XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1);
  std::string verdict = std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
                        std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                        XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return verdict;
}
#endif

#endif
