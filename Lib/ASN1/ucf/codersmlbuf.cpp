// SmlBuf: the growable memory buffer behind the coder's BaseBuf interface.
#include "Lib/ASN1/ucf/codersmlbuf.h"

#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"

namespace {

const BaseBuf kForwardTemplate = {
    0, nullptr, bm_NoMode, 0, 0,
    SmlBufCreate, SmlBufDestroy, SmlBufCopy, SmlBufBeginRead, SmlBufBeginWrite,
    SmlBufEndRead, SmlBufEndReadDiscard, SmlBufEndWrite, SmlBufRemaining, SmlBufLength,
    SmlBufGetByte, SmlBufGetSeg, SmlBufSkip, SmlBufPeekByte, SmlBufPeekSeg,
    SmlBufPutByte, SmlBufPutSeg, SmlBufSetRefill,
};

const BaseBuf kReverseTemplate = {
    1, nullptr, bm_NoMode, 0, 0,
    SmlBufCreate, SmlBufDestroy, SmlBufCopy, SmlBufBeginRead, SmlBufBeginWriteReverse,
    SmlBufEndRead, SmlBufEndReadDiscard, SmlBufEndWriteReverse, SmlBufRemaining, SmlBufLength,
    SmlBufGetByte, SmlBufGetSeg, SmlBufSkip, SmlBufPeekByte, SmlBufPeekSeg,
    SmlBufPutByteReverse, SmlBufPutSegReverse, SmlBufSetRefill,
};

SmlBuf* AsSml(void* buf) { return static_cast<SmlBuf*>(buf); }

void ClearErrors(SmlBuf* b) {
  b->baseBuf->errCode = 0;
  b->baseBuf->bufError = 0;
}

// New block size for `needed` more octets: twice the block, or the data plus
// the new octets when that is larger.
uint32_t GrownSize(const SmlBuf* b, uint32_t needed) {
  uint64_t current = static_cast<uint64_t>(b->blkEnd - b->blkStart);
  uint64_t length = static_cast<uint64_t>(b->dataEnd - b->dataStart);
  uint64_t size = current * 2;
  if (length + needed > size) size = length + needed;
  ASN1_ASSERT(size <= 0x7FFFFFFFu);
  return static_cast<uint32_t>(size);
}

// Replaces the block of a forward buffer by a larger one (data at the start),
// copies `n` new octets after the data and only then frees the old block, so
// the new octets may come from the buffer itself.
void GrowAndAppend(SmlBuf* b, const uint8_t* octets, uint32_t n) {
  uint32_t size = GrownSize(b, n);
  size_t length = static_cast<size_t>(b->dataEnd - b->dataStart);
  size_t current = static_cast<size_t>(b->dataCurr - b->dataStart);
  uint8_t* block = static_cast<uint8_t*>(Malloc(size));
  if (length > 0) std::memcpy(block, b->dataStart, length);
  if (n > 0) std::memcpy(block + length, octets, n);
  Mfree(b->blkStart);
  b->blkStart = block;
  b->blkEnd = block + size;
  b->dataStart = block;
  b->dataCurr = block + current;
  b->dataEnd = block + length + n;
}

// Reverse form: data at the end of the new block, the new octets just before.
void GrowAndPrepend(SmlBuf* b, const uint8_t* octets, uint32_t n) {
  uint32_t size = GrownSize(b, n);
  size_t length = static_cast<size_t>(b->dataEnd - b->dataStart);
  size_t current = static_cast<size_t>(b->dataCurr - b->dataStart);
  uint8_t* block = static_cast<uint8_t*>(Malloc(size));
  uint8_t* end = block + size;
  if (length > 0) std::memcpy(end - length, b->dataStart, length);
  if (n > 0) std::memcpy(end - length - n, octets, n);
  Mfree(b->blkStart);
  b->blkStart = block;
  b->blkEnd = end;
  b->dataEnd = end;
  b->dataStart = end - length - n;
  // dataCurr keeps its distance from the old data start.
  b->dataCurr = end - length + current;
}

// Asks the refill callback for `missing` octets.
void Refill(SmlBuf* b, uint32_t missing) {
  b->baseBuf->bufMode = bm_WriteMode;
  b->refill(b->baseBuf, missing);
  b->baseBuf->bufMode = bm_ReadMode;
}

// True when at least n octets can be read, after refills; else the read
// error is raised under `name`. A refill routine may hand fewer octets than
// are missing (what it has): it is asked again, for those still missing,
// until they are there or a call hands none.
bool Available(SmlBuf* b, uint32_t n, const char* name) {
  uint64_t remaining = static_cast<uint64_t>(b->dataEnd - b->dataCurr);
  while (remaining < n && b->refill != nullptr) {
    Refill(b, static_cast<uint32_t>(n - remaining));
    const uint64_t now = static_cast<uint64_t>(b->dataEnd - b->dataCurr);
    if (now == remaining) break;
    remaining = now;
  }
  if (remaining >= n) return true;
  b->baseBuf->bufError = ec_SMALL_BUFFER_READ;
  ASN1Error(name, ec_SMALL_BUFFER_READ);
  return false;
}

}  // namespace

