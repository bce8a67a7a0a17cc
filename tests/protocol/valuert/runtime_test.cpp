// Operator families of the value run-time: temporary operands are freed once,
// positions and counts never overflow, results are as the families state.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/asn1runtime.h"

namespace {

// Byte 0 is the mark, the characters follow, then a zero. "abc" takes 5 bytes: T, a, b, c, 0. The
// terminator is never written here; it comes from Value_Alloc's zero fill.
Charstring Text(const char* chars, char mark = 'T') {
  size_t n = std::strlen(chars);
  Charstring t = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(n + 2)));
  t[0] = mark;
  std::memcpy(t + 1, chars, n);
  return t;
}

// Skips the mark and frees nothing. Null reads as "<null>", so it can be told from a text that has
// a mark but no characters.
std::string Chars(Charstring s) { return s == nullptr ? "<null>" : std::string(s + 1); }

// Takes a vector, not a C string, so that zero bytes can be part of the value. For no bytes
// Value_Alloc(0) gives null, hence the guarded memcpy.
OctetString Bytes(std::vector<uint8_t> bytes, int32_t variable = 0) {
  OctetString s = {static_cast<int32_t>(bytes.size()), variable, nullptr};
  s.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(bytes.size())));
  if (!bytes.empty()) std::memcpy(s.data, bytes.data(), bytes.size());
  return s;
}

// Reads and frees a temporary byte string.
std::vector<uint8_t> Take(OctetString s) {
  // The bytes are copied out before the block is freed. The struct came by value, so a named
  // string passed in must not be used again afterwards.
  std::vector<uint8_t> out(s.data, s.data + (s.length > 0 ? s.length : 0));
  OctetString_Free(&s);
  return out;
}

TEST(ValueHeap, AllocAndFree) {
  EXPECT_EQ(Value_Alloc(0), nullptr);
  void* p = nullptr;
  Value_Free(&p);
  EXPECT_EQ(p, nullptr);
  uint8_t* q = static_cast<uint8_t*>(Value_Alloc(16));
  // Text relies on this zero fill for its terminator.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(q[i], 0);
  Value_Free(&q);
  EXPECT_EQ(q, nullptr);
  int32_t word = 42;
  // Value_Take hands out the value and leaves zero in its place.
  EXPECT_EQ(Value_Take(&word), 42);
  EXPECT_EQ(word, 0);
}

TEST(Charstrings, EqualityFreesEachTemporaryOnce) {
  Charstring markOnly = Text("");
  // Null and a text with only a mark both have no characters, so they compare equal.
  EXPECT_EQ(Charstring_Equal(nullptr, markOnly), 1);  // frees markOnly
  Charstring a = Text("abc");
  EXPECT_EQ(Charstring_Equal(a, a), 1);  // one text, freed once
  Charstring v = Text("abc", 'V');
  EXPECT_EQ(Charstring_Equal(Text("abc"), v), 1);  // marks are not compared; v stays
  EXPECT_EQ(Charstring_Equal(Text("abd"), v), 0);
  EXPECT_EQ(Charstring_Equal(nullptr, v), 0);
  EXPECT_EQ(Chars(v), "abc");
  Charstring_Free(&v);
}

TEST(Charstrings, ConcatTakesTemporariesAndCopiesVariables) {
  Charstring v = Text("xy", 'V');
  Charstring t = Text("z");
  // Nothing is joined, so no new block is made and t stays valid for the join further down.
  EXPECT_EQ(Charstring_Concat(t, nullptr), t);  // the temporary operand itself
  // The result has to be temporary even when the only operand is variable. Handing back v itself
  // would let the next operator treat the caller's text as its own.
  Charstring copy = Charstring_Concat(nullptr, v);
  EXPECT_NE(copy, v);
  EXPECT_EQ(copy[0], 'T');
  Charstring joined = Charstring_Concat(copy, t);  // frees both
  EXPECT_EQ(Chars(joined), "xyz");
  Charstring twice = Charstring_Concat(joined, joined);  // one operand twice: freed once
  EXPECT_EQ(Chars(twice), "xyzxyz");
  EXPECT_EQ(Charstring_Concat(nullptr, nullptr), nullptr);
  Charstring_Free(&twice);
  Charstring_Free(&v);
}

