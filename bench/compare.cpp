// compare: this library against expat's no-op floor and other XML trees,
// side by side on the same bytes.
//
// For every input and every system one child process loads the input into
// memory and measures, round after round: parse into the system's tree,
// write the tree as indented text into memory, walk every element, find the
// elements of one name, release the tree, and then the large allocation that
// makes glibc merge the chunks the release freed ("merge"). A document under
// 2 MB is read in several copies a round. This library has four rows a
// mode: the specified readers, dendrel_parse_data, dendrel_parse_data
// kept to one thread (DENDREL_PARSE_ONE_THREAD), and the faithful read
// (DENDREL_PARSE_FAITHFUL) whose tree is written back unedited with
// DENDREL_WRITE_FAITHFUL. The warm-up round also records the
// peak RSS and the heap bytes (mallinfo2) that the parse leaves allocated.
// Beside every round of a system that is not a floor itself, the same
// process forks a round of the expat floor of its mode on the same bytes
// ("floor"), right before or right after it, alternately: report.py divides
// each round by the floor beside it, since the cores of a shared virtual
// machine change speed in phases of seconds and a floor measured at another
// moment may have run in another phase.
// A system that crashes or runs past the time limit in one operation is
// reported as such and run again without that operation, so the others still
// get their numbers. Results go to a JSON file that report.py turns into
// tables and a chart.
//
// usage: compare [--data DIR] [--corpus DIR] [--out FILE] [--inputs a,b]
//                [--systems a,b] [--timeout S] [--budget S] [--no-load-file]
//                [--again a,b]   (inputs that also get the "again" cycle)
#include <dirent.h>
#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"
#include "rounds.h"

#ifdef DENDREL_BENCH_HAVE_PEERS
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <mxml.h>
#include <tinyxml2.h>

#include <pugixml.hpp>
#endif

namespace {

struct Doc {
  std::string path;
  char *data = nullptr;  // zero byte after the last byte
  size_t length = 0;
};

struct Input {
  std::string id, file, shape, scale, find;
  long n = 0;
  long long bytes = 0;
  int copies = 1;           // a small document is read this many times a round
  bool corpus = false;      // many documents, read in turn
  bool skip_write = false;  // a deep chain: indented text would be ~N² bytes
  std::vector<std::string> paths;
};

// ---- Systems -----------------------------------------------------------------

class System {
 public:
  virtual ~System() = default;
  // Parses document i into tree slot i; false when no usable tree was made.
  virtual bool parse(size_t i, const Doc &doc) = 0;
  virtual std::string parse_error() { return "parse failed"; }
  virtual bool has_tree() const { return true; }
  virtual size_t elements_seen() const { return 0; }  // floors count start tags
  virtual size_t write(size_t i) = 0;                 // bytes of indented text
  virtual size_t walk(size_t i) = 0;                  // elements visited
  virtual size_t find(size_t i, const char *name) = 0;
  virtual void release(size_t i) = 0;
  void resize(size_t n) { slots_ = n; }

 protected:
  size_t slots_ = 0;
};

// expat with handlers that do nothing (the start handler counts): what any
// tree built on expat pays before it builds anything.
class ExpatFloor : public System {
 public:
  explicit ExpatFloor(bool ns) : ns_(ns) {}
  bool parse(size_t, const Doc &doc) override {
    XML_Parser parser = ns_ ? XML_ParserCreateNS(nullptr, '*') : XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &count_);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    if (ns_) XML_SetNamespaceDeclHandler(parser, on_ns_start, on_ns_end);
    XML_SetReturnNSTriplet(parser, 0);
    // The bytes this library hands expat: up to the first zero byte, which
    // for a document in UTF-16 is one of the first two.
    XML_Status status = XML_Parse(parser, doc.data, static_cast<int>(strlen(doc.data)), 1);
    if (status != XML_STATUS_OK)
      error_ = std::string("expat: ") + XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return status == XML_STATUS_OK;
  }
  std::string parse_error() override { return error_; }
  bool has_tree() const override { return false; }
  size_t elements_seen() const override { return count_; }
  size_t write(size_t) override { return 0; }
  size_t walk(size_t) override { return 0; }
  size_t find(size_t, const char *) override { return 0; }
  void release(size_t) override {}

