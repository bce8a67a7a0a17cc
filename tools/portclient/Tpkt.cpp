#include "tools/portclient/Tpkt.h"

#include <algorithm>

namespace portclient {

std::vector<uint8_t> TpktFrame(const std::vector<uint8_t>& payload) {
  const size_t length = payload.size() + kTpktHeader;
  std::vector<uint8_t> frame{0x03, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  // Room for the payload first: one allocation, and no false out-of-bounds
  // warning from g++ 12 for the copy.
  frame.reserve(length);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void TpktReader::Feed(const uint8_t* data, size_t n) {
  // Drop what was handed out before growing, so the buffer stays about one frame.
  if (start_ > 0 && start_ * 2 >= buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
}

TpktReader::Result TpktReader::Next(std::vector<uint8_t>& payload) {
  const size_t avail = buf_.size() - start_;
  if (avail < kTpktHeader) return Result::kNeedMore;
  const uint8_t* h = buf_.data() + start_;
  const size_t length = (static_cast<size_t>(h[2]) << 8) | h[3];
  // The reserved octet is not checked: peers differ in what they put there.
  if (h[0] != 0x03 || length < kTpktHeader) {
    std::copy(h, h + kTpktHeader, bad_.begin());
    return Result::kBadHeader;
  }
  if (avail < length) return Result::kNeedMore;
  payload.assign(h + kTpktHeader, h + length);
  start_ += length;
  return Result::kFrame;
}

}  // namespace portclient
