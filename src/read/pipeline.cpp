// The two-thread parse: expat runs in a helper thread and writes its reports
// down in a small ring of reusable blocks; the calling thread replays them,
// in order, into the builder's own handlers, which therefore allocate the
// tree exactly as a one-thread parse does, in the caller's thread (its heap
// arena, GLib's per-thread caches). What the handlers ask of expat about a
// report is asked in the helper thread as the report is made and travels
// with it (place_needs), so the replay gives the one-thread tree byte for
// byte, whatever the input and wherever expat stopped.
//
// A report is one record: a 32-bit header (kind, the place parts carried,
// flags, and a count or length), the place, then its arguments: strings,
// each as a 32-bit length, the bytes and a zero byte, so that the replay
// hands the handlers pointers into the block, and ints of 32 bits. The
// kinds of report, and how each travels, come from the one table in
// report_kinds.h. Nothing is aligned: records are read
// and written with memcpy. A record larger than a whole block is not copied
// at all: the helper writes down where expat's own strings are and waits in
// its handler until the replay has used them (a "lent" report), so that no
// report, however long its text or attribute value, grows the ring.
#include "read/pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/strings.h"
#include "read/driver.h"
#include "tree/node_record.h"

namespace dendrel::read {
namespace pipeline {
namespace {

constexpr unsigned kBlocks = 4;
// Blocks are about a sixteenth of the input, so that the builder starts
// early on a small document and hands blocks over rarely on a large one.
constexpr std::size_t kMinBlock = std::size_t{16} << 10;
constexpr std::size_t kMaxBlock = std::size_t{256} << 10;
// The smallest block a test may ask for: one header, place and lent record.
constexpr std::size_t kSmallestBlock = 128;
// How much of the first block is filled before it is handed over.
constexpr std::size_t kFirstFill = std::size_t{2} << 10;

// The kinds of record: one for each kind of report (ReportKind), in the
// order of the table, then those of the pipeline itself.
constexpr std::uint32_t kind_of(ReportKind report) noexcept {
  return static_cast<std::uint32_t>(report);
}
constexpr std::uint32_t kCall = kReportKinds;                // value: split_input
constexpr std::uint32_t kExternalEntity = kReportKinds + 1;  // nothing more
constexpr std::uint32_t kLent = kReportKinds + 2;            // a Lent record follows
constexpr std::uint32_t kRecordKinds = kReportKinds + 3;

// The header: the kind, the place parts carried, which arguments are null
// (a `strings` record), and a value (the number of attribute strings of a
// start tag, the length of text, split_input).
constexpr unsigned kKindBits = 5;
constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;
constexpr unsigned kPartsShift = kKindBits;
constexpr unsigned kPartsBits = 4;  // PlacePart bits, with room for one more
constexpr std::uint32_t kPartsMask = (1u << kPartsBits) - 1;
constexpr unsigned kNullShift = kPartsShift + kPartsBits;
constexpr unsigned kValueShift = kNullShift + kMaxReportArguments;
static_assert(kRecordKinds <= kKindMask + 1, "more kinds of record than the header holds");
static_assert(kPlaceAll <= kPartsMask, "more place parts than the header holds");
static_assert(kMaxBlock < (std::size_t{1} << (32 - kValueShift)),
              "a block's length of text must fit the header's value");

constexpr std::size_t kOffsetsBytes = 12;    // int64 index, int32 count
constexpr std::size_t kLineColumnBytes = 8;  // uint32 line, uint32 column, saturated
                                             // as the node records them
constexpr std::size_t kRawPlaceBytes = 1 + ReportPlace::kRawBytes;  // count, bytes
constexpr std::size_t kMaxPlaceBytes = kOffsetsBytes + kLineColumnBytes + kRawPlaceBytes;

constexpr std::size_t place_bytes(unsigned parts) noexcept {
  return ((parts & kPlaceOffsets) ? kOffsetsBytes : 0) +
         ((parts & kPlaceLineColumn) ? kLineColumnBytes : 0) +
         ((parts & kPlaceRaw) ? kRawPlaceBytes : 0);
}

inline void store32(char *at, std::uint32_t value) noexcept { std::memcpy(at, &value, 4); }
inline std::uint32_t load32(const char *at) noexcept {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// One argument of a report, as a `strings` record carries it; a start tag's
// name and a piece of text with its length travel the same way when lent.
struct Argument {
  const XML_Char *string;
  int value;
};
inline Argument argument_of(const XML_Char *string) noexcept { return {string, 0}; }
inline Argument argument_of(int value) noexcept { return {nullptr, value}; }
template <typename T>
T from_argument(const Argument &argument) noexcept {
  if constexpr (std::is_same_v<T, int>)
    return argument.value;
  else
    return argument.string;
}

// What a handler of type Handler (void (*)(void *, Args...)) takes after its
// user data, for the `strings` and `bare` travels.
template <typename Handler>
struct Arguments;
template <typename... Args>
struct Arguments<void (*)(void *, Args...)> {
  using Handler = void (*)(void *, Args...);
  static_assert(sizeof...(Args) <= kMaxReportArguments, "raise kMaxReportArguments");
  static_assert(((std::is_same_v<Args, const XML_Char *> || std::is_same_v<Args, int>)&&...),
                "a `strings` report takes strings and ints only");
  static constexpr int kCount = sizeof...(Args);
  static constexpr bool kIsString[kMaxReportArguments + 1] = {
      std::is_same_v<Args, const XML_Char *>...};

  template <std::size_t... I>
  static void call(Handler handler, void *user_data, const Argument *arguments,
                   std::index_sequence<I...>) noexcept {
    handler(user_data, from_argument<Args>(arguments[I])...);
  }
  static void call(Handler handler, void *user_data, const Argument *arguments) noexcept {
    call(handler, user_data, arguments, std::index_sequence_for<Args...>{});
  }
};

template <typename Member>
struct MemberOf;
template <typename Handler>
struct MemberOf<Handler Handlers::*> {
  using type = Handler;
};

// A report too large for a block, by reference to expat's own memory; valid
// while the helper waits in the handler that wrote it.
struct Lent {
  std::uint32_t kind;
  unsigned parts;
  ReportPlace place;
  Argument arguments[kMaxReportArguments];  // a start tag's name; a piece of
                                            // text and its length
  const XML_Char **attributes;              // of a start tag
};

// The blocks and their hand-over. Block n (counting without end) lives in
// slot n % kBlocks; the helper writes block `produced_` while the builder
// reads blocks `consumed_` to `produced_ - 1`. Either side that has to wait
// spins a little, then sleeps on its condition variable; the other side
// takes the lock to wake it only when it said it sleeps, so a hand-over
// costs no system call while both keep up.
class Ring {
 public:
  struct Block {
    char *data;
    std::size_t used;
    bool last;
  };

  explicit Ring(std::size_t block_size) noexcept
      : block_size_(block_size), memory_(static_cast<char *>(g_malloc(kBlocks * block_size))) {
    for (unsigned i = 0; i < kBlocks; ++i) blocks_[i] = Block{memory_ + i * block_size, 0, false};
  }
  ~Ring() { g_free(memory_); }
  Ring(const Ring &) = delete;
  Ring &operator=(const Ring &) = delete;

  std::size_t block_size() const noexcept { return block_size_; }

  // ---- the helper's side
  char *writing() noexcept { return blocks_[produced_.load(kOrder) % kBlocks].data; }

  void publish(std::size_t used, bool last) noexcept {
    std::uint32_t n = produced_.load(kOrder);
    Block &block = blocks_[n % kBlocks];
    block.used = used;
    block.last = last;
    produced_.store(n + 1, kOrder);
    if (builder_sleeps_.load(kOrder)) wake(builder_wakes_);
  }

  // Until the block to write next is no longer being read.
  void wait_for_room() noexcept {
    std::uint32_t n = produced_.load(kOrder);
    wait(helper_sleeps_, helper_wakes_,
         [&] { return n - consumed_.load(kOrder) < kBlocks || cancelled_.load(kOrder); });
  }

  // Until every block handed over has been read.
  void wait_until_read() noexcept {
    std::uint32_t n = produced_.load(kOrder);
    wait(helper_sleeps_, helper_wakes_,
         [&] { return consumed_.load(kOrder) == n || cancelled_.load(kOrder); });
  }

  // ---- the builder's side
  const Block &wait_for_block() noexcept {
    std::uint32_t n = consumed_.load(kOrder);
    wait(builder_sleeps_, builder_wakes_, [&] { return produced_.load(kOrder) != n; });
    return blocks_[n % kBlocks];
  }

  void give_back() noexcept {
    consumed_.store(consumed_.load(kOrder) + 1, kOrder);
    if (helper_sleeps_.load(kOrder)) wake(helper_wakes_);
  }

  // A pull reader freed in the middle of a document: the helper's waits
  // return at once from now on, so that it runs to its end unheld.
  void cancel() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true, kOrder);
    helper_wakes_.notify_one();
  }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  // Sequentially consistent: a side stores that it sleeps, then looks at the
  // other's counter; the other stores its counter, then looks whether to
  // wake. One of the two then sees the other's store.
  static constexpr std::memory_order kOrder = std::memory_order_seq_cst;
  // The spin is plain loads, without the CPU's spin-wait hint: under a
  // hypervisor a run of those hints counts as a stuck spin lock and makes
  // it take the virtual CPU away (bench/results/choices.md).
  static constexpr int kSpins = 8000;

