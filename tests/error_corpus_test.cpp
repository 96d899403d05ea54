// Every document of the conformance suite through dendrel_parse_data(),
// accepted or not.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/full_read.h"

namespace {

// Every document of the suite, accepted or not: an accepted one gives the
// tree of the string parser (where it can read it), a rejected one a code of
// the domain and, where expat is linked, the very place expat stops.
TEST(ErrorCorpus, EveryDocumentIsATreeOrAReport) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  ASSERT_FALSE(files.empty()) << "no .xml file under " << corpus_dir();
  const std::regex report("[1-9][0-9]*:[1-9][0-9]*: .+");
  std::size_t accepted = 0, rejected = 0;
  for (const std::string &file : files) {
    std::string document;
    ASSERT_TRUE(read_file(file, &document)) << file;
    // The full variants also read what iconv converts; the string parsers
    // and expat alone keep expat's own encodings.
    static const std::regex expat_own(
        "^<\\?xml[^>]*encoding=[\"'](utf-8|utf-16|iso-8859-1|us-ascii)[\"']", std::regex::icase);
    static const std::regex declared("^<\\?xml[^>]*encoding=");
    std::string head = document.substr(0, 200);
    bool foreign = std::regex_search(head, declared) && !std::regex_search(head, expat_own);
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      SCOPED_TRACE(file + (flags ? " (plain)" : " (namespaces)"));
      Parsed parsed = parse(document, flags);
      ASSERT_NE(parsed.tree == nullptr, parsed.error == nullptr);
      if (parsed.tree) {
        ++accepted;
        if (document.find('\0') != std::string::npos || foreign) continue;
        Tree reference(flags ? dendrel_parse_string_no_ns(document.c_str())
                             : dendrel_parse_string(document.c_str()));
        ASSERT_EQ(xml_of(parsed.tree.get()), xml_of(reference.get()));
        continue;
      }
      ++rejected;
      ASSERT_EQ(parsed.error->domain, DENDREL_ERROR);
      ASSERT_GE(parsed.error->code, DENDREL_ERROR_MALFORMED);
      ASSERT_LE(parsed.error->code, DENDREL_ERROR_NO_ELEMENT);
      ASSERT_TRUE(std::regex_match(parsed.error->message, report)) << parsed.error->message;
#ifdef DENDREL_TEST_EXPAT
      if (!foreign) {
        ASSERT_EQ(parsed.error->message, expat_verdict(document, flags));
      }
#endif
    }
  }
  EXPECT_GT(accepted, 1000u);
  EXPECT_GT(rejected, 500u);
}

}  // namespace
