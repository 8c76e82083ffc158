/*
 * Gathers bytes in one string and gives them out as hex, Base64 or a file. The writing calls and
 * CheckSize first go through copyCheck, which ties the builder to its own address on the first
 * such call and throws when a later one finds another address there. Moves carry that tie over,
 * Reset and Cleanup drop it, and the const outputs do not check it.
 */
#include "utils/text/bytes_builder.h"

#include <algorithm>
#include <fstream>

#include "utils/core/any.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/core/fs_path.h"
#include "utils/core/hex.h"

namespace utils {

// A tie to other itself becomes a tie to this; a foreign address is kept, so copyCheck still
// throws after the move.
BytesBuilder::BytesBuilder(BytesBuilder&& other) noexcept
    : addr(other.addr == &other ? this : other.addr), buf(std::move(other.buf)) {
  other.addr = nullptr;
  other.buf.clear();
}

BytesBuilder& BytesBuilder::operator=(BytesBuilder&& other) noexcept {
  if (this != &other) {
    addr = other.addr == &other ? this : other.addr;
    buf = std::move(other.buf);
    other.addr = nullptr;
    other.buf.clear();
  }
  return *this;
}

void BytesBuilder::copyCheck() {
  if (addr == nullptr) {
    addr = this;
  } else if (addr != this) {
    throw Failure(Any("utils: illegal use of non-zero BytesBuilder copied by value"));
  }
}

void BytesBuilder::WriteString(std::string_view s) {
  copyCheck();
  buf.append(s);
}

void BytesBuilder::WriteByte(char c) {
  copyCheck();
  buf.push_back(c);
}

Result<int> BytesBuilder::Write(std::span<const uint8_t> data) {
  copyCheck();
  buf.append(reinterpret_cast<const char*>(data.data()), data.size());
  return {static_cast<int>(data.size()), Error()};
}

void BytesBuilder::Reset() {
  addr = nullptr;
  buf.clear();
}

void BytesBuilder::Cleanup() {
  addr = nullptr;
  std::string().swap(buf);
}

// Makes room for n more bytes, a negative n counting as 0. Growth at least doubles the capacity:
// 90 bytes in a capacity of 100 with n = 20 need 110, so 200 are reserved. A larger buffer is cut
// down only when max_keep is positive and the need fits within it.
void BytesBuilder::CheckSize(int n, int max_keep) {
  copyCheck();
  const size_t need = buf.size() + static_cast<size_t>(n > 0 ? n : 0);
  if (need > buf.capacity()) {
    buf.reserve(std::max(need, 2 * buf.capacity()));
  } else if (max_keep > 0 && buf.capacity() > static_cast<size_t>(max_keep) &&
             need <= static_cast<size_t>(max_keep)) {
    std::string smaller;
    smaller.reserve(need);
    smaller.append(buf);
    buf.swap(smaller);
  }
}

std::string BytesBuilder::HexString(std::string_view separator) const {
  return BufToHexStr(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size()), 0,
      separator);
}

std::string BytesBuilder::Base64String() const {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((buf.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(buf[at])); };
  for (; i + 3 <= buf.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and two pads: 0x4D makes v 0x4D0000, with indexes 19 and
  // 16, hence TQ==.
  if (size_t rest = buf.size() - i; rest > 0) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Error BytesBuilder::SaveToFile(const std::string& path) const {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("SaveToFile: cannot open %s", path);
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  // Closing flushes what is still buffered, so the test after it also catches a late write
  // failure.
  out.close();
  if (!out) return Errorf("SaveToFile: cannot write %s", path);
  return Error();
}

}  // namespace utils