  template <typename Ready>
  void wait(std::atomic<bool> &sleeps, std::condition_variable &wakes, Ready ready) noexcept {
    for (int spin = 0; spin < kSpins; ++spin)
      if (ready()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps.store(true, kOrder);
    while (!ready()) wakes.wait(lock);
    sleeps.store(false, kOrder);
  }

  void wake(std::condition_variable &wakes) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    wakes.notify_one();
  }

  std::size_t block_size_;
  char *memory_;
  Block blocks_[kBlocks];
  alignas(64) std::atomic<std::uint32_t> produced_{0};
  alignas(64) std::atomic<std::uint32_t> consumed_{0};
  alignas(64) std::atomic<bool> helper_sleeps_{false};
  std::atomic<bool> builder_sleeps_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable helper_wakes_;
  std::condition_variable builder_wakes_;
};

}  // namespace

// Writes expat's reports into the ring, in the helper thread.
class Encoder {
 public:
  Encoder(Ring &ring, const Handlers &handlers, PlaceNeeds one_call, PlaceNeeds split) noexcept
      : ring_(ring), handlers_(handlers), block_size_(ring.block_size()), needs_{one_call, split} {
    text_parts_ = one_call[ReportKind::character_data];
    fill_ = block_size_ < kFirstFill ? block_size_ : kFirstFill;
    take_block();
  }