 private:
  static void XMLCALL on_start(void *data, const XML_Char *, const XML_Char **) {
    ++*static_cast<size_t *>(data);
  }
  static void XMLCALL on_end(void *, const XML_Char *) {}
  static void XMLCALL on_text(void *, const XML_Char *, int) {}
  static void XMLCALL on_ns_start(void *, const XML_Char *, const XML_Char *) {}
  static void XMLCALL on_ns_end(void *, const XML_Char *) {}
  bool ns_;
  size_t count_ = 0;
  std::string error_;
};

void count_node(gpointer, gpointer user_data) { ++*static_cast<size_t *>(user_data); }

// Which reading function a dendrel row measures.
enum class Reader {
  string,      // dendrel_parse_string / _no_ns, the specified readers
  data,        // dendrel_parse_data, the full reader, with its length
  one_thread,  // dendrel_parse_data with DENDREL_PARSE_ONE_THREAD
  faithful,    // dendrel_parse_data with DENDREL_PARSE_FAITHFUL, written back
               // with DENDREL_WRITE_FAITHFUL
};

// checked: the tree is written with the checked writer, in the layout that
// gives dendrel_get_xml()'s bytes, so that the two write rows compare the
// cost of the checks alone.
class Dendrel : public System {
 public:
  Dendrel(bool ns, Reader reader, bool checked = false)
      : ns_(ns), reader_(reader), checked_(checked) {}
  ~Dendrel() override {
    for (DendrelNode *root : roots_) dendrel_free_tree(root);
  }
  bool parse(size_t i, const Doc &doc) override {
    if (roots_.size() < slots_) roots_.resize(slots_, nullptr);
    if (reader_ == Reader::string) {
      roots_[i] = ns_ ? dendrel_parse_string(doc.data) : dendrel_parse_string_no_ns(doc.data);
    } else {
      int flags = ns_ ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS;
      if (reader_ == Reader::one_thread) flags |= DENDREL_PARSE_ONE_THREAD;
      if (reader_ == Reader::faithful) flags |= DENDREL_PARSE_FAITHFUL;
      // The bytes the string readers see: up to the first zero byte.
      roots_[i] = dendrel_parse_data(doc.data, static_cast<gssize>(strlen(doc.data)),
                                     static_cast<DendrelParseFlags>(flags), nullptr);
    }
    return roots_[i] != nullptr;
  }
  std::string parse_error() override { return "no tree"; }
  size_t write(size_t i) override {
    if (reader_ == Reader::faithful) {
      gsize length = 0;
      g_free(dendrel_write_string(roots_[i], DENDREL_WRITE_FAITHFUL, 2, &length, nullptr));
      return length;
    }
    if (checked_) {
      gsize length = 0;
      char *text = dendrel_write_string(roots_[i], DENDREL_WRITE_DEFAULT, 2, &length, nullptr);
      g_free(text);
      return length;
    }
    char *text = dendrel_get_xml(roots_[i]);
    size_t n = text ? strlen(text) : 0;
    g_free(text);
    return n;
  }
  size_t walk(size_t i) override {
    size_t n = 0;
    dendrel_iterate_depth(roots_[i], count_node, &n);
    return n;
  }
  size_t find(size_t i, const char *name) override {
    GList *list = dendrel_find_tags(roots_[i], name);
    size_t n = g_list_length(list);
    g_list_free(list);
    return n;
  }
  void release(size_t i) override {
    dendrel_free_tree(roots_[i]);
    roots_[i] = nullptr;
  }

 private:
  bool ns_;
  Reader reader_;
  bool checked_;
  std::vector<DendrelNode *> roots_;
};

#ifdef DENDREL_BENCH_HAVE_PEERS

void silent_libxml2(void *, const char *, ...) {}

