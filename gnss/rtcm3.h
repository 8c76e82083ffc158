// Byte-wise RTCM 3 frame synchronisation: preamble 0xD3, six reserved zero bits, a 10-bit payload
// length, the payload and a 24-bit CRC-24Q.
#ifndef GNSS_RTCM3_H_
#define GNSS_RTCM3_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "utils/core/error.h"

namespace gnss {

inline constexpr uint16_t MaxRtcmPayloadLen = 1023;
inline constexpr uint16_t MaxRtcmBufLen = MaxRtcmPayloadLen + 16;

// A complete frame as handed to OnRtcm: header, payload and CRC. It shares the decoder's buffer,
// which the decoder never writes again once it has been handed out, so a callback may keep it.
class RtcmFrame {
 public:
  RtcmFrame(std::shared_ptr<const uint8_t[]> data, size_t size)
      : data_(std::move(data)), size_(size) {}
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  // The header and the payload, without the CRC: the bits a message's fields may be read from.
  std::span<const uint8_t> message() const { return bytes().first(size_ >= 3 ? size_ - 3 : 0); }

 private:
  std::shared_ptr<const uint8_t[]> data_;
  size_t size_;
};

// Decides every byte as it arrives and never rescans collected bytes: whatever ends a frame
// attempt discards what was collected, and the next byte is examined as a possible preamble.
class Rtcm3RawBufDecoder {
 public:
  // Put between square brackets at the front of error texts.
  std::string Name;
  // Called with -1 (frame too long) or -2 (CRC failure) and an error describing it.
  std::function<void(int code, const utils::Error& err)> OnError;
  // Called with every complete frame whose CRC is correct.
  std::function<void(const RtcmFrame& frame)> OnRtcm;

  // 0: byte accepted, frame not complete; 1: a frame passed its CRC (OnRtcm was called);
  // -1: byte rejected or frame too long; -2: a complete frame failed its CRC.
  int InputByte(uint8_t b);
  // Feeds every byte of `data` in order, with exactly the results of InputByte byte by byte;
  // payload bytes are copied in bulk and the hunt for a preamble skips ahead.
  void InputBuf(std::span<const uint8_t> data);
  // Starts an empty frame in a buffer that no handed-out frame shares.
  void Reset();
  // The bytes collected so far.
  std::span<const uint8_t> GetRawBuf() const { return {buf_.get(), bufLen_}; }
  // GetRawBuf as hex text.
  std::string BufAsHexStr() const;

  // The bytes taken by InputByte and InputBuf since the decoder was made; inside OnRtcm and
  // OnError, up to and including the last byte of the frame reported.
  uint64_t InputCount() const { return inputCount_; }

  int state() const { return state_; }
  uint16_t msgLen() const { return msgLen_; }

 private:
  int CheckCollected();
  int CompleteFrame();

  std::shared_ptr<uint8_t[]> buf_;  // MaxRtcmBufLen bytes once the first byte arrives
  uint16_t bufLen_ = 0;
  uint16_t msgLen_ = 0;
  uint64_t inputCount_ = 0;
  int state_ = -1;  // -1: a reset runs at the next byte; 0: collecting
};

// A decoder with an empty Name, no callbacks and a reset pending.
Rtcm3RawBufDecoder NewRtcm32RawBufDecoder();

}  // namespace gnss

#endif  // GNSS_RTCM3_H_
