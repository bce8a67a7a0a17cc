// Memory buffer: modes, growth, short reads and the error fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "tests/Lib/ASN1/ucf/core/hookrecorder.h"

namespace {

// The raw buffer calls, not SmlBufOwner: they are what these tests test.
struct Buffer {
  BaseBuf base;
  explicit Buffer(bool reverse = false) {
    if (reverse) SmlBufInitReverseBaseBuf(&base); else SmlBufInitBaseBuf(&base);
    base.buf = base.Create(&base);
  }
  ~Buffer() { base.Destroy(base.buf); }
  SmlBuf* sml() { return static_cast<SmlBuf*>(base.buf); }
  size_t blockSize() { return static_cast<size_t>(sml()->blkEnd - sml()->blkStart); }
  void Write(const std::vector<uint8_t>& octets) {
    base.BeginWrite(base.buf);
    base.PutSeg(base.buf, octets.data(), static_cast<uint32_t>(octets.size()));
    base.EndWrite(base.buf);
  }
  std::vector<uint8_t> ReadAll() {
    base.BeginRead(base.buf);
    std::vector<uint8_t> out;
    while (base.Remaining(base.buf) > 0) out.push_back(base.GetByte(base.buf));
    base.EndRead(base.buf);
    return out;
  }
};

TEST(SmlBuf, FreshBufferReadsEmptyAndRaises49OnceUnderOperationName) {
  Buffer b;
  HookRecorder hook;
  EXPECT_EQ(b.base.bufMode, bm_NoMode);
  b.base.BeginRead(b.base.buf);
  EXPECT_EQ(b.base.Remaining(b.base.buf), 0);
  EXPECT_EQ(b.base.Length(b.base.buf), 0);
  EXPECT_EQ(b.base.GetByte(b.base.buf), 0);
  EXPECT_EQ(b.base.bufError, 49);
  ASSERT_EQ(hook.errors().size(), 1u);
  EXPECT_EQ(hook.errors()[0].name, "SmlBufGetByte");
  EXPECT_EQ(hook.errors()[0].code, 49);
  EXPECT_EQ(hook.errors()[0].text, "Small buffer read error");
  b.base.EndRead(b.base.buf);
}

TEST(SmlBuf, ShortReadsReport49UnderEachNameAndConsumeNothing) {
  Buffer b;
  b.Write({1, 2, 3});
  struct Case {
    const char* name;
    void (*read)(BaseBuf&);
  } cases[] = {
      {"SmlBufGetSeg", [](BaseBuf& bb) { EXPECT_EQ(bb.GetSeg(bb.buf, 4), nullptr); }},
      {"SmlBufSkip", [](BaseBuf& bb) { bb.Skip(bb.buf, 4); }},
      {"SmlBufPeekSeg", [](BaseBuf& bb) { EXPECT_EQ(bb.PeekSeg(bb.buf, 4), nullptr); }},
      {"SmlBufPeekByte", [](BaseBuf& bb) { bb.Skip(bb.buf, 3); EXPECT_EQ(bb.PeekByte(bb.buf), 0); }},
      {"SmlBufGetByte", [](BaseBuf& bb) { bb.Skip(bb.buf, 3); EXPECT_EQ(bb.GetByte(bb.buf), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookRecorder hook;
    b.base.BeginRead(b.base.buf);
    uint8_t* before = b.sml()->dataCurr;
    c.read(b.base);
    EXPECT_EQ(b.base.bufError, 49);
    ASSERT_EQ(hook.errors().size(), 1u);
    EXPECT_EQ(hook.errors()[0].name, c.name);
    if (std::string(c.name) != "SmlBufPeekByte" && std::string(c.name) != "SmlBufGetByte") {
      EXPECT_EQ(b.sml()->dataCurr, before);
    }
    b.base.EndRead(b.base.buf);
  }
}

TEST(SmlBuf, BufferErrorIsStickyUntilTheNextBegin) {
  Buffer b;
  HookRecorder hook;
  b.Write({7});
  b.base.BeginRead(b.base.buf);
  EXPECT_EQ(b.base.GetSeg(b.base.buf, 2), nullptr);
  EXPECT_EQ(b.base.GetByte(b.base.buf), 7);  // a good read does not clear it
  EXPECT_EQ(b.base.bufError, 49);
  b.base.errCode = 75;
  b.base.EndRead(b.base.buf);
  EXPECT_EQ(b.base.bufError, 49);
  EXPECT_EQ(b.base.errCode, 75);
  b.base.BeginRead(b.base.buf);
  EXPECT_EQ(b.base.bufError, 0);
  EXPECT_EQ(b.base.errCode, 0);
  b.base.EndRead(b.base.buf);
}

TEST(SmlBuf, ZeroLengthSegmentsAndPeeks) {
  Buffer b;
  HookRecorder hook;
  b.Write({9, 8});
  b.base.BeginRead(b.base.buf);
  EXPECT_EQ(b.base.GetSeg(b.base.buf, 0), nullptr);
  EXPECT_EQ(b.base.PeekSeg(b.base.buf, 0), b.sml()->dataCurr);
  EXPECT_EQ(b.base.PeekByte(b.base.buf), 9);
  uint8_t* seg = b.base.GetSeg(b.base.buf, 2);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg[1], 8);
  EXPECT_EQ(b.base.Remaining(b.base.buf), 0);
  b.base.EndRead(b.base.buf);
  EXPECT_TRUE(hook.errors().empty());
}

TEST(SmlBuf, DataSurviveEndReadAndBeginWriteEmpties) {
  Buffer b;
  b.Write({1, 2, 3});
  EXPECT_EQ(b.ReadAll(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(b.ReadAll(), (std::vector<uint8_t>{1, 2, 3}));
  b.Write({4});
  EXPECT_EQ(b.ReadAll(), (std::vector<uint8_t>{4}));
}

TEST(SmlBuf, GrowthDoublesOnceForByteWritesAndFitsLargeSegments) {
  {
    Buffer b;
    b.base.BeginWrite(b.base.buf);
    std::vector<size_t> sizes;
    for (int i = 0; i < 4097; ++i) {
      b.base.PutByte(b.base.buf, static_cast<uint8_t>(i));
      if (sizes.empty() || sizes.back() != b.blockSize()) sizes.push_back(b.blockSize());
    }
    b.base.EndWrite(b.base.buf);
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 8192}));
    std::vector<uint8_t> data = b.ReadAll();
    ASSERT_EQ(data.size(), 4097u);
    for (int i = 0; i < 4097; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i));
  }
  {
    Buffer b;
    std::vector<uint8_t> big(10000, 0x5A);
    b.base.BeginWrite(b.base.buf);
    b.base.PutSeg(b.base.buf, big.data(), 10000);
    EXPECT_EQ(b.blockSize(), 10000u);
    b.base.PutByte(b.base.buf, 1);
    EXPECT_EQ(b.blockSize(), 20000u);
    b.base.EndWrite(b.base.buf);
    EXPECT_EQ(b.base.Length(b.base.buf), 10001);
  }
}

TEST(SmlBuf, SegmentOfItsOwnDataCanBeAppendedWhileGrowing) {
  Buffer b;
  std::vector<uint8_t> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  b.Write(block);
  // Read a pointer into the block, then write it back: the write grows the
  // block, so the source must be copied before the old block goes.
  b.base.BeginRead(b.base.buf);
  uint8_t* own = b.base.GetSeg(b.base.buf, 4096);
  b.base.EndRead(b.base.buf);
  b.base.bufMode = bm_WriteMode;  // append to the existing data
  b.base.PutSeg(b.base.buf, own, 4096);
  b.base.EndWrite(b.base.buf);
  std::vector<uint8_t> data = b.ReadAll();
  ASSERT_EQ(data.size(), 8192u);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(data[4096 + i], block[i]);
}

TEST(SmlBuf, ReverseBufferPrependsAndGrows) {
  Buffer b(true);
  b.base.BeginWrite(b.base.buf);
  b.base.PutByte(b.base.buf, 1);
  b.base.PutByte(b.base.buf, 2);
  const uint8_t seg[] = {7, 8};
  b.base.PutSeg(b.base.buf, seg, 2);
  b.base.EndWrite(b.base.buf);
  EXPECT_EQ(b.ReadAll(), (std::vector<uint8_t>{7, 8, 2, 1}));

  b.base.BeginWrite(b.base.buf);
  for (int i = 0; i < 5000; ++i) b.base.PutByte(b.base.buf, static_cast<uint8_t>(i));
  b.base.EndWrite(b.base.buf);
  EXPECT_EQ(b.blockSize(), 8192u);
  EXPECT_EQ(b.sml()->dataEnd, b.sml()->blkEnd);
  std::vector<uint8_t> data = b.ReadAll();
  ASSERT_EQ(data.size(), 5000u);
  EXPECT_EQ(data.front(), static_cast<uint8_t>(4999));
  EXPECT_EQ(data.back(), 0);
}

TEST(SmlBuf, EndReadDiscardDropsTheOctetsRead) {
  Buffer b;
  b.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  b.base.BeginRead(b.base.buf);
  b.base.Skip(b.base.buf, 3);
  b.base.EndReadDiscard(b.base.buf);
  EXPECT_EQ(b.ReadAll(), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}));
}

