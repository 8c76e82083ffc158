/*
 * Checks that gzip decompression gives the same bytes and errors however the raw data is split,
 * and that file sources name the path in their errors. The gzip tests wrap a PieceSource, which
 * doles out prepared bytes in small pieces, in GunzipIfCompressed and let Drain read it to its end
 * or error. Random data comes from fixed seeds, so a failure can be repeated.
 */
#include "stream/gzip_source.h"

#include <gtest/gtest.h>

#include <random>

#include "stream/file_source.h"
#include "testsupport/gzip.h"
#include "testsupport/run_program.h"

namespace stream {
namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Gzip;

// Hands out `data` in pieces of 1 to `most` bytes, then the end or `endErr`.
class PieceSource : public ByteSource {
 public:
  PieceSource(Bytes data, size_t most, utils::Error endErr = {})
      : data_(std::move(data)), most_(most), endErr_(std::move(endErr)) {}
  utils::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (at_ == data_.size()) return {0, endErr_};
    // The last term varies the size with the position: for `most` 7 the pieces are 1, 2, 4, then 1
    // again. The first piece is one byte, so the two magic bytes arrive in separate reads.
    size_t n = std::min({buf.size(), most_, data_.size() - at_, 1 + at_ % most_});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return {n, {}};
  }
  const std::string& Name() const override { return name_; }

 private:
  Bytes data_;
  size_t most_;
  utils::Error endErr_;
  size_t at_ = 0;
  std::string name_ = "piece";
};

// The same seed gives the same bytes. Byte 0 is 0, so the data cannot be taken for the gzip magic.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  // Half random, half repeated, so that compression has something to do.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 2 ? rng() : i / 64);
  return bytes;
}

// Everything the source gives, and its final error.
utils::Result<Bytes> Drain(ByteSource& source, size_t bufSize) {
  Bytes all;
  // `bufSize` must be above 0: an empty buffer reads 0 bytes, which looks like the end.
  Bytes buf(bufSize);
  while (true) {
    utils::Result<size_t> r = source.Read(buf);
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.value));
    if (r.err) {
      // The error repeats.
      EXPECT_EQ(source.Read(buf).err, r.err);
      return {all, r.err};
    }
    if (r.value == 0) return {all, {}};
  }
}

TEST(GunzipIfCompressedTest, PlainBytesPassUnchanged) {
  // In order: an end while sniffing, half a magic, a right first byte with a wrong second, an
  // unrelated start, and data longer than the 64 KiB input buffer.
  const Bytes cases[] = {{}, {0x1F}, {0x1F, 0x8C, 1, 2}, {0xD3, 0, 0}, RandomBytes(100000, 1)};
  for (const Bytes& plain : cases) {
    for (size_t most : {1, 3, 65536}) {
      auto source = GunzipIfCompressed(std::make_unique<PieceSource>(plain, most));
      auto [got, err] = Drain(*source, 4096);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(got, plain) << plain.size() << " in pieces of " << most;
    }
  }
}

TEST(GunzipIfCompressedTest, DecompressesOneOrMoreMembers) {
  // `a` exceeds the input buffer even when compressed, since its 150000 random bytes do not
  // shrink; `b` gives a short second member.
  Bytes a = RandomBytes(300000, 2), b = RandomBytes(10, 3);
  Bytes twoMembers = Gzip(a);
  Bytes second = Gzip(b);
  twoMembers.insert(twoMembers.end(), second.begin(), second.end());
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  for (size_t most : {1, 7, 65536}) {
    auto one = GunzipIfCompressed(std::make_unique<PieceSource>(Gzip(a), most));
    auto [gotOne, errOne] = Drain(*one, 1000);
    EXPECT_FALSE(errOne) << errOne.Text();
    EXPECT_EQ(gotOne, a);
    auto two = GunzipIfCompressed(std::make_unique<PieceSource>(twoMembers, most));
    auto [gotTwo, errTwo] = Drain(*two, 65536);
    EXPECT_FALSE(errTwo) << errTwo.Text();
    EXPECT_EQ(gotTwo, both);
  }
  // An empty member ends without producing a byte, so the reader has to go on to the raw end
  // before it can report one.
  auto empty = GunzipIfCompressed(std::make_unique<PieceSource>(Gzip({}), 5));
  auto [gotEmpty, errEmpty] = Drain(*empty, 10);
  EXPECT_FALSE(errEmpty) << errEmpty.Text();
  EXPECT_TRUE(gotEmpty.empty());
}

