// BytesBuilder: a growable byte buffer that must not be copied once written to.
#ifndef UTILS_TEXT_BYTES_BUILDER_H_
#define UTILS_TEXT_BYTES_BUILDER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

// Writes append to the buffer, which grows geometrically, so appending n bytes one at a time
// costs amortised constant time each. Not locked: one thread at a time.
//
// Copy check: the first write records the builder's own address in `addr`. A copy (by
// construction or assignment) keeps the original's `addr`, so the copy's next write finds an
// address that is not its own and raises Failure("utils: illegal use of non-zero BytesBuilder
// copied by value") without writing. A copy of a builder that was never written to is a fresh
// builder. A move hands the content and the right to write over to the target and leaves the
// source empty and unwritten.
class BytesBuilder {
 public:
  BytesBuilder() = default;
  BytesBuilder(const BytesBuilder&) = default;
  BytesBuilder& operator=(const BytesBuilder&) = default;
  BytesBuilder(BytesBuilder&& other) noexcept;
  BytesBuilder& operator=(BytesBuilder&& other) noexcept;
  ~BytesBuilder() = default;

  // Appends the bytes of `s`.
  void WriteString(std::string_view s);
  // Appends one byte.
  void WriteByte(char c);
  // Appends `data`; returns the count written (all of it) and no error.
  Result<int> Write(std::span<const uint8_t> data);

  // The content as text.
  std::string String() const { return buf; }
  // The content without a copy; valid until the next change.
  std::string_view View() const { return buf; }
  // Bytes held.
  int Len() const { return static_cast<int>(buf.size()); }
  // Bytes the storage holds before it must grow.
  int Cap() const { return static_cast<int>(buf.capacity()); }

  // Empties the content and keeps the storage for reuse; the builder counts as unwritten again.
  void Reset();
  // Empties the content and releases the storage; the builder counts as unwritten again.
  void Cleanup();
  // Makes room for `n` more bytes without a later reallocation (a write, so the copy check
  // applies); then, when the storage is larger than `max_keep` bytes and the content with the `n`
  // bytes fits in `max_keep`, gives the surplus storage back. A builder reused for many messages
  // so keeps at most `max_keep` bytes after a large one. max_keep <= 0 never shrinks.
  void CheckSize(int n, int max_keep);

  // Two upper-case hex digits per byte of the content, each followed by `separator`.
  std::string HexString(std::string_view separator) const;
  // The content in standard Base64 (RFC 4648 alphabet, '=' padding).
  std::string Base64String() const;
  // Writes the content to the file `path`, replacing it; an error when it cannot be written.
  Error SaveToFile(const std::string& path) const;

  // Fields, in this order: the copy-check address (null until the first write), the content.
  const BytesBuilder* addr = nullptr;
  std::string buf;

 protected:
  // Runs before every write: records this builder's address, or raises the copy failure.
  void copyCheck();
};

}  // namespace utils

#endif  // UTILS_TEXT_BYTES_BUILDER_H_