TEST(Charstrings, PositionsAndSubstrings) {
  Charstring v = Text("hello", 'V');
  // Character positions count from 1, so 2 gives 'e' and 6, one past the end, gives 0.
  EXPECT_EQ(Charstring_Length(v), 5);
  EXPECT_EQ(Charstring_First(v), 'h');
  EXPECT_EQ(Charstring_Last(v), 'o');
  EXPECT_EQ(Charstring_Extract(v, 2), 'e');
  EXPECT_EQ(Charstring_Extract(v, 6), 0);
  EXPECT_EQ(Charstring_Length(nullptr), 0);
  EXPECT_EQ(Charstring_First(Text("")), 0);
  *Charstring_Modify(&v, 1) = 'j';
  *Charstring_Modify(&v, 99) = 'J';  // out of range: the first character
  EXPECT_EQ(Chars(v), "Jello");
  Charstring none = nullptr;
  *Charstring_Modify(&none, 1) = 'x';  // goes nowhere, holds nothing
  EXPECT_EQ(none, nullptr);
  // A text of no characters has no cell to give: a write goes nowhere and
  // the text keeps its terminator.
  Charstring empty = Text("", 'V');
  for (int32_t i : {1, 0, 5}) *Charstring_Modify(&empty, i) = 'x';
  EXPECT_EQ(Charstring_Length(empty), 0);
  EXPECT_EQ(std::string(empty), "V");
  Charstring_Free(&empty);

  // Start counts from 1 and the whole range must fit; it is not shortened. In the five characters
  // of v, start 4 with count 3 would need position 6, so the result is null. The INT32_MAX rows
  // are there because a plain start + count in the range check would overflow.
  struct Case {
    int32_t start, count;
    const char* result;
  } cases[] = {
      {2, 3, "ell"}, {1, 5, "Jello"}, {5, 1, "o"}, {0, 2, "<null>"}, {4, 3, "<null>"},
      {2, 0, "<null>"}, {INT32_MAX, 2, "<null>"}, {2, INT32_MAX, "<null>"},
  };
  for (const Case& c : cases) {
    Charstring s = Charstring_Substring(v, c.start, c.count);
    EXPECT_EQ(Chars(s), c.result) << c.start << "," << c.count;
    Charstring_Free(&s);
  }
  Charstring sub = Charstring_Substring(Text("abc"), 2, 2);  // temporary operand freed
  EXPECT_EQ(Chars(sub), "bc");
  Charstring_Free(&sub);
  Charstring_Free(&v);
  Charstring c = Charstring_MakeChar('q');
  EXPECT_EQ(std::string(c), "Tq");
  Charstring_Free(&c);
  EXPECT_EQ(Charstring_MakeChar(0), nullptr);
}

TEST(Octets, BitTestAndTexts) {
  // Bit 7 is the most significant one, and bit numbers outside 0..7 read as 0.
  EXPECT_EQ(Octet_BitTest(0x80, 7), 1);
  EXPECT_EQ(Octet_BitTest(0x80, 0), 0);
  EXPECT_EQ(Octet_BitTest(0xFF, 8), 0);
  EXPECT_EQ(Octet_BitTest(0xFF, -1), 0);
  // Bit texts fill the octet from the top: "101" becomes 1010 0000, which is 0xA0. Nine digits or
  // a character other than 0 and 1 give 0 for the whole octet.
  EXPECT_EQ(Octet_FromBitText(Text("101")), 0xA0);
  EXPECT_EQ(Octet_FromBitText(Text("11111111")), 0xFF);
  EXPECT_EQ(Octet_FromBitText(Text("111111111")), 0);
  EXPECT_EQ(Octet_FromBitText(Text("12")), 0);
  EXPECT_EQ(Octet_FromBitText(nullptr), 0);
  EXPECT_EQ(Octet_FromHexText(Text("aF")), 0xAF);
  // A single hex digit is refused with 0, unlike in OctetString_FromHexText, which pads an odd
  // digit.
  EXPECT_EQ(Octet_FromHexText(Text("a")), 0);
  EXPECT_EQ(Octet_FromHexText(Text("ag")), 0);
  EXPECT_EQ(Octet_FromHexText(nullptr), 0);
}