class Libxml2 : public System {
 public:
  Libxml2() {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, silent_libxml2);
  }
  ~Libxml2() override {
    for (xmlDocPtr doc : docs_)
      if (doc) xmlFreeDoc(doc);
  }
  bool parse(size_t i, const Doc &doc) override {
    if (docs_.size() < slots_) docs_.resize(slots_, nullptr);
    // NOBLANKS drops the indentation between elements so that the writer
    // indents afresh, as the other writers do; HUGE lifts the limits on
    // text length and nesting depth as far as libxml2 allows.
    docs_[i] = xmlReadMemory(doc.data, static_cast<int>(doc.length), "input.xml", nullptr,
                             XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!docs_[i]) {
      const xmlError *e = xmlGetLastError();
      error_ = e && e->message ? std::string("libxml2: ") + e->message : "libxml2: no document";
      while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) error_.pop_back();
    }
    return docs_[i] != nullptr;
  }
  std::string parse_error() override { return error_; }
  size_t write(size_t i) override {
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(docs_[i], &text, &size, 1);
    xmlFree(text);
    return static_cast<size_t>(size);
  }
  template <typename F>
  static void each_element(xmlNodePtr top, F &&f) {
    xmlNodePtr node = top;
    while (node) {
      if (node->type == XML_ELEMENT_NODE) f(node);
      if (node->children && node->type == XML_ELEMENT_NODE) {
        node = node->children;
        continue;
      }
      while (node && node != top && !node->next) node = node->parent;
      if (!node || node == top) break;
      node = node->next;
    }
  }
  size_t walk(size_t i) override {
    size_t n = 0;
    each_element(xmlDocGetRootElement(docs_[i]), [&](xmlNodePtr) { ++n; });
    return n;
  }
  size_t find(size_t i, const char *name) override {
    std::vector<xmlNodePtr> found;
    const xmlChar *wanted = reinterpret_cast<const xmlChar *>(name);
    each_element(xmlDocGetRootElement(docs_[i]), [&](xmlNodePtr node) {
      if (xmlStrEqual(node->name, wanted)) found.push_back(node);
    });
    return found.size();
  }
  void release(size_t i) override {
    xmlFreeDoc(docs_[i]);
    docs_[i] = nullptr;
  }

 private:
  std::vector<xmlDocPtr> docs_;
  std::string error_;
};

class Pugixml : public System {
 public:
  ~Pugixml() override {
    for (auto *doc : docs_) delete doc;
  }
  bool parse(size_t i, const Doc &doc) override {
    if (docs_.size() < slots_) docs_.resize(slots_, nullptr);
    docs_[i] = new pugi::xml_document;
    pugi::xml_parse_result result = docs_[i]->load_buffer(doc.data, doc.length);
    if (!result) {
      error_ = std::string("pugixml: ") + result.description();
      delete docs_[i];
      docs_[i] = nullptr;
    }
    return docs_[i] != nullptr;
  }
  std::string parse_error() override { return error_; }
  struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override {
      out.append(static_cast<const char *>(data), size);
    }
  };
  size_t write(size_t i) override {
    Writer writer;
    docs_[i]->save(writer, "  ", pugi::format_indent);
    return writer.out.size();
  }
  template <typename F>
  static void each_element(pugi::xml_node top, F &&f) {
    pugi::xml_node node = top.first_child();
    while (node) {
      if (node.type() == pugi::node_element) f(node);
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node && node != top && !node.next_sibling()) node = node.parent();
      if (!node || node == top) break;
      node = node.next_sibling();
    }
  }
  size_t walk(size_t i) override {
    size_t n = 0;
    each_element(*docs_[i], [&](pugi::xml_node) { ++n; });
    return n;
  }
  size_t find(size_t i, const char *name) override {
    std::vector<pugi::xml_node> found;
    each_element(*docs_[i], [&](pugi::xml_node node) {
      if (strcmp(node.name(), name) == 0) found.push_back(node);
    });
    return found.size();
  }
  void release(size_t i) override {
    delete docs_[i];
    docs_[i] = nullptr;
  }

 private:
  std::vector<pugi::xml_document *> docs_;
  std::string error_;
};

class Tinyxml2 : public System {
 public:
  ~Tinyxml2() override {
    for (auto *doc : docs_) delete doc;
  }
  bool parse(size_t i, const Doc &doc) override {
    if (docs_.size() < slots_) docs_.resize(slots_, nullptr);
    docs_[i] = new tinyxml2::XMLDocument;
    docs_[i]->Parse(doc.data, doc.length);
    if (docs_[i]->Error()) {
      error_ = std::string("tinyxml2: ") + docs_[i]->ErrorName();
      delete docs_[i];
      docs_[i] = nullptr;
    }
    return docs_[i] != nullptr;
  }
  std::string parse_error() override { return error_; }
  size_t write(size_t i) override {
    tinyxml2::XMLPrinter printer;  // indents by default
    docs_[i]->Print(&printer);
    return static_cast<size_t>(printer.CStrSize());
  }
  template <typename F>
  static void each_element(tinyxml2::XMLNode *top, F &&f) {
    tinyxml2::XMLNode *node = top->FirstChild();
    while (node) {
      if (node->ToElement()) f(node->ToElement());
      if (node->FirstChild()) {
        node = node->FirstChild();
        continue;
      }
      while (node && node != top && !node->NextSibling()) node = node->Parent();
      if (!node || node == top) break;
      node = node->NextSibling();
    }
  }
  size_t walk(size_t i) override {
    size_t n = 0;
    each_element(docs_[i], [&](tinyxml2::XMLElement *) { ++n; });
    return n;
  }
  size_t find(size_t i, const char *name) override {
    std::vector<tinyxml2::XMLElement *> found;
    each_element(docs_[i], [&](tinyxml2::XMLElement *e) {
      if (strcmp(e->Name(), name) == 0) found.push_back(e);
    });
    return found.size();
  }
  void release(size_t i) override {
    delete docs_[i];
    docs_[i] = nullptr;
  }

