/*
 * Checks the frame decoder's return codes, callbacks, error texts and buffer sharing, and that
 * feeding in bulk behaves like feeding byte by byte. Short hand-made inputs pin down single rules
 * of resynchronisation. The comparison tests instead run two decoders over the same stream, with
 * InputByte as the reference for InputBuf, and compare what their Recorders gathered.
 */
#include "gnss/rtcm3.h"

#include <gtest/gtest.h>

#include <random>

#include "testsupport/rtcm_encoder.h"

namespace gnss {
namespace {

using testsupport::Bytes;

// Everything a decoder reports, in order.
struct Recorder {
  std::vector<Bytes> frames;
  std::vector<std::pair<int, std::string>> errors;
  // The callbacks capture this, so the recorder must stay alive and in place while the decoder is
  // fed. Frame bytes are copied, so the recorder does not hold on to the decoder's buffer.
  void Attach(Rtcm3RawBufDecoder& d) {
    d.OnRtcm = [this](const RtcmFrame& f) {
      frames.emplace_back(f.bytes().begin(), f.bytes().end());
    };
    d.OnError = [this](int code, const utils::Error& e) { errors.emplace_back(code, e.Text()); };
  }
};

std::vector<int> FeedBytes(Rtcm3RawBufDecoder& d, const Bytes& bytes) {
  std::vector<int> codes;
  for (uint8_t b : bytes) codes.push_back(d.InputByte(b));
  return codes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Rtcm3DecoderTest, ReturnCodesByteByByte) {
  Bytes empty = testsupport::Frame({});
  ASSERT_EQ(empty, (Bytes{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B}));
  Bytes station = testsupport::StationFrame({.x = 1, .y = 2, .z = 3});
  ASSERT_EQ(station.size(), 25u);
  Bytes corrupted = station;
  // The changed byte lies in the payload, so the length still holds and the attempt runs to its
  // 25th byte before failing.
  corrupted[10] ^= 0x01;

  struct Case {
    const char* name;
    Bytes input;
    std::vector<int> want;
  };
  std::vector<int> station_codes(24, 0);
  station_codes.push_back(1);
  std::vector<int> corrupted_codes(24, 0);
  corrupted_codes.push_back(-2);
  // Five accepted bytes and a 1 after the -2 show that the failed attempt took nothing from the
  // next frame.
  std::vector<int> then_empty = corrupted_codes;
  then_empty.insert(then_empty.end(), {0, 0, 0, 0, 0, 1});
  // With the reserved bits set, 04 is above 3 and is rejected, and the D3 after it opens a new
  // attempt whose next two bytes are accepted.
  const Case cases[] = {
      {"empty payload", empty, {0, 0, 0, 0, 0, 1}},
      {"1005 frame", station, station_codes},
      {"noise while hunting", {0x00, 0xFF, 0x47}, {-1, -1, -1}},
      {"reserved bits set", {0xD3, 0x04, 0xD3, 0x00, 0x00}, {0, -1, 0, 0, 0}},
      // The rejected second byte is not itself tried as a preamble.
      {"D3 D3 00 loses the second frame", Concat({{0xD3}, empty}), {0, -1, -1, -1, -1, -1, -1}},
      {"corrupted payload", corrupted, corrupted_codes},
      {"byte after a CRC failure is a preamble candidate", Concat({corrupted, empty}), then_empty},
  };
  for (const Case& c : cases) {
    Rtcm3RawBufDecoder d = NewRtcm32RawBufDecoder();
    EXPECT_EQ(FeedBytes(d, c.input), c.want) << c.name;
  }
}

TEST(Rtcm3DecoderTest, DeliversFramesAndReportsErrorsWithTheirTexts) {
  Rtcm3RawBufDecoder d = NewRtcm32RawBufDecoder();
  d.Name = "base";
  Recorder rec;
  rec.Attach(d);
  Bytes empty = testsupport::Frame({});
  Bytes bad = empty;
  // Only the last CRC byte changes, 4B to B4, so the computed value in the error text stays that
  // of the intact frame.
  bad[5] ^= 0xFF;
  FeedBytes(d, Concat({{0x11}, empty, bad}));
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], empty);
  ASSERT_EQ(rec.errors.size(), 1u);  // a rejected byte has no callback
  EXPECT_EQ(rec.errors[0].first, -2);
  EXPECT_EQ(rec.errors[0].second, "[base]CRC校验失败,0047EA4B!=0047EAB4, rtcmBuf:D3000047EAB4");
}

TEST(Rtcm3DecoderTest, LargestPayloadIsDelivered) {
  Rtcm3RawBufDecoder d = NewRtcm32RawBufDecoder();
  Recorder rec;
  rec.Attach(d);
  // 1023 is the largest value the 10-bit length field can hold; 3 header bytes and 3 CRC bytes
  // bring the frame to 1029.
  Bytes big = testsupport::ObservationFrame(1077, MaxRtcmPayloadLen, 3);
  ASSERT_EQ(big.size(), 1029u);
  std::vector<int> codes = FeedBytes(d, big);
  EXPECT_EQ(codes.back(), 1);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], big);
  EXPECT_TRUE(rec.errors.empty());
}