TEST(ByteStrings, FreeReleasesBlockEvenAtLengthZero) {
  // The free must go by the data pointer. Going by the length would leak this block.
  OctetString s = Bytes({1, 2});
  s.length = 0;  // a zero length does not hide the block from its owner
  s.isVariable = 1;
  OctetString_Free(&s);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.isVariable, 0);
}

TEST(ByteStrings, OperandsAndPositions) {
  OctetString v = Bytes({1, 2, 3}, 1);
  OctetString t = Bytes({1, 2, 3});
  EXPECT_EQ(OctetString_Equal(t, t), 1);  // one block, freed once
  EXPECT_EQ(OctetString_Equal(Bytes({1, 2, 3}), v), 1);
  EXPECT_EQ(OctetString_Equal(Bytes({1, 2}), v), 0);
  EXPECT_EQ(OctetString_Length(v), 3);
  EXPECT_EQ(OctetString_First(v), 1);
  EXPECT_EQ(OctetString_Last(v), 3);
  // Byte positions count from 0, unlike character positions: 2 is the last of three bytes and 3 is
  // already outside.
  EXPECT_EQ(OctetString_Extract(v, 2), 3);
  EXPECT_EQ(OctetString_Extract(v, 3), 0);
  *OctetString_Modify(&v, 5) = 9;  // out of range: byte 0
  EXPECT_EQ(v.data[0], 9);
  OctetString empty = {0, 0, nullptr};
  *OctetString_Modify(&empty, 0) = 7;  // goes nowhere
  EXPECT_EQ(empty.data, nullptr);
  // v is variable and only read, so it can be used again below; the made byte is temporary and is
  // freed by the join. The leading 9 is from the out-of-range write above.
  EXPECT_EQ(Take(OctetString_Concat(v, OctetString_Make(4))), (std::vector<uint8_t>{9, 2, 3, 4}));
  OctetString t2 = Bytes({5});
  EXPECT_EQ(Take(OctetString_Concat(t2, t2)), (std::vector<uint8_t>{5, 5}));
  EXPECT_EQ(Take(OctetString_Substring(v, 1, 2)), (std::vector<uint8_t>{2, 3}));
  // Start 2 with count 2 would need byte 3, so the result is empty and not the one byte that is
  // left.
  EXPECT_EQ(Take(OctetString_Substring(v, 2, 2)), (std::vector<uint8_t>{}));
  EXPECT_EQ(Take(OctetString_Substring(v, INT32_MAX, 2)), (std::vector<uint8_t>{}));
  EXPECT_EQ(Take(OctetString_Substring(v, -1, 2)), (std::vector<uint8_t>{}));
  OctetString_Free(&v);
}

