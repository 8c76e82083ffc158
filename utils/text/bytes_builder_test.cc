/*
 * Checks BytesBuilder through its public methods, comparing content, sizes and failure texts with
 * literal expectations. Each write that must be refused is passed as a callable to FailureOf,
 * which turns a raised Failure into its text for comparison with kCopyMessage. The other tests
 * cover moves, storage growth and release, hex and Base64 text, and a round trip through a
 * temporary file. Each test builds its own builders, so their order does not matter.
 */
#include "utils/text/bytes_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "testsupport/run_program.h"
#include "utils/core/failure.h"

namespace utils {
namespace {

constexpr char kCopyMessage[] = "utils: illegal use of non-zero BytesBuilder copied by value";

// Runs `write` and returns the failure text it raised, or "" when it returned.
template <typename F>
std::string FailureOf(F&& write) {
  try {
    write();
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

TEST(BytesBuilderTest, CopiesOfAWrittenBuilderCannotWrite) {
  BytesBuilder original;
  original.WriteString("ab");

  BytesBuilder constructed(original);
  BytesBuilder assigned;
  assigned = original;
  for (BytesBuilder* copy : {&constructed, &assigned}) {
    EXPECT_EQ(FailureOf([&] { copy->WriteString("x"); }), kCopyMessage);
    EXPECT_EQ(FailureOf([&] { copy->WriteByte('x'); }), kCopyMessage);
    // An empty write must be refused too, since the check does not depend on the length.
    EXPECT_EQ(FailureOf([&] { (void)copy->Write({}); }), kCopyMessage);
    EXPECT_EQ(FailureOf([&] { copy->CheckSize(10, 0); }), kCopyMessage);
    EXPECT_EQ(copy->String(), "ab");  // nothing written
  }
  // The original stays usable, and a copy of a copy is still a copy.
  original.WriteString("c");
  EXPECT_EQ(original.String(), "abc");
  BytesBuilder second(constructed);
  EXPECT_EQ(FailureOf([&] { second.WriteString("x"); }), kCopyMessage);
  // Emptying a copy makes it a builder of its own.
  constructed.Reset();
  constructed.WriteString("new");
  EXPECT_EQ(constructed.String(), "new");
}

TEST(BytesBuilderTest, CopiesOfAnUnwrittenBuilderWork) {
  BytesBuilder original;
  BytesBuilder copy(original);
  BytesBuilder assigned;
  assigned = original;
  // Both copies are taken before this first write, so neither carries an address and each write
  // below records its own.
  original.WriteString("o");
  copy.WriteString("c");
  assigned.WriteString("a");
  EXPECT_EQ(original.String(), "o");
  EXPECT_EQ(copy.String(), "c");
  EXPECT_EQ(assigned.String(), "a");
}

TEST(BytesBuilderTest, MoveHandsTheBuilderOver) {
  BytesBuilder source;
  source.WriteString("ab");
  BytesBuilder target(std::move(source));
  target.WriteString("c");
  EXPECT_EQ(target.String(), "abc");
  source.WriteString("s");  // left empty and unwritten
  EXPECT_EQ(source.String(), "s");

  BytesBuilder assigned;
  assigned = std::move(target);
  assigned.WriteString("d");
  EXPECT_EQ(assigned.String(), "abcd");

  BytesBuilder copy(assigned);  // moving a copy keeps it a copy
  BytesBuilder moved_copy(std::move(copy));
  EXPECT_EQ(FailureOf([&] { moved_copy.WriteString("x"); }), kCopyMessage);
}

TEST(BytesBuilderTest, GrowsGeometrically) {
  BytesBuilder b;
  int reallocations = 0;
  int cap = b.Cap();
  for (int i = 0; i < 100000; ++i) {
    b.WriteByte(static_cast<char>('a' + i % 26));
    if (b.Cap() != cap) {
      ++reallocations;
      cap = b.Cap();
    }
  }
  EXPECT_EQ(b.Len(), 100000);
  // Doubling from 15 bytes passes 100000 after 13 steps (15 * 2^13 = 122880), while growth by a
  // small fixed amount would need far more than 20.
  EXPECT_LE(reallocations, 20);
  EXPECT_EQ(b.View().substr(0, 3), "abc");
}

TEST(BytesBuilderTest, LengthCapacityWriteResetCleanupCheckSize) {
  BytesBuilder b;
  const uint8_t bytes[] = {0x00, 0x7F, 0xFF};
  auto [n, err] = b.Write(bytes);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(err);
  EXPECT_EQ(b.Len(), 3);
  // The length is given because the literal starts with a zero byte, at which a plain conversion
  // would stop.
  EXPECT_EQ(b.String(), std::string("\x00\x7F\xFF", 3));
  EXPECT_EQ(b.HexString(" "), "00 7F FF ");

  b.CheckSize(1000, 0);  // room for 1000 more bytes
  EXPECT_GE(b.Cap(), 1003);
  EXPECT_EQ(b.Len(), 3);
  b.CheckSize(0, 64);  // the surplus storage above 64 bytes goes back
  // Capacity after shrinking is up to the string library, so only bounds are checked.
  EXPECT_LT(b.Cap(), 1003);
  EXPECT_GE(b.Cap(), 3);
  EXPECT_EQ(b.Len(), 3);

  const int cap = b.Cap();
  b.Reset();
  EXPECT_EQ(b.Len(), 0);
  EXPECT_EQ(b.Cap(), cap);  // storage kept for reuse
  b.WriteString(std::string(500, 'x'));
  b.Cleanup();
  EXPECT_EQ(b.Len(), 0);
  EXPECT_LT(b.Cap(), 500);  // storage released
}

TEST(BytesBuilderTest, Base64String) {
  // The inputs go through the three padding lengths. The last one uses the end of the alphabet: FF
  // FE FD splits into 63, 63, 59, 61, which are '/', '/', '7', '9'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& [in, want] : cases) {
    BytesBuilder b;
    b.WriteString(in);
    EXPECT_EQ(b.Base64String(), want) << in;
  }
}

TEST(BytesBuilderTest, SaveToFile) {
  auto path = std::filesystem::temp_directory_path() /
              ("gst_bytes_builder_test_" + std::to_string(platform::ProcessId()) + ".bin");
  BytesBuilder b;
  // The explicit length of 10 keeps the zero byte and what follows it. CR, LF and zero come back
  // unchanged only when the file is written as raw bytes.
  b.WriteString(std::string("line\r\n\0end", 10));
  ASSERT_FALSE(b.SaveToFile(path.string()));
  EXPECT_EQ(testsupport::ReadFile(path), b.String());
  std::filesystem::remove(path);

  Error err = b.SaveToFile("/no/such/folder/file.bin");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "SaveToFile: cannot open /no/such/folder/file.bin");
}

}  // namespace
}  // namespace utils