  void attach(XML_Parser parser) noexcept { parser_ = parser; }
  // The builder's choice of handlers, copied before the helper started.
  const Handlers &handlers() const noexcept { return handlers_; }
  bool saw_element() const noexcept { return saw_element_; }

  void begin_call(bool split_input) noexcept {
    split_input_ = split_input;
    now_ = &needs_[split_input ? 1 : 0];
    text_parts_ = needs()[ReportKind::character_data];
    char *record = cur_;
    fits(4, record);
    store32(record, kCall | static_cast<std::uint32_t>(split_input) << kValueShift);
    cur_ = record + 4;
  }

  // The top element's start tag carries its first bytes in any case (see
  // place_needs()).
  void start(const XML_Char *name, const XML_Char **attributes) noexcept {
    unsigned parts = needs()[ReportKind::start_element] | (saw_element_ ? 0u : kPlaceRaw);
    saw_element_ = true;
    char *record = cur_;
    fits(4 + kMaxPlaceBytes, record);
    cur_ = put_place(record + 4, parts);
    std::uint32_t count = 0;
    if (!put_string(name, record))
      return lend_record(record, kind_of(ReportKind::start_element), parts, {argument_of(name)},
                         attributes);
    for (; attributes[count]; ++count)
      if (!put_string(attributes[count], record))
        return lend_record(record, kind_of(ReportKind::start_element), parts, {argument_of(name)},
                           attributes);
    store32(record,
            kind_of(ReportKind::start_element) | parts << kPartsShift | count << kValueShift);
  }

  // A report that carries nothing but its kind, and its place if asked:
  // mostly an end tag, with none.
  void bare(std::uint32_t kind) noexcept {
    unsigned parts = now_->parts[kind];
    if (!parts && end_ - cur_ >= 4) {
      store32(cur_, kind);
      cur_ += 4;
      return;
    }
    placed_bare(kind, parts);
  }

  [[gnu::noinline]] void placed_bare(std::uint32_t kind, unsigned parts) noexcept {
    char *record = cur_;
    fits(4 + place_bytes(parts), record);
    store32(record, kind | parts << kPartsShift);
    cur_ = put_place(record + 4, parts);
  }

  // A report of the pipeline's own kinds, which carries no place.
  void unplaced(std::uint32_t kind) noexcept {
    char *record = cur_;
    fits(4, record);
    store32(record, kind);
    cur_ = record + 4;
  }

