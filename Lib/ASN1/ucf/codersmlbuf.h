// The coder's buffer interface (BaseBuf) and its growable memory buffer
// (SmlBuf). The coder reads and writes octets only through a BaseBuf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct BaseBuf;

enum BufMode : uint8_t {
  bm_ReadMode = 0,
  bm_WriteMode = 1,
  bm_NoMode = 2,
};

// Read-refill callback: called with the buffer in bm_WriteMode and the number
// of octets missing; it may append octets with PutByte/PutSeg.
typedef void (*RefillProc)(BaseBuf* baseBuf, uint32_t missing);

// The eighteen operations. `Create` takes the BaseBuf; all others take the
// implementation's buffer record (BaseBuf::buf).
struct BaseBuf {
  uint8_t reverse;      // 0 forward (writes append), 1 reverse (writes prepend)
  void* buf;            // the implementation's buffer record (SmlBuf*)
  BufMode bufMode;      // bm_NoMode after Create
  int32_t errCode;      // sticky coder error
  int32_t bufError;     // last buffer error raised by a read (49)

  void* (*Create)(BaseBuf* baseBuf);
  void (*Destroy)(void* buf);
  void (*Copy)(void* target, void* source);
  void (*BeginRead)(void* buf);
  void (*BeginWrite)(void* buf);
  void (*EndRead)(void* buf);
  void (*EndReadDiscard)(void* buf);
  void (*EndWrite)(void* buf);
  int32_t (*Remaining)(void* buf);
  int32_t (*Length)(void* buf);
  uint8_t (*GetByte)(void* buf);
  uint8_t* (*GetSeg)(void* buf, uint32_t n);
  void (*Skip)(void* buf, uint32_t n);
  uint8_t (*PeekByte)(void* buf);
  uint8_t* (*PeekSeg)(void* buf, uint32_t n);
  void (*PutByte)(void* buf, uint8_t octet);
  void (*PutSeg)(void* buf, const uint8_t* octets, uint32_t n);
  RefillProc (*SetRefill)(void* buf, RefillProc refill);
};

struct SmlBuf {
  BaseBuf* baseBuf;     // the owning record: its mode and error fields are used
  RefillProc refill;    // null after Create
  uint8_t* dataStart;   // first data octet
  uint8_t* dataEnd;     // one past the last data octet
  uint8_t* dataCurr;    // read position
  uint8_t* blkStart;    // start of the allocated block
  uint8_t* blkEnd;      // one past the end of the allocated block
};

// Size of the first block of a new buffer.
constexpr uint32_t smlBufDataBlkSize = 4096;

// The error a coder entry point meets before any work: the sticky errCode,
// or a pending bufError, which becomes the sticky one. 0 when there is none.
inline int BaseBufPendingError(BaseBuf* b) {
  if (b->errCode != 0) return b->errCode;
  if (b->bufError != 0) b->errCode = b->bufError;
  return b->errCode;
}

// Fill a record with the forward / reverse template; return the same pointer.
BaseBuf* SmlBufInitBaseBuf(BaseBuf* baseBuf);
BaseBuf* SmlBufInitReverseBaseBuf(BaseBuf* baseBuf);

// The SmlBuf operations (the entries of the templates).
void* SmlBufCreate(BaseBuf* baseBuf);
void SmlBufDestroy(void* buf);
void SmlBufCopy(void* target, void* source);
void SmlBufBeginRead(void* buf);
void SmlBufBeginWrite(void* buf);
void SmlBufBeginWriteReverse(void* buf);
void SmlBufEndRead(void* buf);
void SmlBufEndReadDiscard(void* buf);
void SmlBufEndWrite(void* buf);
void SmlBufEndWriteReverse(void* buf);
int32_t SmlBufRemaining(void* buf);
int32_t SmlBufLength(void* buf);
uint8_t SmlBufGetByte(void* buf);
uint8_t* SmlBufGetSeg(void* buf, uint32_t n);
void SmlBufSkip(void* buf, uint32_t n);
uint8_t SmlBufPeekByte(void* buf);
uint8_t* SmlBufPeekSeg(void* buf, uint32_t n);
void SmlBufPutByte(void* buf, uint8_t octet);
void SmlBufPutByteReverse(void* buf, uint8_t octet);
void SmlBufPutSeg(void* buf, const uint8_t* octets, uint32_t n);
void SmlBufPutSegReverse(void* buf, const uint8_t* octets, uint32_t n);
RefillProc SmlBufSetRefill(void* buf, RefillProc refill);

// A forward memory buffer owned by its scope: made on construction, destroyed
// with it. Fill writes one packet's octets; Octets reads what the last write
// left, valid until the next write. Inline, for the coder's hot loops.
class SmlBufOwner {
 public:
  SmlBufOwner() {
    SmlBufInitBaseBuf(&base_);
    base_.buf = base_.Create(&base_);
  }
  ~SmlBufOwner() { base_.Destroy(base_.buf); }
  SmlBufOwner(const SmlBufOwner&) = delete;
  SmlBufOwner& operator=(const SmlBufOwner&) = delete;

  BaseBuf* get() { return &base_; }

  void Fill(const uint8_t* octets, size_t count) {
    base_.BeginWrite(base_.buf);
    if (count != 0) base_.PutSeg(base_.buf, octets, static_cast<uint32_t>(count));
    base_.EndWrite(base_.buf);
  }

  std::span<const uint8_t> Octets() {
    base_.BeginRead(base_.buf);
    const int32_t length = base_.Length(base_.buf);
    const uint8_t* octets = length > 0 ? base_.GetSeg(base_.buf, static_cast<uint32_t>(length)) : nullptr;
    base_.EndRead(base_.buf);
    return {octets, octets != nullptr ? static_cast<size_t>(length) : 0};
  }

  std::vector<uint8_t> Bytes() {
    const std::span<const uint8_t> octets = Octets();
    return {octets.begin(), octets.end()};
  }

 private:
  BaseBuf base_{};
};
