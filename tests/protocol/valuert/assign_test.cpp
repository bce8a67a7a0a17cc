// Assignment flags of texts, byte strings and lists: copy, take over, free
// old, temporary and variable marks. Run under AddressSanitizer and
// LeakSanitizer, every case frees exactly what it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/asn1runtime.h"

namespace {

Charstring Text(const char* chars, char mark) {
  size_t n = std::strlen(chars);
  Charstring t = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(n + 2)));
  t[0] = mark;
  std::memcpy(t + 1, chars, n);
  return t;
}

OctetString Bytes(const char* bytes, int32_t variable) {
  OctetString s = {static_cast<int32_t>(std::strlen(bytes)), variable, nullptr};
  s.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(s.length)));
  std::memcpy(s.data, bytes, static_cast<size_t>(s.length));
  return s;
}

ObjectIdentifier Arcs(std::initializer_list<uint32_t> arcs, int32_t variable) {
  ObjectIdentifier list = ObjectIdentifier_Empty();
  for (uint32_t arc : arcs) list = ObjectIdentifier_Concat(list, ObjectIdentifier_Make(arc));
  list.isVariable = variable;
  return list;
}

std::string ArcText(ObjectIdentifier list) {
  std::string text;
  int32_t guard = 0;
  for (SequenceOfNode* n = list.head; n != nullptr && guard++ <= list.length; n = n->next) {
    text += (text.empty() ? "" : ".") + std::to_string(*ObjectIdentifierArc(n));
  }
  return text;
}

// What an assignment does with the source's parts.
enum Outcome { TakenOver, Copied, Kept };

struct FlagCase {
  AssignFlags flags;
  bool sourceVariable;
  bool targetHoldsOld;     // the target holds a part of its own first
  bool targetIsSource;     // the target already holds the source's part
  Outcome outcome;
  bool markedVariable;
};

// Shared by the three kinds: flags -> outcome.
const FlagCase kFlagCases[] = {
    {0x0A, false, false, false, TakenOver, true},   // list appends: a temporary is taken over
    {0x0A, true, false, false, Copied, true},       // ... a variable one copied
    {0x09, false, false, false, Copied, true},      // router: copy always, mark variable
    {0x02, false, false, false, TakenOver, false},  // make operations
    {0x02, true, false, false, Copied, false},
    {0x00, true, false, false, TakenOver, false},   // no copy flag: always taken, re-marked temporary
    {0x1C, false, true, false, TakenOver, true},    // decoders: old part freed first
    {0x1A, true, true, false, Copied, true},
    {0x18, false, false, true, Kept, true},         // same part: kept, only re-marked
    {0x10, true, false, true, Kept, false},
};

TEST(AssignFlags, Charstring) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " variable " << c.sourceVariable);
    Charstring source = Text("abc", c.sourceVariable ? 'V' : 'T');
    Charstring target = c.targetIsSource ? source : c.targetHoldsOld ? Text("old", 'V') : nullptr;
    Charstring_Assign(&target, source, c.flags);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target + 1, "abc");
    EXPECT_EQ(target[0], c.markedVariable ? 'V' : 'T');
    if (c.outcome == Copied) {
      EXPECT_NE(target, source);
      EXPECT_EQ(source[0], c.sourceVariable ? 'V' : 'T');  // the source is left as it was
      Charstring_Free(&source);
    } else {
      EXPECT_EQ(target, source);
    }
    Charstring_Free(&target);
    EXPECT_EQ(target, nullptr);
  }
}

TEST(AssignFlags, CharstringNullSource) {
  Charstring target = Text("old", 'V');
  Charstring kept = target;
  Charstring_Assign(&target, nullptr, 0x0A);  // no free-old flag: the old text is the caller's
  EXPECT_EQ(target, nullptr);
  Charstring_Free(&kept);
  target = Text("old", 'V');
  Charstring_Assign(&target, nullptr, 0x1A);  // freed, target stays null
  EXPECT_EQ(target, nullptr);
}

TEST(AssignFlags, OctetString) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " variable " << c.sourceVariable);
    OctetString source = Bytes("\x01\x02\x03", c.sourceVariable ? 1 : 0);
    OctetString target = c.targetIsSource ? source : c.targetHoldsOld ? Bytes("\x09", 1) : OctetString{0, 0, nullptr};
    OctetString_Assign(&target, source, c.flags);
    EXPECT_EQ(target.length, 3);
    EXPECT_EQ(std::memcmp(target.data, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(target.isVariable != 0, c.markedVariable);
    if (c.outcome == Copied) {
      EXPECT_NE(target.data, source.data);
      OctetString_Free(&source);
    } else {
      EXPECT_EQ(target.data, source.data);
    }
    OctetString_Free(&target);
    EXPECT_EQ(target.data, nullptr);
    EXPECT_EQ(target.length, 0);
  }
}

TEST(AssignFlags, ObjectIdentifierList) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " variable " << c.sourceVariable);
    ObjectIdentifier source = Arcs({1, 2, 3}, c.sourceVariable ? 1 : 0);
    ObjectIdentifier target = c.targetIsSource ? source : c.targetHoldsOld ? Arcs({9}, 1) : ObjectIdentifier_Empty();
    ObjectIdentifier_Assign(&target, source, c.flags);
    EXPECT_EQ(ArcText(target), "1.2.3");
    EXPECT_EQ(target.length, 3);
    EXPECT_EQ(target.isVariable != 0, c.markedVariable);
    if (c.outcome == Copied) {
      EXPECT_NE(target.head, source.head);
      ObjectIdentifier_Free(&source);
    } else {
      EXPECT_EQ(target.head, source.head);
      EXPECT_EQ(target.tail, source.tail);
    }
    ObjectIdentifier_Free(&target);
    EXPECT_EQ(target.head, nullptr);
  }
}

TEST(ProtocolIdentifier, EightMadeArcsJoinedBySevenConcatsOwnAllNodes) {
  ObjectIdentifier id = ObjectIdentifier_Make(1);
  SequenceOfNode* last = nullptr;
  for (int i = 0; i < 7; ++i) {
    ObjectIdentifier arc = ObjectIdentifier_Make(1);
    last = arc.head;
    id = ObjectIdentifier_Concat(id, arc);
  }
  EXPECT_EQ(id.length, 8);
  EXPECT_EQ(id.tail, last);
  EXPECT_EQ(id.isVariable, 0);
  ObjectIdentifier inMessage = ObjectIdentifier_Empty();
  ObjectIdentifier_Assign(&inMessage, id, 0x09);
  EXPECT_EQ(ArcText(inMessage), "1.1.1.1.1.1.1.1");
  EXPECT_NE(inMessage.head, id.head);
  EXPECT_NE(inMessage.isVariable, 0);
  ObjectIdentifier_Free(&id);
  ObjectIdentifier_Free(&inMessage);
}

}  // namespace