  // Most reports of character data are a line break or the blanks of an
  // indentation: short, with no place to carry. One that may have filled
  // expat's conversion buffer, and the next one, carry their offsets and
  // first bytes (see place_needs()).
  void text(const XML_Char *piece, int length) noexcept {
    auto bytes = static_cast<std::size_t>(length > 0 ? length : 0);
    if (!text_parts_ && bytes < 16 && static_cast<std::size_t>(end_ - cur_) >= 4 + bytes) {
      store32(cur_, kind_of(ReportKind::character_data) | static_cast<std::uint32_t>(bytes)
                                                              << kValueShift);
      common::copy_short(cur_ + 4, piece, bytes);
      cur_ += 4 + bytes;
      return;
    }
    any_text(piece, bytes);
  }

  [[gnu::noinline]] void any_text(const XML_Char *piece, std::size_t bytes) noexcept {
    constexpr std::uint32_t kind = kind_of(ReportKind::character_data);
    constexpr unsigned kMayBeCut = kPlaceOffsets | kPlaceRaw;
    int length = static_cast<int>(bytes);
    unsigned cut = length >= kLeastFullChunk ? kMayBeCut : 0u;
    unsigned parts = text_parts_ | cut;
    text_parts_ = needs()[ReportKind::character_data] | cut;
    std::size_t size = 4 + place_bytes(parts) + bytes;
    char *record = cur_;
    if (size > block_size_) {
      Lent lent{kind, parts, capture(parts), {{piece, length}}, nullptr};
      return lend(lent);
    }
    fits(size, record);
    store32(record, kind | parts << kPartsShift | static_cast<std::uint32_t>(bytes) << kValueShift);
    char *at = put_place(record + 4, parts);
    std::memcpy(at, piece, bytes);
    cur_ = at + bytes;
  }

  // A `strings` report: its place, then each argument in order, a string
  // unless it is null (the header's null bits say so), an int as 4 bytes.
  template <typename... Args>
  void strings(std::uint32_t kind, Args... args) noexcept {
    unsigned parts = now_->parts[kind];
    char *record = cur_;
    fits(4 + kMaxPlaceBytes, record);
    cur_ = put_place(record + 4, parts);
    const Argument arguments[] = {argument_of(args)...};
    constexpr bool kIsString[] = {std::is_same_v<Args, const XML_Char *>...};
    std::uint32_t nulls = 0;
    for (std::size_t i = 0; i < sizeof...(Args); ++i) {
      bool fitted = true;
      if (!kIsString[i])
        fitted = put_int(arguments[i].value, record);
      else if (!arguments[i].string)
        nulls |= 1u << i;
      else
        fitted = put_string(arguments[i].string, record);
      if (!fitted) return lend_record(record, kind, parts, {argument_of(args)...}, nullptr);
    }
    store32(record, kind | parts << kPartsShift | nulls << kNullShift);
  }

  // Hands over the block being written as the last one.
  void finish() noexcept { ring_.publish(static_cast<std::size_t>(cur_ - begin_), true); }
  // Hands over what the block being written holds, between two reports.
  void flush() noexcept {
    if (cur_ == begin_) return;
    ring_.publish(static_cast<std::size_t>(cur_ - begin_), false);
    take_block();
  }

 private:
  const PlaceNeeds &needs() const noexcept { return *now_; }

  // The first blocks are handed over when a fraction of them is filled, a
  // larger one each time, so that the builder starts soon after expat.
  void take_block() noexcept {
    ring_.wait_for_room();
    if (ring_.cancelled() && parser_) XML_StopParser(parser_, XML_FALSE);
    begin_ = ring_.writing();
    cur_ = begin_;
    end_ = begin_ + fill_;
    if (fill_ < block_size_) fill_ = 2 * fill_ < block_size_ ? 2 * fill_ : block_size_;
  }

  // Makes room for `more` bytes at cur_, in the record that begins at
  // record (record <= cur_); moves the record so far into a fresh block when
  // the current one is full. False when the record would outgrow a block.
  bool fits(std::size_t more, char *&record) noexcept {
    if (static_cast<std::size_t>(end_ - cur_) >= more) return true;
    return move_on(more, record);
  }

  [[gnu::noinline]] bool move_on(std::size_t more, char *&record) noexcept {
    auto partial = static_cast<std::size_t>(cur_ - record);
    if (partial + more > block_size_) return false;
    if (record == begin_) {  // alone in a block handed over early: fill it all
      end_ = begin_ + block_size_;
      return true;
    }
    ring_.publish(static_cast<std::size_t>(record - begin_), false);
    char *old = record;
    take_block();
    // The old block's bytes past its end are not read by the builder.
    std::memcpy(begin_, old, partial);
    record = begin_;
    cur_ = begin_ + partial;
    if (static_cast<std::size_t>(end_ - cur_) < more) end_ = begin_ + block_size_;
    return true;
  }