TEST(BitStrings, OperatorsPadToTheLongerOperand) {
  OctetString a = Bytes({1, 0, 1});
  OctetString b = Bytes({1, 1, 0, 0, 0});
  // Variable copies survive the operators, so the same pair can serve several calls; a and b are
  // temporary and good for one call only.
  OctetString va = Bytes({1, 0, 1}, 1), vb = Bytes({1, 1, 0, 0, 0}, 1);
  EXPECT_EQ(Take(BitString_And(va, vb)), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(Take(BitString_Or(va, vb)), (std::vector<uint8_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(Take(BitString_Xor(va, vb)), (std::vector<uint8_t>{0, 1, 1, 1, 1}));
  // Each byte holds one bit. An implication is 0 only where the left bit is 1 and the right one 0,
  // here at position 2. Past the end of a the left bit counts as 0, so the result is 1 there.
  EXPECT_EQ(Take(BitString_Implies(a, b)), (std::vector<uint8_t>{1, 1, 0, 1, 1}));  // frees a and b
  EXPECT_EQ(Take(BitString_Not(va)), (std::vector<uint8_t>{0, 1, 0}));
  OctetString same = Bytes({1, 0});
  EXPECT_EQ(Take(BitString_Xor(same, same)), (std::vector<uint8_t>{0, 0}));
  OctetString_Free(&va);
  OctetString_Free(&vb);
}

TEST(Conversions, TextsAndStrings) {
  // The x is read as a 1 here, whereas Octet_FromBitText refuses a text with a wrong character.
  EXPECT_EQ(Take(BitString_FromBitText(Text("10x0"))), (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(Take(BitString_FromHexText(Text("A5"))), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1}));
  // A wrong hex digit still takes up its four bits, as zeros, so the digits after it keep their
  // place.
  EXPECT_EQ(Take(BitString_FromHexText(Text("g"))), (std::vector<uint8_t>{0, 0, 0, 0}));
  // The most significant bit comes first: 0x81 is 1000 0001.
  EXPECT_EQ(Take(BitString_FromOctetString(Bytes({0x81}))), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
  // Ten bits need two octets. The last two, 11, go to the top of the second one, which gives 0xC0.
  EXPECT_EQ(Take(OctetString_FromBitText(Text("1010000011"))), (std::vector<uint8_t>{0xA0, 0xC0}));
  // With an odd number of digits the last one fills the high half of its octet: C becomes 0xC0.
  EXPECT_EQ(Take(OctetString_FromHexText(Text("abC"))), (std::vector<uint8_t>{0xAB, 0xC0}));
  EXPECT_EQ(Take(OctetString_FromHexText(Text("x1"))), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(Take(OctetString_FromBitString(Bytes({1, 1, 0, 0, 0, 0, 0, 0, 1}))), (std::vector<uint8_t>{0xC0, 0x80}));
  EXPECT_EQ(Take(OctetString_FromHexText(nullptr)), (std::vector<uint8_t>{}));
}

TEST(Times, ArithmeticAndComparisons) {
  // The nanoseconds add up to 1,100,000,000, so one second is carried and 100,000,000 stay.
  Time sum = Time_Add(Time_Make(1, 600000000), Time_Make(0, 500000000));
  EXPECT_EQ(sum.seconds, 2);
  EXPECT_EQ(sum.nanoseconds, 100000000);
  // Both parts of a result carry the same sign: minus half a second is 0 and -500,000,000, not -1
  // and +500,000,000.
  Time mixed = Time_Add(Time_Make(-1, 0), Time_Make(0, 500000000));
  EXPECT_EQ(mixed.seconds, 0);
  EXPECT_EQ(mixed.nanoseconds, -500000000);
  // INT32_MIN has no positive counterpart in 32 bits, so its negation wraps back to itself.
  Time negated = Time_Negate(Time_Make(INT32_MIN, -1));  // wraps, no overflow
  EXPECT_EQ(negated.seconds, INT32_MIN);
  EXPECT_EQ(negated.nanoseconds, 1);
  Time wrapped = Time_Add(Time_Make(INT32_MAX, 0), Time_Make(1, 0));
  EXPECT_EQ(wrapped.seconds, INT32_MIN);
  Time twice = Time_Multiply(Time_Make(1, 250000000), 2.0);
  EXPECT_EQ(twice.seconds, 2);
  // The product goes through a double, so the nanoseconds may be off by one.
  EXPECT_NEAR(twice.nanoseconds, 500000000, 1);
  // 4,000,000,000 seconds don't fit in an int32_t. The result is then the zero time, neither
  // wrapped nor clamped, and division by zero ends the same way.
  Time big = Time_Multiply(Time_Make(2000000000, 0), 2.0);
  EXPECT_TRUE(Time_Equal(big, Time_Make(0, 0)));
  Time hugeNegative = Time_Multiply(Time_Make(-2000000000, 0), 2.0);
  EXPECT_TRUE(Time_Equal(hugeNegative, Time_Make(0, 0)));
  EXPECT_TRUE(Time_Equal(Time_Divide(Time_Make(1, 0), 0.0), Time_Make(0, 0)));
  Time half = Time_Divide(Time_Make(-3, 0), 2.0);
  EXPECT_EQ(half.seconds, -1);
  EXPECT_EQ(half.nanoseconds, -500000000);
  EXPECT_TRUE(Time_Less(Time_Make(1, 5), Time_Make(1, 6)));
  EXPECT_FALSE(Time_Less(Time_Make(1, 6), Time_Make(1, 6)));
  EXPECT_TRUE(Time_LessEqual(Time_Make(1, 6), Time_Make(1, 6)));
}

TEST(Integers, ModuloOfEverySign) {
  // The result is never negative, whatever the signs: -7 = -3 * 3 + 2 gives 2, where the C++ %
  // would give -1. A divisor of 0 gives 0. INT32_MIN % -1 overflows in plain C++, and the absolute
  // value of INT32_MIN doesn't fit in an int32_t, so these rows need care in the implementation:
  // -1 mod INT32_MIN is 2147483648 - 1, which is INT32_MAX.
  struct Case {
    int32_t a, b, r;
  } cases[] = {
      {-7, 3, 2}, {7, -3, 1}, {7, 3, 1}, {-7, -3, 2}, {5, 0, 0}, {INT32_MIN, -1, 0},
      {-1, INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MIN, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(Integer_Mod(c.a, c.b), c.r) << c.a << " mod " << c.b;
}

// The guard lets through at most length + 1 nodes. A ring or an overlong chain therefore ends, and
// shows as one arc too many in the text instead of hanging the test. The list is not freed.
std::string ArcText(ObjectIdentifier list) {
  std::string text;
  int32_t guard = 0;
  for (SequenceOfNode* n = list.head; n != nullptr && guard++ <= list.length; n = n->next) {
    text += (text.empty() ? "" : ".") + std::to_string(*ObjectIdentifierArc(n));
  }
  return text;
}

TEST(ObjectIdentifiers, ConcatTakesTemporaryNodesAndCopiesVariableOnes) {
  ObjectIdentifier a = ObjectIdentifier_Make(1);
  ObjectIdentifier b = ObjectIdentifier_Make(2);
  ObjectIdentifier ab = ObjectIdentifier_Concat(a, b);
  // After this ab owns both nodes; a and b are only stale views of them and must not be freed.
  EXPECT_EQ(ab.head, a.head);  // no new node
  EXPECT_EQ(ab.tail, b.head);
  EXPECT_EQ(ab.length, 2);
  ObjectIdentifier v = ObjectIdentifier_Make(7);
  v.isVariable = 1;
  ObjectIdentifier t = ObjectIdentifier_Make(8);
  ObjectIdentifier vt = ObjectIdentifier_Concat(v, t);
  EXPECT_NE(vt.head, v.head);  // the variable operand is copied
  EXPECT_EQ(vt.tail, t.head);  // the temporary one linked
  EXPECT_EQ(ArcText(vt), "7.8");
  // Even with nothing to join, the variable list is copied and the result is temporary, so it can
  // be freed without harm to v.
  ObjectIdentifier vOnly = ObjectIdentifier_Concat(ObjectIdentifier_Empty(), v);
  EXPECT_NE(vOnly.head, v.head);
  EXPECT_EQ(vOnly.isVariable, 0);
  ObjectIdentifier_Free(&vOnly);
  ObjectIdentifier_Free(&vt);
  ObjectIdentifier_Free(&v);
  // One temporary list joined with itself: no ring, every node freed once.
  ObjectIdentifier self = ObjectIdentifier_Concat(ab, ab);
  // Linking the tail to its own head would close a ring, so one half has to be new nodes.
  EXPECT_EQ(self.length, 4);
  EXPECT_EQ(ArcText(self), "1.2.1.2");
  EXPECT_EQ(self.tail->next, nullptr);
  // Here the source is also the list that grows, so the append has to stop after the four nodes it
  // began with.
  ObjectIdentifier_AppendNodes(&self, self);
  EXPECT_EQ(ArcText(self), "1.2.1.2.1.2.1.2");
  EXPECT_EQ(self.length, 8);
  ObjectIdentifier_Free(&self);
}

TEST(ObjectIdentifiers, ReadingOperations) {
  ObjectIdentifier v = ObjectIdentifier_Concat(ObjectIdentifier_Concat(ObjectIdentifier_Make(1), ObjectIdentifier_Make(3)),
                                               ObjectIdentifier_Make(6));
  v.isVariable = 1;
  EXPECT_EQ(ObjectIdentifier_Length(v), 3);
  EXPECT_EQ(ObjectIdentifier_First(v), 1u);
  EXPECT_EQ(ObjectIdentifier_Last(v), 6u);
  EXPECT_EQ(ObjectIdentifier_Extract(v, 2), 3u);
  // Unlike texts and byte strings, which give 0 outside their range, a list falls back to its
  // first arc; only an empty one gives 0.
  EXPECT_EQ(ObjectIdentifier_Extract(v, 9), 1u);  // outside: the first arc
  *ObjectIdentifier_Modify(&v, 3) = 5;
  ObjectIdentifier sub = ObjectIdentifier_Substring(v, 2, 2);
  EXPECT_EQ(ArcText(sub), "3.5");
  EXPECT_EQ(sub.length, 2);
  EXPECT_EQ(ObjectIdentifier_Equal(sub, sub), 1);  // freed once
  ObjectIdentifier none = ObjectIdentifier_Substring(v, INT32_MAX, 2);
  EXPECT_EQ(none.head, nullptr);
  ObjectIdentifier copy = ObjectIdentifier_Empty();
  // Without the flag that marks the target variable, the copy is temporary, and so the comparison
  // below uses it up.
  ObjectIdentifier_Assign(&copy, v, ASSIGN_ALWAYS_COPY);
  EXPECT_EQ(ObjectIdentifier_Equal(copy, v), 1);  // copy is temporary: freed
  EXPECT_EQ(ObjectIdentifier_Equal(ObjectIdentifier_Make(1), v), 0);
  EXPECT_EQ(ObjectIdentifier_Extract(ObjectIdentifier_Empty(), 1), 0u);
  ObjectIdentifier_Free(&v);
  ObjectIdentifier empty = ObjectIdentifier_Empty();
  // An empty list gets a real node with arc 0, and the pointer leads into it. For empty texts and
  // byte strings such a write goes nowhere.
  uint32_t* arc = ObjectIdentifier_Modify(&empty, 4);
  EXPECT_EQ(*arc, 0u);
  EXPECT_EQ(empty.length, 1);
  EXPECT_EQ(arc, ObjectIdentifierArc(empty.head));
  ObjectIdentifier_Free(&empty);
}

TEST(RuntimeDeathTest, HaltExitsWithZero) {
  // In this style the child process runs the test binary afresh instead of carrying on from a bare
  // fork, which matters if other threads exist. It must be set before EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Runtime_Halt(), testing::ExitedWithCode(0), "");
}

}  // namespace