TEST(GunzipIfCompressedTest, CutOrCorruptDataIsAnErrorAfterTheGoodBytes) {
  Bytes plain = RandomBytes(50000, 4);
  Bytes gz = Gzip(plain);
  // Cuts after the magic, after 10 bytes (the fixed gzip header), in the middle and one byte
  // before the end of the trailer.
  for (size_t cut : {size_t{2}, size_t{10}, gz.size() / 2, gz.size() - 1}) {
    Bytes part(gz.begin(), gz.begin() + static_cast<ptrdiff_t>(cut));
    auto source = GunzipIfCompressed(std::make_unique<PieceSource>(part, 4096));
    auto [got, err] = Drain(*source, 4096);
    EXPECT_EQ(err.Text(), "piece: gzip data cut short") << cut;
    ASSERT_LE(got.size(), plain.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin())) << cut;
  }
  // A changed byte in the middle, and a changed checksum in the trailer.
  for (size_t at : {gz.size() / 2, gz.size() - 6}) {
    // The trailer is 4 checksum and 4 length bytes, so size - 6 is the checksum's third byte.
    Bytes bad = gz;
    bad[at] ^= 0x55;
    auto source = GunzipIfCompressed(std::make_unique<PieceSource>(bad, 4096));
    auto [got, err] = Drain(*source, 4096);
    EXPECT_EQ(err.Text().rfind("piece: corrupt gzip data (", 0), 0u) << err.Text();
  }
  // Bytes after a member that are no member.
  Bytes trailing = gz;
  trailing.push_back(0);
  trailing.push_back(1);
  auto source = GunzipIfCompressed(std::make_unique<PieceSource>(trailing, 4096));
  EXPECT_TRUE(Drain(*source, 4096).err);
}

TEST(GunzipIfCompressedTest, ErrorsOfTheRawSourcePassThrough) {
  utils::Error readErr = utils::Error::New("read x: Input/output error");
  // The error comes before the first byte, between the two magic bytes, and after a complete
  // member.
  for (const Bytes& data : {Bytes{}, Bytes{0x1F}, Gzip(RandomBytes(1000, 5))}) {
    auto source = GunzipIfCompressed(std::make_unique<PieceSource>(data, 100, readErr));
    EXPECT_EQ(Drain(*source, 64).err, readErr);
  }
}

TEST(FileSourceTest, OpenAndReadErrorsNameThePath) {
  testsupport::ScopedWorkDir dir;
  auto [missing, err] = OpenFileSource("missing.rtcm3");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(err.Text().rfind("open missing.rtcm3: ", 0), 0u) << err.Text();
  std::filesystem::create_directory("folder");
  auto [folder, folderErr] = OpenFileSource("folder");
  if (folder) {  // POSIX opens a folder and fails its first read
    Bytes buf(16);
    EXPECT_EQ(folder->Read(buf).err.Text().rfind("read folder: ", 0), 0u);
  } else {
    EXPECT_EQ(folderErr.Text().rfind("open folder: ", 0), 0u) << folderErr.Text();
  }
  testsupport::WriteFile("three", {1, 2, 3});
  std::unique_ptr<ByteSource> three = OpenFileSource("three").value;
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->Name(), "three");
  auto [got, readErr] = Drain(*three, 2);
  EXPECT_EQ(got, (Bytes{1, 2, 3}));
  EXPECT_FALSE(readErr);
}

}  // namespace
}  // namespace stream