  bool put_string(const XML_Char *string, char *&record) noexcept {
    std::size_t length = std::strlen(string);
    if (!fits(length + 5, record)) return false;
    store32(cur_, static_cast<std::uint32_t>(length));
    common::copy_short(cur_ + 4, string, length + 1);
    cur_ += length + 5;
    return true;
  }

  bool put_int(int value, char *&record) noexcept {
    if (!fits(4, record)) return false;
    store32(cur_, static_cast<std::uint32_t>(value));
    cur_ += 4;
    return true;
  }

  ReportPlace capture(unsigned parts) noexcept {
    ReportPlace place;
    capture_place(parser_, lines_, split_input_, parts, &place);
    return place;
  }

  char *put_place(char *at, unsigned parts) noexcept {
    if (!parts) return at;
    ReportPlace place = capture(parts);
    if (parts & kPlaceOffsets) {
      auto index = static_cast<std::int64_t>(place.byte_index);
      auto count = static_cast<std::int32_t>(place.byte_count);
      std::memcpy(at, &index, 8);
      std::memcpy(at + 8, &count, 4);
      at += kOffsetsBytes;
    }
    if (parts & kPlaceLineColumn) {
      store32(at, tree::saturated(place.line));
      store32(at + 4, tree::saturated(place.column));
      at += kLineColumnBytes;
    }
    if (parts & kPlaceRaw) {
      at[0] = static_cast<char>(place.raw_length);
      std::memcpy(at + 1, place.raw, ReportPlace::kRawBytes);
      at += kRawPlaceBytes;
    }
    return at;
  }

  void lend_record(char *record, std::uint32_t kind, unsigned parts,
                   std::initializer_list<Argument> arguments, const XML_Char **attributes) noexcept;
  void lend(const Lent &lent) noexcept;

  Ring &ring_;
  Handlers handlers_;
  std::size_t block_size_;
  PlaceNeeds needs_[2];
  const PlaceNeeds *now_ = &needs_[0];  // of the call at hand
  XML_Parser parser_ = nullptr;
  LineCounter lines_;  // answers for parser_
  bool split_input_ = false;
  unsigned text_parts_ = 0;  // needs()[character_data], and more after a long report
  bool saw_element_ = false;
  char *begin_ = nullptr;
  char *cur_ = nullptr;
  char *end_ = nullptr;
  std::size_t fill_;  // how much of the next block to fill before handing it over
};

namespace {

const char *read_place(const char *at, unsigned parts, ReportPlace *place) noexcept {
  if (parts & kPlaceOffsets) {
    std::int64_t index;
    std::int32_t count;
    std::memcpy(&index, at, 8);
    std::memcpy(&count, at + 8, 4);
    place->byte_index = static_cast<XML_Index>(index);
    place->byte_count = count;
    at += kOffsetsBytes;
  }
  if (parts & kPlaceLineColumn) {
    place->line = load32(at);
    place->column = load32(at + 4);
    at += kLineColumnBytes;
  }
  if (parts & kPlaceRaw) {
    place->raw_length = at[0];
    std::memcpy(place->raw, at + 1, ReportPlace::kRawBytes);
    at += kRawPlaceBytes;
  }
  return at;
}

}  // namespace

// The place was written into the record before the arguments that did not
// fit; the record is dropped and its report lent instead.
void Encoder::lend_record(char *record, std::uint32_t kind, unsigned parts,
                          std::initializer_list<Argument> arguments,
                          const XML_Char **attributes) noexcept {
  Lent lent{kind, parts, ReportPlace{}, {}, attributes};
  std::copy(arguments.begin(), arguments.end(), lent.arguments);
  read_place(record + 4, parts, &lent.place);
  cur_ = record;
  lend(lent);
}

void Encoder::lend(const Lent &lent) noexcept {
  char *record = cur_;
  fits(4 + sizeof lent, record);
  store32(record, kLent);
  std::memcpy(record + 4, &lent, sizeof lent);
  cur_ = record + 4 + sizeof lent;
  ring_.publish(static_cast<std::size_t>(cur_ - begin_), false);
  ring_.wait_until_read();
  take_block();
}

namespace {

Encoder *encoder_of(void *user_data) noexcept { return static_cast<Encoder *>(user_data); }

void XMLCALL encode_start(void *user_data, const XML_Char *name, const XML_Char **attributes) {
  encoder_of(user_data)->start(name, attributes);
}
void XMLCALL encode_text(void *user_data, const XML_Char *piece, int length) {
  encoder_of(user_data)->text(piece, length);
}
// As the builder's own handler, the answer is always "handled".
int XMLCALL encode_external_entity(XML_Parser parser, const XML_Char *, const XML_Char *,
                                   const XML_Char *, const XML_Char *) {
  encoder_of(XML_GetUserData(parser))->unplaced(kExternalEntity);
  return XML_STATUS_OK;
}

template <std::uint32_t Kind, typename Handler>
struct Encode;
template <std::uint32_t Kind, typename... Args>
struct Encode<Kind, void (*)(void *, Args...)> {
  static void XMLCALL strings(void *user_data, Args... args) {
    encoder_of(user_data)->strings(Kind, args...);
  }
  static void XMLCALL bare(void *user_data, Args...) { encoder_of(user_data)->bare(Kind); }
};

// The encoder's handler of each travel, for a report whose builder's
// handler has type Handler.
template <ReportKind K, typename Handler>
Handler encoder_start() noexcept {
  return encode_start;
}
template <ReportKind K, typename Handler>
Handler encoder_text() noexcept {
  return encode_text;
}
template <ReportKind K, typename Handler>
Handler encoder_strings() noexcept {
  return Encode<kind_of(K), Handler>::strings;
}
template <ReportKind K, typename Handler>
Handler encoder_bare() noexcept {
  return Encode<kind_of(K), Handler>::bare;
}

// Replays the records of blocks into the builder, in the calling thread.
class Replay {
 public:
  explicit Replay(Builder *state) noexcept : state_(state), handlers_(&state->handlers) {}
  ~Replay() { g_free(attributes_); }
  Replay(const Replay &) = delete;
  Replay &operator=(const Replay &) = delete;

