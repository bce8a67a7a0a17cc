#pragma once
// TPKT framing (RFC 1006): 03 00, then the frame's length, header included,
// 16 bits big-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tpkt {

constexpr size_t kHeaderSize = 4;

// Writes the header of a frame of frameSize bytes at out.
inline void PutHeader(uint8_t *out, size_t frameSize) {
  out[0] = 3;
  out[1] = 0;
  out[2] = static_cast<uint8_t>(frameSize >> 8);
  out[3] = static_cast<uint8_t>(frameSize & 0xFF);
}

// Hands the payload of each whole frame at the front of in to
// onFrame(payload, size) while more() allows one more, and drops those
// frames; the others stay for the next call. False at a header that is not
// TPKT: nothing after it can be framed again.
template <typename More, typename OnFrame>
bool TakeFramesWhile(std::vector<uint8_t> &in, More &&more, OnFrame &&onFrame) {
  bool ok = true;
  size_t pos = 0;
  while (in.size() - pos >= kHeaderSize) {
    const uint8_t *h = in.data() + pos;
    size_t len = (size_t(h[2]) << 8) | h[3];
    if (h[0] != 3 || h[1] != 0 || len < kHeaderSize) {
      ok = false;
      break;
    }
    if (in.size() - pos < len || !more()) break;
    onFrame(h + kHeaderSize, len - kHeaderSize);
    pos += len;
  }
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
  return ok;
}

// Every whole frame at the front of in; a partial frame stays for the next read.
template <typename OnFrame>
bool TakeFrames(std::vector<uint8_t> &in, OnFrame &&onFrame) {
  return TakeFramesWhile(in, [] { return true; }, onFrame);
}

}  // namespace tpkt