 private:
  std::vector<tinyxml2::XMLDocument *> docs_;
  std::string error_;
};

void silent_mxml(const char *) {}

// Indentation for Mini-XML's writer, which asks a callback for the white
// space around each tag. Depths are kept in the nodes' user data as the
// writer goes, so no call walks up the tree.
const char *mxml_indent(mxml_node_t *node, int where) {
  static std::vector<std::string> indents;
  if (indents.empty())
    for (int d = 0; d <= 256; ++d) indents.push_back("\n" + std::string(2 * d, ' '));
  if (where == MXML_WS_BEFORE_OPEN) {
    mxml_node_t *parent = mxmlGetParent(node);
    intptr_t depth = parent ? reinterpret_cast<intptr_t>(mxmlGetUserData(parent)) + 1 : 0;
    mxmlSetUserData(node, reinterpret_cast<void *>(depth));
    return indents[static_cast<size_t>(std::min<intptr_t>(depth, 256))].c_str();
  }
  if (where == MXML_WS_BEFORE_CLOSE) {
    mxml_node_t *last = mxmlGetLastChild(node);
    if (!last || mxmlGetType(last) != MXML_ELEMENT) return nullptr;
    intptr_t depth = reinterpret_cast<intptr_t>(mxmlGetUserData(node));
    return indents[static_cast<size_t>(std::min<intptr_t>(depth, 256))].c_str();
  }
  return nullptr;
}

class MiniXml : public System {
 public:
  MiniXml() {
    mxmlSetErrorCallback(silent_mxml);
    mxmlSetWrapMargin(0);
  }
  ~MiniXml() override {
    for (mxml_node_t *tree : trees_)
      if (tree) mxmlDelete(tree);
  }
  bool parse(size_t i, const Doc &doc) override {
    if (trees_.size() < slots_) trees_.resize(slots_, nullptr);
    trees_[i] = mxmlLoadString(nullptr, doc.data, MXML_OPAQUE_CALLBACK);
    return trees_[i] != nullptr;
  }
  std::string parse_error() override { return "Mini-XML: no tree"; }
  // Mini-XML keeps declarations, comments and the like as elements whose
  // names start with '?' or '!'.
  static bool is_element(mxml_node_t *node) {
    if (mxmlGetType(node) != MXML_ELEMENT) return false;
    const char *name = mxmlGetElement(node);
    return name && name[0] != '?' && name[0] != '!';
  }
  size_t write(size_t i) override {
    char *text = mxmlSaveAllocString(trees_[i], mxml_indent);
    size_t n = text ? strlen(text) : 0;
    free(text);
    return n;
  }
  size_t walk(size_t i) override {
    size_t n = 0;
    for (mxml_node_t *node = trees_[i]; node; node = mxmlWalkNext(node, trees_[i], MXML_DESCEND))
      if (is_element(node)) ++n;
    return n;
  }
  size_t find(size_t i, const char *name) override {
    std::vector<mxml_node_t *> found;
    if (is_element(trees_[i]) && strcmp(mxmlGetElement(trees_[i]), name) == 0)
      found.push_back(trees_[i]);
    for (mxml_node_t *node =
             mxmlFindElement(trees_[i], trees_[i], name, nullptr, nullptr, MXML_DESCEND);
         node; node = mxmlFindElement(node, trees_[i], name, nullptr, nullptr, MXML_DESCEND))
      found.push_back(node);
    return found.size();
  }
  void release(size_t i) override {
    mxmlDelete(trees_[i]);
    trees_[i] = nullptr;
  }

 private:
  std::vector<mxml_node_t *> trees_;
};

#endif  // DENDREL_BENCH_HAVE_PEERS

struct SystemInfo {
  const char *id;
  const char *label;
  const char *floor;  // id of the expat floor it is compared with
};

