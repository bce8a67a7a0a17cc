// The assignments on the router's main road: HostAddress_Assign and
// RequestModeVariant_Assign (below every RequestModeVariants append), and
// TermParams_Assign with the Assigns below it (reached when Context_Append
// puts a media query response's member with params into its list). Each
// flag word is a row; what each heap part becomes (taken over or copied,
// marked temporary or variable, the old part released or not) is checked
// part by part, and the heap bytes at the end prove each part released once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperencode.h"
#include "protocol/Perasnfilter.h"
#include "tests/protocol/term/TermTestUtil.h"

namespace {

// ---------------------------------------------------------------- one text

struct TextRow {
  AssignFlags flags;
  char sourceMark;
  bool copied;      // the target gets its own copy (else the source's text)
  char targetMark;  // the mark the target's text ends with
  bool oldReleased;
};

const TextRow kTextRows[] = {
    {0x00, 'T', false, 'T', false},
    {0x00, 'V', false, 'T', false},
    {ASSIGN_COPY_VARIABLE, 'T', false, 'T', false},
    {ASSIGN_COPY_VARIABLE, 'V', true, 'T', false},
    {ASSIGN_ALWAYS_COPY, 'T', true, 'T', false},
    {ASSIGN_MARK_VARIABLE, 'T', false, 'V', false},
    {ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE, 'V', true, 'V', false},   // into a list
    {ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE, 'T', false, 'V', false},  // a decoded element
    {ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE | ASSIGN_DECODED, 'T', false, 'V', true},  // Decode
    {ASSIGN_FREE_OLD | ASSIGN_ALWAYS_COPY, 'V', true, 'T', true},
    {ASSIGN_FREE_OLD | ASSIGN_COPY_VARIABLE, 'T', false, 'T', true},
};

// A type whose one text is the host address: HostAddress itself, or the
// RequestModeVariant that holds one.
struct HostHolder {
  const char* name;
  void (*make)(void* value, Charstring text, int32_t port);
  Charstring* (*text)(void* value);
  void (*assign)(void* target, const void* source, AssignFlags flags);
  const TypeNode* type;
};

const HostHolder kHolders[] = {
    {"HostAddress",
     [](void* v, Charstring t, int32_t port) { *static_cast<HostAddress*>(v) = HostAddress{t, port}; },
     [](void* v) { return &static_cast<HostAddress*>(v)->iaddr; },
     [](void* t, const void* s, AssignFlags f) {
       HostAddress_Assign(static_cast<HostAddress*>(t), *static_cast<const HostAddress*>(s), f);
     },
     &yASN1_HostAddress},
    {"RequestModeVariant",
     [](void* v, Charstring t, int32_t port) {
       *static_cast<RequestModeVariant*>(v) = RequestModeVariant{static_cast<Payload>(port % 13), HostAddress{t, port}, 1};
     },
     [](void* v) { return &static_cast<RequestModeVariant*>(v)->host.iaddr; },
     [](void* t, const void* s, AssignFlags f) {
       RequestModeVariant_Assign(static_cast<RequestModeVariant*>(t), *static_cast<const RequestModeVariant*>(s), f);
     },
     &yASN1_RequestModeVariant},
};

TEST(TermAssign, HostAddressAndRequestModeVariantUnderEachFlagWord) {
  for (const HostHolder& h : kHolders) {
    for (const TextRow& r : kTextRows) {
      SCOPED_TRACE(testing::Message() << h.name << " flags 0x" << std::hex << int(r.flags) << " source " << r.sourceMark);
      size_t start = LiveBytes();
      {
        Record target(h.type), source(h.type);
        Charstring old = Text("192.168.0.1", 'V');
        h.make(target.get(), old, 1);
        h.make(source.get(), Text("10.0.0.9", r.sourceMark), 4000);
        Charstring given = *h.text(source.get());
        h.assign(target.get(), source.get(), r.flags);
        Charstring got = *h.text(target.get());
        EXPECT_EQ(got != given, r.copied);
        EXPECT_STREQ(got + 1, "10.0.0.9");
        EXPECT_EQ(got[0], r.targetMark);
        EXPECT_TRUE(ValueSame(h.type, target.get(), source.get()));  // words copied too
        if (!r.oldReleased) Charstring_Free(&old);
        if (r.copied) Charstring_Free(&given);
        ValueFree(h.type, target.get());
      }
      EXPECT_EQ(LiveBytes(), start);  // nothing lost, nothing released twice
    }
    // the target's own text assigned to it again with ASSIGN_FREE_OLD stays
    Record v(h.type);
    size_t start = LiveBytes();
    h.make(v.get(), Text("h", 'T'), 2);
    Charstring own = *h.text(v.get());
    h.assign(v.get(), v.get(), ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE);
    EXPECT_EQ(*h.text(v.get()), own);
    EXPECT_STREQ(own, "Vh");
    ValueFree(h.type, v.get());
    EXPECT_EQ(LiveBytes(), start);
  }
}

// -------------------------------------------------------------- TermParams

std::vector<Part> PartsOf(const TermParams& p) {
  std::vector<Part> out;
  Parts(&yASN1_TermParams, &p, false, out);
  return out;
}

// A TermParams with every component present and heap parts everywhere:
// texts temporary and lists temporary, as the decoder leaves them; or, made
// variable, as a holder keeps them. Successive calls take other alternatives.
TermParams Params(CoverFill& fill, bool variable) {
  TermParams p{};
  fill.Fill(&yASN1_TermParams, &p);
  if (variable) TermParams_Assign(&p, p, ASSIGN_MARK_VARIABLE);
  return p;
}

enum class Old { Empty, OtherAlternatives, SameAlternatives };

TEST(TermAssign, TermParamsUnderEachFlagWord) {
  const AssignFlags kFlags[] = {
      0x00,
      ASSIGN_COPY_VARIABLE,
      ASSIGN_ALWAYS_COPY,
      ASSIGN_MARK_VARIABLE,
      ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE,  // a list insertion
      ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE,
      ASSIGN_FREE_OLD,
      ASSIGN_FREE_OLD | ASSIGN_COPY_VARIABLE,
      ASSIGN_FREE_OLD | ASSIGN_ALWAYS_COPY,
      ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE | ASSIGN_DECODED,  // Decode
      ASSIGN_FREE_OLD | ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE,
      ASSIGN_FREE_OLD | ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE,
  };
  CoverFill fill(&yASN1_TermParams);
  for (AssignFlags flags : kFlags) {
    for (bool variable : {false, true}) {
      for (Old old : {Old::Empty, Old::OtherAlternatives, Old::SameAlternatives}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(flags) << (variable ? " variable" : " temporary")
                                        << " source, old " << int(old));
        bool freeOld = (flags & ASSIGN_FREE_OLD) != 0;
        bool mark = (flags & ASSIGN_MARK_VARIABLE) != 0;
        size_t start = LiveBytes();
        {
          TermParams source = Params(fill, variable);
          TermParams target{};
          if (old == Old::OtherAlternatives) target = Params(fill, true);
          if (old == Old::SameAlternatives) TermParams_Assign(&target, source, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
          TermParams kept = target;  // the old parts, for the rows that leave them
          std::vector<Part> before = PartsOf(source);
          ASSERT_FALSE(before.empty());

          TermParams_Assign(&target, source, flags);

          EXPECT_TRUE(ValueSame(&yASN1_TermParams, &target, &source));
          std::vector<Part> after = PartsOf(target);
          ASSERT_EQ(after.size(), before.size());
          bool copied = (flags & ASSIGN_ALWAYS_COPY) || ((flags & ASSIGN_COPY_VARIABLE) && variable);
          for (size_t i = 0; i < after.size(); ++i) {
            const char* what = after[i].inList ? "in a list" : after[i].list ? "list" : "text";
            EXPECT_EQ(after[i].pointer != before[i].pointer, copied) << "part " << i << " " << what;
            int want = after[i].inList ? 'V' : after[i].list ? (mark ? 1 : 0) : (mark ? 'V' : 'T');
            EXPECT_EQ(after[i].mark, want) << "part " << i << " " << what;  // a list's elements stay variable
          }
          if (!freeOld) TermParams_Free(&kept);
          TermParams_Free(&target);
          if (copied) TermParams_Free(&source);  // else the target had its parts
        }
        EXPECT_EQ(LiveBytes(), start);  // every part released once
      }
    }
  }
}

TEST(TermAssign, TermParamsAssignedToItselfWithFreeOldKeepsEveryPart) {
  CoverFill fill(&yASN1_TermParams);
  for (int i = 0; i < 7; ++i) {  // through the alternatives of TermType
    TermParams p = Params(fill, true);
    std::vector<Part> before = PartsOf(p);
    size_t held = LiveBytes();
    TermParams_Assign(&p, p, ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE);
    EXPECT_EQ(LiveBytes(), held);
    std::vector<Part> after = PartsOf(p);
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].pointer, before[k].pointer);
    TermParams_Free(&p);
  }
}