BaseBuf* SmlBufInitBaseBuf(BaseBuf* baseBuf) {
  *baseBuf = kForwardTemplate;
  return baseBuf;
}

BaseBuf* SmlBufInitReverseBaseBuf(BaseBuf* baseBuf) {
  *baseBuf = kReverseTemplate;
  return baseBuf;
}

void* SmlBufCreate(BaseBuf* baseBuf) {
  SmlBuf* b = static_cast<SmlBuf*>(Malloc(sizeof(SmlBuf)));
  b->baseBuf = baseBuf;
  b->refill = nullptr;
  b->blkStart = static_cast<uint8_t*>(Malloc(smlBufDataBlkSize));
  b->blkEnd = b->blkStart + smlBufDataBlkSize;
  b->dataStart = b->dataEnd = b->dataCurr = b->blkStart;
  baseBuf->bufMode = bm_NoMode;
  ClearErrors(b);
  return b;
}

void SmlBufDestroy(void* buf) {
  SmlBuf* b = AsSml(buf);
  Mfree(b->blkStart);
  Mfree(b);
}

void SmlBufCopy(void* target, void* source) {
  SmlBuf* t = AsSml(target);
  SmlBuf* s = AsSml(source);
  if (t == s) return;
  BaseBuf* tb = t->baseBuf;
  if (s->baseBuf->reverse == 0) SmlBufInitBaseBuf(tb); else SmlBufInitReverseBaseBuf(tb);
  tb->buf = t;
  size_t size = static_cast<size_t>(s->blkEnd - s->blkStart);
  uint8_t* block = static_cast<uint8_t*>(Malloc(static_cast<uint32_t>(size)));
  size_t startOffset = static_cast<size_t>(s->dataStart - s->blkStart);
  size_t length = static_cast<size_t>(s->dataEnd - s->dataStart);
  size_t current = static_cast<size_t>(s->dataCurr - s->dataStart);
  if (length > 0) std::memcpy(block + startOffset, s->dataStart, length);
  Mfree(t->blkStart);
  t->blkStart = block;
  t->blkEnd = block + size;
  t->dataStart = block + startOffset;
  t->dataEnd = t->dataStart + length;
  t->dataCurr = t->dataStart + current;
  tb->bufMode = s->baseBuf->bufMode;
  tb->errCode = s->baseBuf->errCode;
  tb->bufError = s->baseBuf->bufError;
}

void SmlBufBeginRead(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_NoMode);
  b->dataCurr = b->dataStart;
  b->baseBuf->bufMode = bm_ReadMode;
  ClearErrors(b);
}

void SmlBufBeginWrite(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_NoMode);
  b->dataStart = b->dataEnd = b->dataCurr = b->blkStart;
  b->baseBuf->bufMode = bm_WriteMode;
  ClearErrors(b);
}