  // The handlers the reports go to: the builder's own, or a pull reader's,
  // which it may change between two reports. A null one is passed over.
  void use(const Handlers *handlers) noexcept { handlers_ = handlers; }

  void block(const char *at, const char *end) noexcept {
    static constexpr bool kGoOn = false;
    step(at, end, &kGoOn);
  }

  // Replays records from at until end, or until a handler has set *stop;
  // returns where it stopped.
  const char *step(const char *at, const char *end, const bool *stop) noexcept {
    while (at < end && !*stop) {
      std::uint32_t header = load32(at);
      at += 4;
      // Every record says what place it carries: a handler that asks of one
      // that carries none is caught, not answered with an older report's.
      state_->place_parts = (header >> kPartsShift) & kPartsMask;
      switch (header & kKindMask) {
#define DENDREL_REPLAY(kind, setter, travel)           \
  case kind_of(ReportKind::kind):                      \
    at = replay_##travel<&Handlers::kind>(header, at); \
    break;
        DENDREL_READ_REPORTS(DENDREL_REPLAY)
#undef DENDREL_REPLAY
        case kCall:
          begin_input_call(state_, (header >> kValueShift) != 0);
          break;
        case kExternalEntity:
          if (handlers_->external_entity) handlers_->external_entity(state_);
          break;
        case kLent: {
          Lent lent;
          std::memcpy(&lent, at, sizeof lent);
          at += sizeof lent;
          lent_report(lent);
          break;
        }
        default:
          g_error("dendrel: unknown record in a two-thread parse");
      }
    }
    return at;
  }

 private:
  template <auto Field>
  using HandlerAt = typename MemberOf<decltype(Field)>::type;

  const char *take_place(std::uint32_t header, const char *at) noexcept {
    unsigned parts = (header >> kPartsShift) & kPartsMask;
    return parts ? read_place(at, parts, &state_->place) : at;
  }

  static const XML_Char *take_string(const char **at) noexcept {
    std::uint32_t length = load32(*at);
    const XML_Char *string = *at + 4;
    *at += length + 5;
    return string;
  }