TEST(SmlBuf, CopyTakesDataPositionModeAndErrors) {
  Buffer source, target;
  source.Write({1, 2, 3});
  target.Write({9, 9, 9, 9, 9});
  source.base.BeginRead(source.base.buf);
  source.base.Skip(source.base.buf, 1);
  source.base.errCode = 36;
  target.base.Copy(target.base.buf, source.base.buf);
  EXPECT_EQ(target.base.buf, target.sml());
  EXPECT_EQ(target.base.bufMode, bm_ReadMode);
  EXPECT_EQ(target.base.errCode, 36);
  EXPECT_EQ(target.base.Remaining(target.base.buf), 2);
  EXPECT_EQ(target.base.GetByte(target.base.buf), 2);
  target.base.EndRead(target.base.buf);
  source.base.EndRead(source.base.buf);
  EXPECT_EQ(target.ReadAll(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(SmlBuf, RefillIsAskedForTheMissingOctets) {
  static uint32_t asked;
  Buffer b;
  b.Write({1});
  b.base.SetRefill(b.base.buf, [](BaseBuf* bb, uint32_t missing) {
    asked = missing;
    EXPECT_EQ(bb->bufMode, bm_WriteMode);
    for (uint32_t i = 0; i < missing; ++i) bb->PutByte(bb->buf, static_cast<uint8_t>(0x40 + i));
  });
  b.base.BeginRead(b.base.buf);
  uint8_t* seg = b.base.GetSeg(b.base.buf, 3);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(seg[0], 1);
  EXPECT_EQ(seg[2], 0x41);
  EXPECT_EQ(b.base.bufMode, bm_ReadMode);
  b.base.EndRead(b.base.buf);
}

// A routine that hands what it has, fewer octets than asked, is asked again
// for those still missing, until they are there or a call hands none; then
// the read fails as a short one, consuming nothing, the octets handed kept.
struct Handing {
  std::vector<uint32_t> hands;    // octets handed by each call, in turn
  std::vector<uint32_t> missing;  // what each call was asked for
};
Handing gHanding;

void HandInTurn(BaseBuf* b, uint32_t missing) {
  const size_t call = gHanding.missing.size();
  gHanding.missing.push_back(missing);
  const uint32_t n = call < gHanding.hands.size() ? gHanding.hands[call] : 0;
  for (uint32_t i = 0; i < n; ++i) b->PutByte(b->buf, static_cast<uint8_t>(0x40 + b->Length(b->buf)));
}

TEST(SmlBuf, RefillIsAskedAgainWhileItHandsOctets) {
  struct Case {
    const char* what;
    std::vector<uint32_t> hands;
    std::vector<uint32_t> missing;  // asked of each call, 1 octet there and 4 read
    bool read;
  } const cases[] = {
      {"one octet a call", {1, 1, 1}, {3, 2, 1}, true},
      {"two, then one", {2, 1}, {3, 1}, true},
      {"more than asked at once", {5}, {3}, true},
      {"some, then none", {1, 0}, {3, 2}, false},
      {"none", {0}, {3}, false},
  };
  struct Read {
    const char* name;
    bool (*read)(BaseBuf&);  // true when the four octets were read
  } const reads[] = {
      {"SmlBufGetSeg", [](BaseBuf& bb) { return bb.GetSeg(bb.buf, 4) != nullptr; }},
      {"SmlBufPeekSeg", [](BaseBuf& bb) { return bb.PeekSeg(bb.buf, 4) != nullptr; }},
      {"SmlBufSkip", [](BaseBuf& bb) {
         bb.Skip(bb.buf, 4);
         return bb.bufError == 0;
       }},
  };
  for (const Case& c : cases) {
    for (const Read& r : reads) {
      SCOPED_TRACE(std::string(c.what) + " " + r.name);
      Buffer b;
      HookRecorder hook;
      b.Write({0x40});
      b.base.BeginRead(b.base.buf);
      b.base.SetRefill(b.base.buf, HandInTurn);
      gHanding = Handing{c.hands, {}};
      EXPECT_EQ(r.read(b.base), c.read);
      EXPECT_EQ(gHanding.missing, c.missing);
      EXPECT_EQ(b.base.bufMode, bm_ReadMode);
      EXPECT_EQ(b.base.bufError, c.read ? 0 : 49);
      EXPECT_EQ(hook.errors().size(), c.read ? 0u : 1u);
      // The octets handed are all there, in order; a failed read consumed none.
      uint32_t handed = 0;
      for (uint32_t n : c.hands) handed += n;
      const bool consumed = c.read && std::string(r.name) != "SmlBufPeekSeg";
      EXPECT_EQ(b.base.Remaining(b.base.buf), static_cast<int32_t>(1 + handed - (consumed ? 4 : 0)));
      b.base.EndRead(b.base.buf);
      std::vector<uint8_t> all;
      for (uint32_t i = 0; i <= handed; ++i) all.push_back(static_cast<uint8_t>(0x40 + i));
      EXPECT_EQ(b.ReadAll(), all);
    }
  }
}

using SmlBufDeathTest = ::testing::Test;

TEST(SmlBufDeathTest, WrongModeStopsAtTheAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ Buffer b; b.base.GetByte(b.base.buf); }, "Assertion failed: b->baseBuf->bufMode == bm_ReadMode");
  EXPECT_DEATH({ Buffer b; b.base.PutByte(b.base.buf, 1); }, "b->baseBuf->bufMode == bm_WriteMode");
  EXPECT_DEATH(
      {
        Buffer b;
        b.base.BeginRead(b.base.buf);
        b.base.BeginWrite(b.base.buf);
      },
      "b->baseBuf->bufMode == bm_NoMode");
  EXPECT_DEATH({ Buffer b; b.base.EndWrite(b.base.buf); }, "b->baseBuf->bufMode == bm_WriteMode");
}

TEST(SmlBufOwner, FillsReadsAndRefillsOnePacketAtATime) {
  SmlBufOwner b;
  EXPECT_EQ(b.get()->bufMode, bm_NoMode);
  EXPECT_TRUE(b.Octets().empty());

  std::vector<uint8_t> large(smlBufDataBlkSize * 2 + 5);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  const std::vector<std::vector<uint8_t>> packets = {{1, 2, 3}, large, {9}, {}, {4, 5}};
  for (const std::vector<uint8_t>& packet : packets) {
    SCOPED_TRACE(packet.size());
    b.Fill(packet.data(), packet.size());
    EXPECT_EQ(b.get()->bufMode, bm_NoMode);
    const std::span<const uint8_t> octets = b.Octets();
    EXPECT_EQ(std::vector<uint8_t>(octets.begin(), octets.end()), packet);
    EXPECT_EQ(b.get()->bufMode, bm_NoMode);
    // Reading leaves the octets in place for the next reader.
    EXPECT_EQ(b.Bytes(), packet);
  }

  // A coder write through the record reads back the same way.
  BaseBuf* base = b.get();
  base->BeginWrite(base->buf);
  base->PutByte(base->buf, 0xAB);
  base->EndWrite(base->buf);
  EXPECT_EQ(b.Bytes(), std::vector<uint8_t>{0xAB});
}

}  // namespace