void SmlBufBeginWriteReverse(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_NoMode);
  b->dataStart = b->dataEnd = b->dataCurr = b->blkEnd;
  b->baseBuf->bufMode = bm_WriteMode;
  ClearErrors(b);
}

void SmlBufEndRead(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  b->dataCurr = b->dataEnd;
  b->baseBuf->bufMode = bm_NoMode;
}

void SmlBufEndReadDiscard(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (b->dataCurr > b->dataStart) {
    size_t unread = static_cast<size_t>(b->dataEnd - b->dataCurr);
    size_t read = static_cast<size_t>(b->dataCurr - b->dataStart);
    if (unread > 0) std::memmove(b->dataStart, b->dataCurr, unread);
    b->dataEnd -= read;
  }
  b->dataCurr = b->dataEnd;
  b->baseBuf->bufMode = bm_NoMode;
}

void SmlBufEndWrite(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_WriteMode);
  b->baseBuf->bufMode = bm_NoMode;
}

void SmlBufEndWriteReverse(void* buf) { SmlBufEndWrite(buf); }

int32_t SmlBufRemaining(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT((b->dataEnd - b->dataCurr) >= 0);
  return static_cast<int32_t>(b->dataEnd - b->dataCurr);
}

int32_t SmlBufLength(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT((b->dataEnd - b->dataStart) >= 0);
  return static_cast<int32_t>(b->dataEnd - b->dataStart);
}

uint8_t SmlBufGetByte(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (!Available(b, 1, "SmlBufGetByte")) return 0;
  return *b->dataCurr++;
}

uint8_t* SmlBufGetSeg(void* buf, uint32_t n) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (n == 0) return nullptr;
  if (!Available(b, n, "SmlBufGetSeg")) return nullptr;
  uint8_t* segment = b->dataCurr;
  b->dataCurr += n;
  return segment;
}

void SmlBufSkip(void* buf, uint32_t n) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (n == 0) return;
  if (!Available(b, n, "SmlBufSkip")) return;
  b->dataCurr += n;
}

uint8_t SmlBufPeekByte(void* buf) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (!Available(b, 1, "SmlBufPeekByte")) return 0;
  return *b->dataCurr;
}

uint8_t* SmlBufPeekSeg(void* buf, uint32_t n) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_ReadMode);
  if (n == 0) return b->dataCurr;
  if (!Available(b, n, "SmlBufPeekSeg")) return nullptr;
  return b->dataCurr;
}

void SmlBufPutByte(void* buf, uint8_t octet) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_WriteMode);
  if (b->dataEnd == b->blkEnd) {
    GrowAndAppend(b, &octet, 1);
    return;
  }
  *b->dataEnd++ = octet;
}

void SmlBufPutByteReverse(void* buf, uint8_t octet) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_WriteMode);
  if (b->dataStart == b->blkStart) {
    GrowAndPrepend(b, &octet, 1);
    return;
  }
  *--b->dataStart = octet;
}

void SmlBufPutSeg(void* buf, const uint8_t* octets, uint32_t n) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_WriteMode);
  if (n == 0) return;
  ASN1_ASSERT(b->blkEnd - b->dataEnd >= 0);
  if (static_cast<uint64_t>(b->blkEnd - b->dataEnd) < n) {
    GrowAndAppend(b, octets, n);
    return;
  }
  std::memmove(b->dataEnd, octets, n);
  b->dataEnd += n;
}

void SmlBufPutSegReverse(void* buf, const uint8_t* octets, uint32_t n) {
  SmlBuf* b = AsSml(buf);
  ASN1_ASSERT(b->baseBuf->bufMode == bm_WriteMode);
  if (n == 0) return;
  ASN1_ASSERT(b->dataStart - b->blkStart >= 0);
  if (static_cast<uint64_t>(b->dataStart - b->blkStart) < n) {
    GrowAndPrepend(b, octets, n);
    return;
  }
  std::memmove(b->dataStart - n, octets, n);
  b->dataStart -= n;
}

RefillProc SmlBufSetRefill(void* buf, RefillProc refill) {
  AsSml(buf)->refill = refill;
  return refill;
}
