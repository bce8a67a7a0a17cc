#include "runtimes/srv_tpkt/SendQueue.h"

#include <algorithm>

namespace srvtpkt {
namespace {

// A ring starts at this many bytes and doubles from there.
constexpr size_t kFirstBytes = 4096;
// An emptied queue keeps up to this much for the next frames.
constexpr size_t kKeptBytes = 64 * 1024;

}  // namespace

template <typename T>
bool SendQueue::MakeRoom(Ring<T> &ring, size_t items, size_t others) {
  const size_t need = ring.Size() + items;
  if (need <= ring.Capacity()) return true;
  const size_t budget = limit_ > others ? (limit_ - others) / sizeof(T) : 0;
  if (need > budget) return false;
  ring.Reserve(std::min(budget, std::max({need, 2 * ring.Capacity(), kFirstBytes / sizeof(T)})));
  return true;
}

bool SendQueue::Push(const uint8_t *header, const void *payload, size_t payloadSize) {
  const size_t total = headerSize_ + payloadSize;
  if (!MakeRoom(bytes_, total, frames_.Capacity() * sizeof(uint32_t))) return false;
  if (track_ && !MakeRoom(frames_, 1, bytes_.Capacity())) return false;
  if (headerSize_) bytes_.Push(header, headerSize_);
  if (payloadSize) bytes_.Push(static_cast<const uint8_t *>(payload), payloadSize);
  if (track_) {
    const uint32_t size = static_cast<uint32_t>(total);
    frames_.Push(&size, 1);
  }
  return true;
}

void SendQueue::Written(size_t n, const std::function<void(std::vector<uint8_t> &&)> &onFrame) {
  if (!track_) {
    bytes_.Pop(n);
  } else {
    written_ += n;
    while (frames_.Size() && written_ >= frames_.Front()) {
      const size_t frame = frames_.Front();
      std::vector<uint8_t> payload(frame - headerSize_);
      bytes_.CopyOut(headerSize_, payload.size(), payload.data());
      bytes_.Pop(frame);
      frames_.Pop(1);
      written_ -= frame;
      if (onFrame) onFrame(std::move(payload));
    }
  }
  if (bytes_.Size() == 0 && Held() > kKeptBytes) Clear();
}

void SendQueue::Clear() {
  bytes_.Release();
  frames_.Release();
  written_ = 0;
}

}  // namespace srvtpkt