const SystemInfo kSystems[] = {
    {"expat-plain", "expat no-op (plain)", "expat-plain"},
    {"expat-ns", "expat no-op (namespaces)", "expat-ns"},
    {"dendrel-plain", "dendrel (plain)", "expat-plain"},
    {"dendrel-ns", "dendrel (namespaces)", "expat-ns"},
    {"dendrel-checked", "dendrel, checked writer (plain)", "expat-plain"},
    {"dendrel-data-plain", "dendrel_parse_data (plain)", "expat-plain"},
    {"dendrel-data-ns", "dendrel_parse_data (namespaces)", "expat-ns"},
    {"dendrel-1t-plain", "dendrel, one thread (plain)", "expat-plain"},
    {"dendrel-1t-ns", "dendrel, one thread (namespaces)", "expat-ns"},
    {"dendrel-faithful-plain", "dendrel, faithful (plain)", "expat-plain"},
    {"dendrel-faithful-ns", "dendrel, faithful (namespaces)", "expat-ns"},
#ifdef DENDREL_BENCH_HAVE_PEERS
    {"libxml2", "libxml2", "expat-ns"},
    {"pugixml", "pugixml", "expat-plain"},
    {"tinyxml2", "tinyxml2", "expat-plain"},
    {"mxml", "Mini-XML", "expat-plain"},
#endif
};

std::unique_ptr<System> make_system(const std::string &id) {
  if (id == "expat-plain") return std::make_unique<ExpatFloor>(false);
  if (id == "expat-ns") return std::make_unique<ExpatFloor>(true);
  if (id == "dendrel-plain") return std::make_unique<Dendrel>(false, Reader::string);
  if (id == "dendrel-ns") return std::make_unique<Dendrel>(true, Reader::string);
  if (id == "dendrel-checked") return std::make_unique<Dendrel>(false, Reader::string, true);
  if (id == "dendrel-data-plain") return std::make_unique<Dendrel>(false, Reader::data);
  if (id == "dendrel-data-ns") return std::make_unique<Dendrel>(true, Reader::data);
  if (id == "dendrel-1t-plain") return std::make_unique<Dendrel>(false, Reader::one_thread);
  if (id == "dendrel-1t-ns") return std::make_unique<Dendrel>(true, Reader::one_thread);
  if (id == "dendrel-faithful-plain") return std::make_unique<Dendrel>(false, Reader::faithful);
  if (id == "dendrel-faithful-ns") return std::make_unique<Dendrel>(true, Reader::faithful);
#ifdef DENDREL_BENCH_HAVE_PEERS
  if (id == "libxml2") return std::make_unique<Libxml2>();
  if (id == "pugixml") return std::make_unique<Pugixml>();
  if (id == "tinyxml2") return std::make_unique<Tinyxml2>();
  if (id == "mxml") return std::make_unique<MiniXml>();
#endif
  return nullptr;
}

// ---- Running one system on one input -------------------------------------------

// The large inputs whose parse the Targets compare with the floor, and the
// rows compared there: each gets kTargetRounds paired rounds at least.
const std::set<std::string> kTargetInputs = {"realistic-20mb", "realistic-50mb"};
const std::set<std::string> kTargetSystems = {"dendrel-plain", "dendrel-ns", "dendrel-data-plain",
                                              "dendrel-data-ns", "dendrel-faithful-plain",
                                              "dendrel-faithful-ns", "libxml2", "tinyxml2"};
constexpr int kTargetRounds = 11;

const char *const kOps[] = {"parse", "write", "walk", "find", "free", "merge"};
constexpr size_t kOpCount = sizeof kOps / sizeof *kOps;

// A document smaller than this is read in several copies a round, each into
// a tree of its own, so that a round lasts long enough to time.
constexpr long long kRoundBytes = 2 * 1000 * 1000;

// glibc does not merge freed small chunks when they are freed but on the
// next allocation that the bins of small chunks cannot serve, in that arena:
// usually the next document's parser buffer. This is that allocation, timed
// apart after a release as part of what the release costs.
constexpr size_t kMergeProbe = size_t{64} << 10;

void merge_freed_chunks() {
  void *probe = malloc(kMergeProbe);
  static_cast<volatile char *>(probe)[0] = 1;
  free(probe);
}