TEST(Rtcm3DecoderTest, DeliveredFrameIsNeverWrittenAgain) {
  Rtcm3RawBufDecoder d = NewRtcm32RawBufDecoder();
  std::vector<RtcmFrame> kept;
  d.OnRtcm = [&](const RtcmFrame& f) { kept.push_back(f); };
  Bytes first = testsupport::StationFrame({.x = 1, .y = 2, .z = 3});
  Bytes second = testsupport::StationFrame({.x = 4, .y = 5, .z = 6});
  // Between the frames come a byte rejected as a preamble and a D3 rejected at its second byte,
  // 07. Both write to the decoder's buffer while the first frame is still kept.
  FeedBytes(d, Concat({first, {0x00, 0xD3, 0x07}, second}));
  // The lone D3 makes the frame's own preamble an invalid second byte, so this frame is lost and
  // kept stays at 2, while the bulk path still writes to the buffer.
  d.InputBuf(Concat({{0xD3}, first}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(Bytes(kept[0].bytes().begin(), kept[0].bytes().end()), first);
  EXPECT_EQ(Bytes(kept[1].bytes().begin(), kept[1].bytes().end()), second);
}

TEST(Rtcm3DecoderTest, ResetAndRawBuffer) {
  Rtcm3RawBufDecoder d = NewRtcm32RawBufDecoder();
  EXPECT_EQ(d.state(), -1);
  // Four bytes are needed here, as msgLen is not set before the fourth.
  FeedBytes(d, {0xD3, 0x00, 0x13, 0x3E});
  EXPECT_EQ(d.msgLen(), 0x13);
  EXPECT_EQ(d.BufAsHexStr(), "D300133E");
  d.Reset();
  EXPECT_TRUE(d.GetRawBuf().empty());
  // Reset in the middle of a frame leaves the state at collecting, but with an empty buffer the
  // next byte is still tested as a preamble.
  EXPECT_EQ(d.InputByte(0xD3), 0);
}

TEST(Rtcm3DecoderTest, EveryTruncationOfAStationFrame) {
  Bytes station = testsupport::StationFrame({.x = 1, .y = 2, .z = 3});
  // A cut frame swallows bytes of the copies behind it. With n = 2 the stream starts D3 00 D3,
  // read as a length of 211: that attempt needs 217 bytes, but the stream has only 77. With n = 10
  // the attempt ends 15 bytes into the next copy.
  for (size_t n = 0; n < station.size(); ++n) {
    Bytes stream(station.begin(), station.begin() + n);
    for (int i = 0; i < 3; ++i) stream.insert(stream.end(), station.begin(), station.end());
    Rtcm3RawBufDecoder bytewise = NewRtcm32RawBufDecoder();
    Rtcm3RawBufDecoder bulk = NewRtcm32RawBufDecoder();
    Recorder want, got;
    want.Attach(bytewise);
    got.Attach(bulk);
    FeedBytes(bytewise, stream);
    bulk.InputBuf(stream);
    EXPECT_EQ(got.frames, want.frames) << n;
    EXPECT_EQ(got.errors, want.errors) << n;
  }
}

// A stream of noise, valid frames, corrupted frames and truncated frames.
Bytes MixedStream(std::mt19937& rng, size_t size) {
  Bytes s;
  while (s.size() < size) {
    switch (rng() % 6) {
      case 0: {
        size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i)
          s.push_back(rng() % 4 == 0 ? 0xD3 : static_cast<uint8_t>(rng()));
        break;
      }
      case 1: {
        Bytes f = testsupport::ObservationFrame(1074, rng() % 1024, rng());
        // The index starts at 3 to keep preamble and length intact, and the XOR value is 1 to 255,
        // so the byte really changes and the frame fails at its CRC.
        f[3 + rng() % (f.size() - 3)] ^= static_cast<uint8_t>(1 + rng() % 255);
        s.insert(s.end(), f.begin(), f.end());
        break;
      }
      case 2: {
        Bytes f = testsupport::ObservationFrame(1077, rng() % 300, rng());
        // The count is at most size - 1, so the frame is never whole; it may also be 0, which adds
        // nothing.
        s.insert(s.end(), f.begin(), f.begin() + rng() % f.size());
        break;
      }
      // Three of the six values land here, so about half the pieces are valid frames.
      default: {
        Bytes f = testsupport::ObservationFrame(1004, rng() % 1024, rng());
        s.insert(s.end(), f.begin(), f.end());
      }
    }
  }
  return s;
}

TEST(Rtcm3DecoderTest, InputBufMatchesInputByteOnRandomStreams) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    Bytes stream = round % 4 == 0 ? Bytes(20000) : MixedStream(rng, 30000);
    if (round % 4 == 0) {
      for (auto& b : stream) b = static_cast<uint8_t>(rng());
    }
    Rtcm3RawBufDecoder bytewise = NewRtcm32RawBufDecoder();
    Rtcm3RawBufDecoder bulk = NewRtcm32RawBufDecoder();
    Recorder want, got;
    want.Attach(bytewise);
    got.Attach(bulk);
    size_t pos = 0;
    while (pos < stream.size()) {
      // About a third of the chunks have 0 to 7 bytes, which splits headers and CRCs across calls
      // and also passes empty spans; the others reach up to 4999 bytes.
      size_t n = std::min<size_t>(stream.size() - pos, rng() % 3 == 0 ? rng() % 8 : rng() % 5000);
      std::span<const uint8_t> chunk(stream.data() + pos, n);
      for (uint8_t b : chunk) bytewise.InputByte(b);
      bulk.InputBuf(chunk);
      pos += n;
      // Comparing after each chunk also covers unfinished attempts and the single byte that
      // hunting leaves in the buffer, which the callbacks would not reveal.
      ASSERT_EQ(bulk.state(), bytewise.state());
      ASSERT_EQ(bulk.msgLen(), bytewise.msgLen());
      ASSERT_EQ(bulk.BufAsHexStr(), bytewise.BufAsHexStr());
    }
    EXPECT_EQ(got.frames, want.frames) << round;
    EXPECT_EQ(got.errors, want.errors) << round;
    // Rounds of pure random bytes may well contain no frame with a matching CRC, so only the mixed
    // ones must deliver some.
    if (round % 4 != 0) {
      EXPECT_FALSE(want.frames.empty());
    }
  }
}

}  // namespace
}  // namespace gnss
