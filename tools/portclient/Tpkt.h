// TPKT framing (RFC 1006): 03 00, a 16-bit big-endian length that counts the
// four header octets, then the payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace portclient {

inline constexpr size_t kTpktHeader = 4;
inline constexpr size_t kTpktMaxPayload = 0xFFFF - kTpktHeader;

// The frame carrying the payload; the caller keeps it within kTpktMaxPayload.
std::vector<uint8_t> TpktFrame(const std::vector<uint8_t>& payload);

// Cuts a byte stream into payloads, whatever way the stream arrives: a frame
// split over many reads, or many frames in one read.
class TpktReader {
 public:
  enum class Result { kFrame, kNeedMore, kBadHeader };

  void Feed(const uint8_t* data, size_t n);

  // The next whole payload, if the stream holds one. After kBadHeader the
  // stream cannot be resynchronised; BadHeader() shows what was found.
  Result Next(std::vector<uint8_t>& payload);

  // Whether octets of an unfinished frame are held.
  bool Pending() const { return buf_.size() > start_; }

  std::array<uint8_t, kTpktHeader> BadHeader() const { return bad_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;  // first octet not yet handed out
  std::array<uint8_t, kTpktHeader> bad_{};
};

}  // namespace portclient