void measure_system(const std::string &system_id, const std::string &floor_id, const Input &input,
                    const std::set<std::string> &skip, bool again, const bench::Rounds &rounds,
                    bench::Reporter &reporter) {
  std::vector<Doc> docs;
  for (const std::string &path : input.paths) {
    Doc doc;
    doc.path = path;
    doc.data = bench::read_file(path, &doc.length);
    if (!doc.data) {
      reporter.error("parse", "cannot read " + path);
      return;
    }
    for (int copy = 0; copy < input.copies; ++copy) docs.push_back(doc);
  }
  std::unique_ptr<System> system = make_system(system_id);
  system->resize(docs.size());
  std::vector<char> ok(docs.size(), 0);
  // One cycle of the five operations; prefix names the ops of a cycle that
  // runs again in the same process, on the heap the first one left.
  auto cycle = [&](bench::Round &round, const std::string &prefix) {
    bool first = round.warm_up() && prefix.empty();
    // mallinfo2() walks the heap and consolidates it: only the warm-up pays.
    long long heap_before = first ? bench::heap_in_use() : 0;
    long rss_before = bench::max_rss_kib();
    round.measure(prefix + "parse", [&] {
      for (size_t i = 0; i < docs.size(); ++i) ok[i] = system->parse(i, docs[i]);
    });
    size_t parsed = 0;
    for (char o : ok) parsed += o ? 1 : 0;
    if (first) {
      round.reporter().value("heap_bytes", static_cast<double>(bench::heap_in_use() - heap_before));
      round.reporter().value("peak_rss_kib",
                             static_cast<double>(bench::max_rss_kib() - rss_before));
      round.reporter().value("docs", static_cast<double>(docs.size()));
      round.reporter().value("docs_parsed", static_cast<double>(parsed));
      if (!system->has_tree())
        round.reporter().value("elements", static_cast<double>(system->elements_seen()));
    }
    if (!input.corpus && !ok[0]) {
      round.error(prefix + "parse", system->parse_error());
      return false;
    }
    if (!system->has_tree()) return true;
    if (!input.skip_write && !skip.count(prefix + "write")) {
      size_t bytes = 0;
      round.measure(prefix + "write", [&] {
        for (size_t i = 0; i < docs.size(); ++i)
          if (ok[i]) bytes += system->write(i);
      });
      if (first) round.reporter().value("output_bytes", static_cast<double>(bytes));
    }
    if (!skip.count(prefix + "walk")) {
      size_t elements = 0;
      round.measure(prefix + "walk", [&] {
        for (size_t i = 0; i < docs.size(); ++i)
          if (ok[i]) elements += system->walk(i);
      });
      if (first) round.reporter().value("elements", static_cast<double>(elements));
    }
    if (!skip.count(prefix + "find")) {
      size_t found = 0;
      round.measure(prefix + "find", [&] {
        for (size_t i = 0; i < docs.size(); ++i)
          if (ok[i]) found += system->find(i, input.find.c_str());
      });
      if (first) round.reporter().value("found", static_cast<double>(found));
    }
    if (!skip.count(prefix + "free")) {
      round.measure(prefix + "free", [&] {
        for (size_t i = 0; i < docs.size(); ++i)
          if (ok[i]) system->release(i);
      });
      round.measure(prefix + "merge", merge_freed_chunks);
    }
    return true;
  };
  auto body = [&](bench::Round &round) {
    if (!cycle(round, "")) return false;
    if (again && !skip.count("free")) cycle(round, "again:");
    return true;
  };
  if (floor_id.empty() || floor_id == system_id) {
    bench::run_rounds(reporter, rounds, body);
    return;
  }
  // The floor of the same bytes, in the same pattern of processes, beside
  // every round: see run_paired_rounds.
  std::unique_ptr<System> floor = make_system(floor_id);
  floor->resize(docs.size());
  bench::run_paired_rounds(reporter, rounds, body, [&](bench::Round &round) {
    round.measure("floor", [&] {
      for (size_t i = 0; i < docs.size(); ++i) floor->parse(i, docs[i]);
    });
    return true;
  });
}

// The peak memory of dendrel_load_file(): nothing is loaded beforehand, so
// the high-water mark covers the file buffer, expat's own buffer and the tree.
void measure_load_file(const Input &input, bench::Reporter &reporter) {
  long long heap_before = bench::heap_in_use();
  long rss_before = bench::max_rss_kib();
  reporter.begin("load");
  double start = bench::now();
  DendrelNode *root = dendrel_load_file(input.paths[0].c_str());
  double seconds = bench::now() - start;
  if (!root) {
    reporter.error("load", "no tree");
    return;
  }
  reporter.time("load", seconds);
  reporter.value("heap_bytes", static_cast<double>(bench::heap_in_use() - heap_before));
  reporter.value("peak_rss_kib", static_cast<double>(bench::max_rss_kib() - rss_before));
  dendrel_free_tree(root);
}

// ---- Inputs ----------------------------------------------------------------------

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, sep)) parts.push_back(part);
  return parts;
}