  template <auto Field>
  const char *replay_start(std::uint32_t header, const char *at) noexcept {
    at = take_place(header, at);
    std::uint32_t count = header >> kValueShift;
    if (count + 1 > capacity_) {
      capacity_ = 2 * capacity_ > count + 1 ? 2 * capacity_ : count + 1;
      attributes_ = g_renew(const XML_Char *, attributes_, capacity_);
    }
    const XML_Char *name = take_string(&at);
    for (std::uint32_t i = 0; i < count; ++i) attributes_[i] = take_string(&at);
    attributes_[count] = nullptr;
    if (auto handler = handlers_->*Field) handler(state_, name, attributes_);
    return at;
  }

  template <auto Field>
  const char *replay_text(std::uint32_t header, const char *at) noexcept {
    at = take_place(header, at);
    std::uint32_t length = header >> kValueShift;
    if (auto handler = handlers_->*Field) handler(state_, at, static_cast<int>(length));
    return at + length;
  }

  template <auto Field>
  const char *replay_bare(std::uint32_t header, const char *at) noexcept {
    at = take_place(header, at);
    const Argument none[kMaxReportArguments] = {};
    if (auto handler = handlers_->*Field) Arguments<HandlerAt<Field>>::call(handler, state_, none);
    return at;
  }

  template <auto Field>
  const char *replay_strings(std::uint32_t header, const char *at) noexcept {
    using Taken = Arguments<HandlerAt<Field>>;
    at = take_place(header, at);
    std::uint32_t nulls = header >> kNullShift;
    Argument arguments[kMaxReportArguments] = {};
    for (int i = 0; i < Taken::kCount; ++i) {
      if (!Taken::kIsString[i]) {
        arguments[i].value = static_cast<int>(load32(at));
        at += 4;
      } else if (!(nulls & (1u << i))) {
        arguments[i].string = take_string(&at);
      }
    }
    if (auto handler = handlers_->*Field) Taken::call(handler, state_, arguments);
    return at;
  }

  template <auto Field>
  void lent_start(const Lent &lent) noexcept {
    if (auto handler = handlers_->*Field)
      handler(state_, lent.arguments[0].string, lent.attributes);
  }
  template <auto Field>
  void lent_text(const Lent &lent) noexcept {
    if (auto handler = handlers_->*Field)
      handler(state_, lent.arguments[0].string, lent.arguments[0].value);
  }
  template <auto Field>
  void lent_strings(const Lent &lent) noexcept {
    if (auto handler = handlers_->*Field)
      Arguments<HandlerAt<Field>>::call(handler, state_, lent.arguments);
  }
  template <auto Field>
  void lent_bare(const Lent &lent) noexcept {
    lent_strings<Field>(lent);
  }

  void lent_report(const Lent &lent) noexcept {
    state_->place_parts = lent.parts;
    state_->place = lent.place;
    switch (lent.kind) {
#define DENDREL_LENT(kind, setter, travel) \
  case kind_of(ReportKind::kind):          \
    lent_##travel<&Handlers::kind>(lent);  \
    break;
      DENDREL_READ_REPORTS(DENDREL_LENT)
#undef DENDREL_LENT
      default:
        g_error("dendrel: unknown lent report in a two-thread parse");
    }
  }

