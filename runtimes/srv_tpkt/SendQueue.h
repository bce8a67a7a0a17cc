#pragma once
// What waits to be written to one client: the frames' bytes in one ring
// buffer and, where each frame is reported once sent, their sizes in a
// second. A frame costs its own bytes and no block of its own, and the memory
// of both rings together never exceeds the limit.
#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace srvtpkt {

// A ring of T that grows to the capacity asked for and gives its memory back
// on Release.
template <typename T>
class Ring {
 public:
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  const T &Front() const { return buf_[head_]; }

  // Keeps the contents; capacity must hold them.
  void Reserve(size_t capacity) {
    std::unique_ptr<T[]> bigger(new T[capacity]);
    CopyOut(0, size_, bigger.get());
    buf_ = std::move(bigger);
    capacity_ = capacity;
    head_ = 0;
  }
  // The caller has made room.
  void Push(const T *items, size_t n) {
    size_t at = (head_ + size_) % capacity_;
    size_t first = std::min(n, capacity_ - at);
    std::copy(items, items + first, buf_.get() + at);
    std::copy(items + first, items + n, buf_.get());
    size_ += n;
  }
  void Pop(size_t n) {
    size_ -= n;
    head_ = size_ == 0 ? 0 : (head_ + n) % capacity_;
  }
  void CopyOut(size_t offset, size_t n, T *out) const {
    if (n == 0) return;
    size_t at = (head_ + offset) % capacity_;
    size_t first = std::min(n, capacity_ - at);
    std::copy(buf_.get() + at, buf_.get() + at + first, out);
    std::copy(buf_.get(), buf_.get() + (n - first), out + first);
  }
  // The items from offset on, as up to two spans; gives their number.
  int Spans(size_t offset, iovec out[2]) const {
    size_t n = size_ - offset;
    if (n == 0) return 0;
    size_t at = (head_ + offset) % capacity_;
    size_t first = std::min(n, capacity_ - at);
    out[0] = {buf_.get() + at, first * sizeof(T)};
    if (first == n) return 1;
    out[1] = {buf_.get(), (n - first) * sizeof(T)};
    return 2;
  }
  void Release() {
    buf_.reset();
    capacity_ = head_ = size_ = 0;
  }

 private:
  std::unique_ptr<T[]> buf_;
  size_t capacity_ = 0, head_ = 0, size_ = 0;
};

class SendQueue {
 public:
  // headerSize: the bytes of a frame before its payload; trackFrames: each
  // frame is handed to Written's caller once sent whole.
  SendQueue(size_t limit, size_t headerSize, bool trackFrames)
      : limit_(limit), headerSize_(headerSize), track_(trackFrames) {}

  // Appends one frame (header, then payload); false, with nothing changed,
  // when it would take the queue's memory beyond the limit.
  bool Push(const uint8_t *header, const void *payload, size_t payloadSize);
  // The bytes not yet written, as up to two spans; gives their number.
  int Unsent(iovec out[2]) const { return bytes_.Spans(written_, out); }
  // n more bytes have been written. With frames tracked, onFrame gets the
  // payload of each frame now written whole.
  void Written(size_t n, const std::function<void(std::vector<uint8_t> &&)> &onFrame);
  bool Empty() const { return bytes_.Size() == written_; }
  // The bytes not yet written.
  size_t UnsentBytes() const { return bytes_.Size() - written_; }
  // The bytes both rings take.
  size_t Held() const { return bytes_.Capacity() + frames_.Capacity() * sizeof(uint32_t); }
  void Clear();

 private:
  template <typename T>
  bool MakeRoom(Ring<T> &ring, size_t items, size_t others);

  size_t limit_, headerSize_;
  bool track_;
  Ring<uint8_t> bytes_;
  Ring<uint32_t> frames_;  // sizes of the frames in bytes_, when tracked
  size_t written_ = 0;     // bytes at the front of bytes_ already written, when tracked
};

}  // namespace srvtpkt