void list_xml_files(const std::string &dir, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      list_xml_files(path, out);
    else if (S_ISREG(st.st_mode) && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".xml") == 0)
      out.push_back(path);
  }
}

std::vector<Input> read_inputs(const std::string &data, const std::string &corpus) {
  std::vector<Input> inputs;
  std::ifstream manifest(data + "/manifest.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols = split(line, '\t');
    if (cols.size() < 7) continue;
    Input input;
    input.id = cols[0];
    input.file = cols[1];
    input.shape = cols[2] == "-" ? "" : cols[2];
    input.scale = cols[3] == "-" ? "" : cols[3];
    input.n = atol(cols[4].c_str());
    input.find = cols[5];
    input.bytes = atoll(cols[6].c_str());
    input.skip_write = input.shape == "chain";
    if (input.bytes > 0 && input.bytes < kRoundBytes)
      input.copies = static_cast<int>((kRoundBytes + input.bytes - 1) / input.bytes);
    input.paths.push_back(data + "/" + input.file);
    inputs.push_back(input);
  }
  if (!corpus.empty()) {
    Input input;
    input.id = "xmlconf";
    input.file = "xmlconf/**/*.xml";
    input.find = "doc";
    input.corpus = true;
    list_xml_files(corpus, input.paths);
    for (const std::string &path : input.paths) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) input.bytes += st.st_size;
    }
    input.n = static_cast<long>(input.paths.size());
    if (!input.paths.empty()) inputs.push_back(input);
  }
  return inputs;
}