  Builder *state_;
  const Handlers *handlers_;
  const XML_Char **attributes_ = nullptr;
  std::uint32_t capacity_ = 0;
};

// What the helper thread is given, and what it leaves for the caller.
struct Job {
  Mode mode;
  std::size_t piece_size;
  FeedFunction feed;
  void *context;
  Ring *ring;
  Handlers handlers;
  PlaceNeeds one_call;
  PlaceNeeds split;
  ParseStatus status;
};

void *parse_in_helper(void *argument) {
  Job &job = *static_cast<Job *>(argument);
  Encoder encoder(*job.ring, job.handlers, job.one_call, job.split);
  TreeParse parse(job.mode, job.piece_size, nullptr, &encoder);
  job.feed(parse, job.context);
  parse.report(&job.status, encoder.saw_element());
  encoder.finish();
  // The parser, and expat's copy of the input with it, is freed while the
  // builder replays the last block (the caller joins this thread after).
  return nullptr;
}

std::size_t block_size_for(std::size_t size, std::size_t wanted) noexcept {
  if (wanted)
    return wanted < kSmallestBlock ? kSmallestBlock : wanted > kMaxBlock ? kMaxBlock : wanted;
  std::size_t block = size / 16;
  if (block < kMinBlock) return kMinBlock;
  if (block > kMaxBlock) return kMaxBlock;
  return (block + 4095) & ~std::size_t{4095};
}

}  // namespace

// Exactly the handlers that the builder chose, so that expat reports (and
// parses) as it would to the builder itself.
void install_encoder(XML_Parser parser, Encoder *encoder) noexcept {
  const Handlers &handlers = encoder->handlers();
  encoder->attach(parser);
  XML_SetUserData(parser, encoder);
#define DENDREL_ENCODE(kind, setter, travel) \
  if (handlers.kind) setter(parser, encoder_##travel<ReportKind::kind, decltype(handlers.kind)>());
  DENDREL_READ_REPORTS(DENDREL_ENCODE)
#undef DENDREL_ENCODE
  if (handlers.external_entity) XML_SetExternalEntityRefHandler(parser, encode_external_entity);
}

void begin_call(Encoder *encoder, bool split_input) noexcept { encoder->begin_call(split_input); }

// A pull reader's two threads: the ring, the encoder that the reader's
// helper feeds expat through, and a replay that the reader resumes at each
// call, so that it stops at every event it reports.
class Stream {
 public:
  Stream(Builder *state, std::size_t block_size) noexcept
      : ring_(block_size_for(0, block_size ? block_size : kMaxBlock)),
        encoder_(ring_, state->handlers, place_needs(*state, false), place_needs(*state, true)),
        replay_(state) {}

  Encoder *encoder() noexcept { return &encoder_; }
  void use(const Handlers *handlers) noexcept { replay_.use(handlers); }
  void cancel() noexcept { ring_.cancel(); }
  bool cancelled() const noexcept { return ring_.cancelled(); }
  void flush() noexcept { encoder_.flush(); }

  bool replay(const bool *stop) noexcept {
    for (;;) {
      if (!block_) {
        block_ = &ring_.wait_for_block();
        at_ = block_->data;
      }
      const char *end = block_->data + block_->used;
      at_ = replay_.step(at_, end, stop);
      if (at_ != end) return true;
      bool last = block_->last;
      // A lent report's helper waits for this, its strings being used.
      ring_.give_back();
      block_ = nullptr;
      if (last) return false;
      if (*stop) return true;
    }
  }

 private:
  Ring ring_;
  Encoder encoder_;
  Replay replay_;
  const Ring::Block *block_ = nullptr;  // being replayed, not yet given back
  const char *at_ = nullptr;
};

Stream *stream_new(Builder *builder, std::size_t block_size) noexcept {
  return new Stream(builder, block_size);
}
void stream_free(Stream *stream) noexcept { delete stream; }
Encoder *stream_encoder(Stream *stream) noexcept { return stream->encoder(); }
bool stream_saw_element(Stream *stream) noexcept { return stream->encoder()->saw_element(); }
void stream_finish(Stream *stream) noexcept { stream->encoder()->finish(); }
void stream_cancel(Stream *stream) noexcept { stream->cancel(); }
bool stream_cancelled(const Stream *stream) noexcept { return stream->cancelled(); }
void stream_use(Stream *stream, const Handlers *handlers) noexcept { stream->use(handlers); }
bool stream_replay(Stream *stream, const bool *stop) noexcept { return stream->replay(stop); }

void stream_flush(Stream *stream) noexcept { stream->flush(); }

}  // namespace pipeline

// The helper starts with every signal blocked, so that signals go to the
// caller's threads as before, and with the default stack size, which expat
// needs in deeply nested entities.
bool run_two_thread_parse(const ParseSetup &setup, ParseStatus *status, FeedFunction feed,
                          void *context, DendrelNode **root) noexcept {
  const ThreadUse &threads = setup.options.threads;
  Builder state;
  choose_handlers(&state, setup.options);
  pipeline::Ring ring(pipeline::block_size_for(setup.size, threads.block_size));
  pipeline::Job job{setup.mode,
                    setup.piece_size,
                    feed,
                    context,
                    &ring,
                    state.handlers,
                    place_needs(state, false),
                    place_needs(state, true),
                    ParseStatus{}};
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t helper;
  int failed = (threads.start_thread ? threads.start_thread : pthread_create)(
      &helper, nullptr, pipeline::parse_in_helper, &job);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed) return false;
  {
    pipeline::Replay replay(&state);
    for (;;) {
      const pipeline::Ring::Block &block = ring.wait_for_block();
      replay.block(block.data, block.data + block.used);
      bool last = block.last;
      ring.give_back();
      if (last) break;
    }
  }
  // The helper may still be on its way out, but is done with the tree.
  *root = take_tree(&state);
  pthread_join(helper, nullptr);
  if (status) *status = job.status;
  return true;
}

}  // namespace dendrel::read
