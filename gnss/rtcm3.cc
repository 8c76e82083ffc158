/*
 * Collects bytes into one buffer until a length-delimited frame is complete, then checks its CRC
 * and reports it through a callback. InputByte holds the state machine; InputBuf takes shortcuts
 * for noise and payload but leaves each deciding byte to InputByte. Ending an attempt only sets
 * state_ to -1, and the actual Reset waits for the next byte, so the collected bytes stay readable
 * until then.
 */
#include "gnss/rtcm3.h"

#include <algorithm>
#include <cstring>

#include "utils/core/crc24q.h"
#include "utils/core/format.h"
#include "utils/core/hex.h"

namespace gnss {

Rtcm3RawBufDecoder NewRtcm32RawBufDecoder() { return Rtcm3RawBufDecoder(); }

void Rtcm3RawBufDecoder::Reset() {
  // A buffer still held by a handed-out frame is left to its holders.
  if (buf_.use_count() != 1) buf_ = std::make_shared<uint8_t[]>(MaxRtcmBufLen);
  bufLen_ = 0;
  msgLen_ = 0;
}

std::string Rtcm3RawBufDecoder::BufAsHexStr() const {
  return utils::BufToHexStr(GetRawBuf(), 0, "");
}

int Rtcm3RawBufDecoder::InputByte(uint8_t b) {
  ++inputCount_;
  if (state_ == -1) {
    state_ = 0;
    Reset();
  }
  uint16_t before = bufLen_;
  buf_[bufLen_++] = b;
  switch (before) {
    case 0:
      if (b == 0xD3) return 0;
      state_ = -1;
      return -1;
    case 1:
      // The upper six bits must be zero; the lower two are the top of the length.
      if (b <= 3) return 0;
      state_ = -1;
      return -1;
    case 3:
      // The length is set only with the fourth byte, which is why InputBuf copies in bulk from
      // bufLen_ 4 on. 00 13 gives 19, a frame of 25 bytes.
      msgLen_ = static_cast<uint16_t>(((buf_[1] << 8) | buf_[2]) & 0x3FF);
      return 0;
    default:
      return CheckCollected();
  }
}

int Rtcm3RawBufDecoder::CheckCollected() {
  if (bufLen_ >= MaxRtcmBufLen) {
    if (OnError) {
      OnError(-1, utils::Errorf("[%s]数据长度(%d)超长, 最大允许长度:%d, rtcmBuf:%s", Name, bufLen_,
                                MaxRtcmBufLen, BufAsHexStr()));
    }
    state_ = -1;
    return -1;
  }
  // Even the longest frame, 1023 + 6 = 1029 bytes, stays below MaxRtcmBufLen, 1039.
  if (bufLen_ != msgLen_ + 6) return 0;
  return CompleteFrame();
}

int Rtcm3RawBufDecoder::CompleteFrame() {
  uint32_t computed = utils::CRC24QBuf(GetRawBuf().first(bufLen_ - 3));
  const uint8_t* tail = buf_.get() + bufLen_ - 3;
  uint32_t received = (uint32_t{tail[0]} << 16) | (uint32_t{tail[1]} << 8) | tail[2];
  if (computed == received) {
    if (OnRtcm) OnRtcm(RtcmFrame(buf_, bufLen_));
    state_ = -1;
    return 1;
  }
  if (OnError) {
    OnError(-2, utils::Errorf("[%s]CRC校验失败,%.8X!=%.8X, rtcmBuf:%s", Name, computed, received,
                              BufAsHexStr()));
  }
  state_ = -1;
  return -2;
}

void Rtcm3RawBufDecoder::InputBuf(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  const uint8_t* end = p + data.size();
  while (p < end) {
    if (state_ == -1 || bufLen_ == 0) {
      // Hunting: each byte before the next preamble is rejected on its own, which leaves a reset
      // pending with the last rejected byte collected.
      auto* preamble = static_cast<const uint8_t*>(std::memchr(p, 0xD3, end - p));
      const uint8_t* stop = preamble != nullptr ? preamble : end;
      if (stop != p) {
        // Reset comes before the write because a delivered frame may still share the buffer. For
        // 00 FF 47 D3, 47 is kept and 3 bytes are counted.
        Reset();
        buf_[0] = stop[-1];
        bufLen_ = 1;
        state_ = -1;
        inputCount_ += stop - p;
        p = stop;
        continue;
      }
      InputByte(*p++);
      continue;
    }
    if (bufLen_ >= 4) {
      // Bytes that neither complete the frame nor fill the buffer are accepted without a check.
      size_t plain_until = std::min<size_t>(msgLen_ + 6, MaxRtcmBufLen) - 1;
      if (bufLen_ < plain_until) {
        size_t take = std::min<size_t>(plain_until - bufLen_, end - p);
        std::memcpy(buf_.get() + bufLen_, p, take);
        bufLen_ = static_cast<uint16_t>(bufLen_ + take);
        inputCount_ += take;
        p += take;
        continue;
      }
    }
    InputByte(*p++);
  }
}

}  // namespace gnss