// ---- JSON output -------------------------------------------------------------------

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_number(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string result_json(const Input &input, const SystemInfo &info, const bench::ChildResult &r,
                        const std::vector<std::string> &ops) {
  std::string out = "{\"input\": " + json_string(input.id) +
                    ", \"system\": " + json_string(info.id) +
                    ", \"label\": " + json_string(info.label) +
                    ", \"floor\": " + json_string(info.floor) + ", \"ops\": {";
  bool first = true;
  for (const std::string &op : ops) {
    if (!first) out += ", ";
    first = false;
    out += json_string(op) + ": {";
    std::string status = r.status(op);
    out += "\"status\": " + json_string(status);
    auto t = r.times.find(op);
    if (t != r.times.end()) {
      out += ", \"median\": " + json_number(bench::median(t->second)) + ", \"times\": [";
      for (size_t i = 0; i < t->second.size(); ++i)
        out += (i ? ", " : "") + json_number(t->second[i]);
      out += "]";
    }
    out += "}";
  }
  out += "}, \"values\": {";
  first = true;
  for (const auto &v : r.values) {
    if (!first) out += ", ";
    first = false;
    out += json_string(v.first) + ": " + json_number(v.second);
  }
  out += "}, \"wall\": " + json_number(r.wall) + "}";
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string data = "bench/data", corpus = "../shared/corpus/xmlconf",
              out_path = "bench/results/compare.json";
  std::set<std::string> only_inputs, only_systems, again_inputs = {"realistic-50mb"};
  double timeout = 45;
  bool load_file = true;
  bench::Rounds rounds;
  rounds.min_rounds = 5;
  rounds.max_rounds = 31;
  rounds.budget = 5.0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--data")
      data = next();
    else if (arg == "--corpus")
      corpus = next();
    else if (arg == "--out")
      out_path = next();
    else if (arg == "--inputs")
      for (auto &s : split(next(), ',')) only_inputs.insert(s);
    else if (arg == "--systems")
      for (auto &s : split(next(), ',')) only_systems.insert(s);
    else if (arg == "--timeout")
      timeout = atof(next().c_str());
    else if (arg == "--budget")
      rounds.budget = atof(next().c_str());
    else if (arg == "--again")
      again_inputs = [&] {
        auto parts = split(next(), ',');
        return std::set<std::string>(parts.begin(), parts.end());
      }();
    else if (arg == "--no-load-file")
      load_file = false;
    else {
      fprintf(stderr, "compare: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::vector<Input> inputs = read_inputs(data, corpus);
  if (inputs.empty()) {
    fprintf(stderr, "compare: no inputs in %s (run gen_inputs.py)\n", data.c_str());
    return 1;
  }
  std::vector<std::string> records;
  double started = bench::now();
  double load_at_start[3] = {-1, -1, -1};
  if (getloadavg(load_at_start, 3) < 0) load_at_start[0] = -1;
  for (const Input &input : inputs) {
    if (!only_inputs.empty() && !only_inputs.count(input.id)) continue;
    for (const SystemInfo &info : kSystems) {
      if (!only_systems.empty() && !only_systems.count(info.id)) continue;
      fprintf(stderr, "compare: %-16s %-14s", input.id.c_str(), info.id);
      std::set<std::string> skip;
      bench::ChildResult merged;
      std::map<std::string, std::string> failures;  // op -> crash or timeout
      // The rows that the Targets judge on large inputs get enough paired
      // rounds for a median and quartiles, where the budget would give one.
      bool target = kTargetInputs.count(input.id) && kTargetSystems.count(info.id);
      bench::Rounds case_rounds = rounds;
      if (target) {
        case_rounds.min_rounds = kTargetRounds;
        case_rounds.single_after = 1e9;
      }
      for (int attempt = 0;; ++attempt) {
        merged = bench::run_in_child(
            [&](bench::Reporter &reporter) {
              measure_system(info.id, info.floor, input, skip, again_inputs.count(input.id) > 0,
                             case_rounds, reporter);
            },
            target ? 4 * timeout : timeout);
        if (merged.failure.empty() || merged.failed_op == "parse" || merged.failed_op == "?" ||
            attempt == 3)
          break;
        // Measure the rest again without the operation that failed.
        failures[merged.failed_op] = merged.failure;
        skip.insert(merged.failed_op);
      }
      for (auto &f : failures) merged.errors[f.first] = f.second;
      std::string summary;
      for (const char *op : kOps) {
        std::string status = merged.status(op);
        double m = merged.median_of(op);
        summary += std::string(" ") + op + "=" +
                   (status.empty() ? bench::format_seconds(m) : "[" + status + "]");
      }
      fprintf(stderr, "%s (%.1fs)\n", summary.c_str(), merged.wall);
      std::vector<std::string> ops(kOps, kOps + kOpCount);
      for (const char *op : kOps) ops.push_back(std::string("again:") + op);
      if (std::string(info.floor) != info.id) ops.push_back("floor");
      records.push_back(result_json(input, info, merged, ops));
    }
    if (load_file && !input.corpus &&
        (only_systems.empty() || only_systems.count("dendrel-load-file"))) {
      SystemInfo info = {"dendrel-load-file", "dendrel_load_file (namespaces)", "expat-ns"};
      bench::ChildResult r = bench::run_in_child(
          [&](bench::Reporter &reporter) { measure_load_file(input, reporter); }, timeout);
      fprintf(stderr, "compare: %-16s %-14s load=%s\n", input.id.c_str(), info.id,
              r.status("load").empty() ? bench::format_seconds(r.median_of("load")).c_str()
                                       : r.status("load").c_str());
      records.push_back(result_json(input, info, r, {"load"}));
    }
  }
  FILE *out = fopen(out_path.c_str(), "w");
  if (!out) {
    fprintf(stderr, "compare: cannot write %s\n", out_path.c_str());
    return 1;
  }
  fprintf(out, "{\n\"inputs\": [\n");
  bool first = true;
  for (const Input &input : inputs) {
    if (!only_inputs.empty() && !only_inputs.count(input.id)) continue;
    fprintf(out,
            "%s{\"id\": %s, \"file\": %s, \"shape\": %s, \"scale\": %s, \"n\": %ld, "
            "\"bytes\": %lld, \"find\": %s, \"documents\": %zu, \"copies\": %d, "
            "\"skip_write\": %s}",
            first ? "" : ",\n", json_string(input.id).c_str(), json_string(input.file).c_str(),
            json_string(input.shape).c_str(), json_string(input.scale).c_str(), input.n,
            input.bytes, json_string(input.find).c_str(), input.paths.size(), input.copies,
            input.skip_write ? "true" : "false");
    first = false;
  }
  fprintf(out, "\n],\n\"results\": [\n");
  for (size_t i = 0; i < records.size(); ++i)
    fprintf(out, "%s%s", i ? ",\n" : "", records[i].c_str());
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  fprintf(out,
          "\n],\n\"peers\": %s,\n\"elapsed\": %.1f,\n\"loadavg_start\": %.2f,\n"
          "\"loadavg_end\": %.2f\n}\n",
#ifdef DENDREL_BENCH_HAVE_PEERS
          "true",
#else
          "false",
#endif
          bench::now() - started, load_at_start[0], load[0]);
  fclose(out);
  fprintf(stderr, "compare: wrote %s in %.0f s\n", out_path.c_str(), bench::now() - started);
  return 0;
}