// ----------------------------------------------- a media query response

ContextUnit Member(CoverFill& fill, int32_t ref) {
  ContextUnit u{};
  u.ref = TermReference_Make_incoming(ref);
  u.params = Params(fill, false);
  u.params_present = 1;
  u.stream = static_cast<Stream>(3);
  return u;
}

TEST(TermAssign, ContextAppendTakesADecodedMembersParamsOver) {
  CoverFill fill(&yASN1_TermParams);
  for (int i = 0; i < 7; ++i) {
    size_t start = LiveBytes();
    {
      ContextUnit decoded = Member(fill, i);  // texts and lists temporary
      std::vector<Part> before = PartsOf(decoded.params);
      Context ctx{};
      Context_AppendCallback(&ctx, &decoded);  // what the decoder calls
      ContextUnit* stored = Context_Modify(&ctx, 1);
      std::vector<Part> after = PartsOf(stored->params);
      ASSERT_EQ(after.size(), before.size());
      for (size_t k = 0; k < after.size(); ++k) {
        EXPECT_EQ(after[k].pointer, before[k].pointer);  // taken over, not copied
        EXPECT_EQ(after[k].mark, after[k].list ? 1 : 'V');
      }
      // a member the router holds (variable) is copied instead
      ContextUnit held{};
      ContextUnit_Assign(&held, *stored, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
      Context_Append(&ctx, held);
      std::vector<Part> copy = PartsOf(Context_Modify(&ctx, 2)->params);
      ASSERT_EQ(copy.size(), after.size());
      for (size_t k = 0; k < copy.size(); ++k) EXPECT_NE(copy[k].pointer, after[k].pointer);
      ContextUnit_Free(&held);
      Context_Free(&ctx);
    }
    EXPECT_EQ(LiveBytes(), start);
  }
}

TEST(TermAssign, DecodedQueryResponseMembersOwnTheirParams) {
  CoverFill fill(&yASN1_TermParams);
  Message m{};
  m.protocolIdentifier = RouterIdentifier();
  m.seq = 77;
  m.body.index = MessageBody_media;
  m.body.media.ref = 12;
  m.body.media.pdu.index = MediaControl_response;
  m.body.media.pdu.response.index = MediaResponse_query;
  m.body.media.pdu.response.query.index = MediaInfoResult_success;
  for (int i = 0; i < 7; ++i) Context_Append(&m.body.media.pdu.response.query.success, Member(fill, i));

  MemoryBuffer wire;
  ASSERT_EQ(PEREncodeMessage(wire.get(), &m), 0);
  size_t start = LiveBytes();
  Message got{};
  ASSERT_EQ(PERDecodeMessage(wire.get(), &got), 0);
  EXPECT_TRUE(ValueSame(&yASN1_Message, &m, &got));
  Context& ctx = got.body.media.pdu.response.query.success;
  EXPECT_EQ(ctx.length, 7);
  for (int i = 1; i <= 7; ++i) {
    ContextUnit* u = Context_Modify(&ctx, i);
    EXPECT_EQ(u->ref.incoming, i - 1);
    // the member's own lists were complete when it was appended, and its
    // parts are the list's
    for (const Part& p : PartsOf(u->params)) {
      if (p.list) {
        EXPECT_NE(p.pointer, nullptr);
        EXPECT_EQ(p.mark, 1);
      } else {
        EXPECT_EQ(p.mark, 'V');
      }
    }
  }
  Message_Free(&got);
  EXPECT_EQ(LiveBytes(), start);
  Message_Free(&m);
}

}  // namespace
