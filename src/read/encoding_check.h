// Telling bytes that are wrong for the document's encoding from plain
// syntax errors, which expat reports alike. Never installed.
#ifndef DENDREL_READ_ENCODING_CHECK_H
#define DENDREL_READ_ENCODING_CHECK_H

#include <glib.h>

#include <cstddef>

namespace dendrel::read {

// Whether the bytes at offset `at` of the input cannot be a character of the
// document's encoding, as far as that can be told: an expat "invalid token"
// there is then an encoding fault rather than a syntax one. Only UTF-8 and
// US-ASCII documents are judged; for others the answer is false.
bool is_invalid_for_encoding(const char *data, std::size_t length, std::size_t at) noexcept;

// The same judgement from parts of the document: head, its first
// head_length bytes, which hold at least everything up to the end of its
// XML declaration (the first "?>"), and the `available` bytes from offset
// `at` on (four are enough).
bool is_invalid_for_encoding(const char *head, std::size_t head_length, const char *bytes,
                             std::size_t available) noexcept;

// The first bytes of a document, kept as they are read for a reader that
// keeps no copy of the whole: as many as is_invalid_for_encoding() needs of
// them, which is up to the first "?>" for a document that opens with an XML
// declaration and a few bytes for any other.
class DocumentHead {
 public:
  DocumentHead() noexcept;
  ~DocumentHead();
  DocumentHead(const DocumentHead &) = delete;
  DocumentHead &operator=(const DocumentHead &) = delete;

  // Takes the next length bytes of the document; once the head is
  // complete, nothing more is taken.
  void keep(const char *bytes, std::size_t length) noexcept;
  bool complete() const noexcept { return complete_; }

  const char *data() const noexcept { return bytes_->str; }
  std::size_t length() const noexcept { return bytes_->len; }

 private:
  GString *bytes_;
  bool complete_ = false;
};

}  // namespace dendrel::read

#endif
