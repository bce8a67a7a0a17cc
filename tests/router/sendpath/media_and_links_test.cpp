// Media context commands with their member lists, and what the send path
// does with a connected link, a link that is down and a missing one; one
// command checked against the independent Erlang coder.
#include <sys/socket.h>

#include <atomic>

#include "platform/Strings.h"
#include "router/model/Umeltaracp.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/SendPathProbe.h"
#include "tests/common/erlang/ErlangHarness.h"

namespace {

tContextMember* Member(int32_t id, TRefKind refKind, TMediaStream stream, int32_t gain, uint8_t errorMark = 0) {
  auto* m = new tContextMember;
  m->TermId = id;
  m->RefKind = refKind;
  m->Stream = stream;
  m->Gain = gain;
  m->ErrorMark = errorMark;
  return m;
}

std::vector<std::string> Units(const Context& list) {
  std::vector<std::string> out;
  for (const ContextUnit* u : Items<ContextUnit>(list))
    out.push_back(std::string(u->ref.index == TermReference_incoming ? "in " : "out ") +
                  std::to_string(u->ref.incoming) + " s" + std::to_string(static_cast<int32_t>(u->stream)) +
                  (u->params_present ? " params" : "") +
                  (u->gain_present ? " g" + std::to_string(u->gain) : ""));
  return out;
}

class MediaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_.AddDownLink(3);
    context_.AddMember(Member(5, refIncoming, streamBoth, 0x7FFF));
    context_.AddMember(Member(9, refOutgoing, streamInput, 0));
    context_.AddMember(Member(11, refOutgoing, streamOutput, 5, 2));  // named by a failed reply
  }
  TRoutSendPathProbe probe_;
  TMeltarContext context_{77, 3};
};

TEST_F(MediaCommands, EachCodeWithOrWithoutTheMemberList) {
  for (TContextRequestCode code : {crcCreate, crcDestroy, crcQuery, crcAdd})
    EXPECT_FALSE(probe_.Media(&context_, code));  // the link is down
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 4u);
  const MediaCommand_Alternative expected[] = {MediaCommand_create1, MediaCommand_destroy, MediaCommand_query,
                                               MediaCommand_add};
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i]->value.body.index, MessageBody_media);
    EXPECT_EQ(sent[i]->value.body.media.ref, 77);
    EXPECT_EQ(sent[i]->value.body.media.pdu.index, MediaControl_command);
    EXPECT_EQ(sent[i]->media().index, expected[i]);
  }
  const std::vector<std::string> units = {"in 5 s3 g32767", "out 9 s1"};
  EXPECT_EQ(Units(sent[0]->media().create1), units);
  EXPECT_EQ(Units(sent[3]->media().add), units);
}

TEST_F(MediaCommands, ContextOfNoControllerOrUnknownCode) {
  for (int32_t controller : {0, 5, 1}) {  // 1 has no link
    TMeltarContext other(1, controller);
    other.AddMember(Member(1, refIncoming, streamBoth, 1));
    for (TContextRequestCode code : {crcCreate, crcDestroy, crcQuery, crcAdd})
      EXPECT_FALSE(probe_.Media(&other, code)) << controller;
  }
  EXPECT_FALSE(probe_.Media(&context_, static_cast<TContextRequestCode>(4)));
  EXPECT_TRUE(TRoutSendPathProbe::Log().empty());
  EXPECT_EQ(probe_.Current().body.media.pdu.command.create1.head, nullptr);
}

TEST_F(MediaCommands, DetachGoesOutAsAnAddUnderContextZero) {
  probe_.InstallSenders();
  bool sent = true;
  context_.RequestDetach(context_.FindMember(9, refOutgoing), sent);
  probe_.ClearSenders();
  auto messages = TRoutSendPathProbe::Sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->value.body.media.ref, 0);
  EXPECT_EQ(messages[0]->media().index, MediaCommand_add);
  EXPECT_EQ(Units(messages[0]->media().add), (std::vector<std::string>{"out 9 s0"}));
}

// The send path over a real link: what the controller receives and when.
class Links : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  void TearDown() override {
    holdDisconnect_ = false;
    if (peer_ >= 0) close(peer_);
  }
  // Controller 2 on a connected link, accepted at the test's peer.
  void Up() { Up(listener_); }
  void Up(nettest::Listener& listener) {
    auto* link = new TQEN_MUVAClient;
    link->ConnectionParams = "0.0.0.0:0,127.0.0.1:" + std::to_string(listener.Port());
    probe_.AddLink(2, link);
    link->SetConnected(true);
    peer_ = listener.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(nettest::WaitFor([&] { return link->GetConnected(); }));
  }
  // The next TPKT payload the peer receives.
  std::string NextFrameHex() {
    std::vector<uint8_t> head = nettest::ReadExact(peer_, 4);
    if (head.size() != 4) return "<none>";
    const size_t length = (size_t(head[2]) << 8 | head[3]) - 4;
    std::vector<uint8_t> body = nettest::ReadExact(peer_, length);
    return BytesToHex(body.data(), body.size(), " ");
  }

  nettest::Listener listener_;
  TRoutSendPathProbe probe_;
  int peer_ = -1;
  // While set, the link's disconnected event waits, so the link still reads
  // as connected after the library has given it up.
  std::atomic<bool> holdDisconnect_{false};
};

TEST_F(Links, ConnectedLinkGetsTheCommandAndItsFollowUp) {
  Up();
  TSignallingMeltarTermination t(40, 2, refIncoming);
  t.DtmfParamsSet = 1;
  t.EchoCancel = 1;
  EXPECT_TRUE(probe_.Term(&t, trcCreate));
  TMeltarContext context(12, 2);
  context.AddMember(Member(40, refIncoming, streamBoth, 0));
  EXPECT_TRUE(probe_.Media(&context, crcCreate));

  const auto hex = TRoutSendPathProbe::SentHex();
  ASSERT_EQ(hex.size(), 3u);
  for (const std::string& h : hex) EXPECT_EQ(NextFrameHex(), h);
  auto sent = TRoutSendPathProbe::Sent();
  EXPECT_EQ(sent[0]->command().index, TermCommand_create1);
  EXPECT_EQ(sent[1]->command().index, TermCommand_modify);
  EXPECT_EQ(sent[2]->value.body.index, MessageBody_media);
  // Each command was traced to its controller before it went out.
  size_t traces = 0;
  for (const std::string& line : TRoutSendPathProbe::Log()) traces += line.rfind("==>{2}", 0) == 0;
  EXPECT_EQ(traces, 3u);
}

TEST_F(Links, DownLinkIsTracedAndLoggedButNotWritten) {
  Up();
  probe_.Link(2)->SetConnected(false);
  ASSERT_TRUE(nettest::WaitFor([&] { return !probe_.Link(2)->GetConnected(); }));
  TRTPMeltarTermination t(3, 2, refOutgoing);
  t.EchoCancel = 1;
  EXPECT_FALSE(probe_.Term(&t, trcActivate));
  const auto log = TRoutSendPathProbe::Log();
  // The activate and its follow-up: trace, then hex line, each.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("==>{2}\n", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("ASN Packet to hardware #2: [HEX: ", 0), 0u) << log[1];
  EXPECT_EQ(log[2].rfind("==>{2}\n", 0), 0u) << log[2];
  EXPECT_EQ(log[3].rfind("ASN Packet to hardware #2: [HEX: ", 0), 0u) << log[3];
  // Nothing reached the peer.
  pollfd p{peer_, POLLIN, 0};
  if (poll(&p, 1, 200) > 0) {
    uint8_t byte;
    EXPECT_LE(recv(peer_, &byte, 1, MSG_DONTWAIT), 0);
  }
}

// A command the library does not take (the link's queue over its bound, so
// the link is given up) is not sent, as on a link that is down, even while the
// link still reads as connected.
TEST_F(Links, CommandTheLinkRefusesIsNotSent) {
  nettest::Listener stuck(4096);
  Up(stuck);  // the peer never reads
  TQEN_MUVAClient* link = probe_.Link(2);
  holdDisconnect_ = true;
  link->SetOnDisconnected([this](TQEN_MUVAClient*) {
    nettest::WaitFor([this] { return !holdDisconnect_; });
  });
  const std::vector<uint8_t> block(50000, 0xAA);
  int32_t taken = CLT_OK;
  for (int i = 0; i < 100 && taken == CLT_OK; ++i)
    taken = link->SendPtr(block.data(), static_cast<int32_t>(block.size()));
  ASSERT_EQ(taken, CLT_SEND_FAILED);
  ASSERT_TRUE(link->GetConnected());

  TSignallingMeltarTermination t(40, 2, refIncoming);
  EXPECT_FALSE(probe_.Term(&t, trcQuery));
  // The model's context keeps the state of a create that never went out.
  TMeltarContext context(12, 2);
  context.AddMember(Member(40, refIncoming, streamBoth, 0));
  probe_.InstallSenders();
  bool sent = true;
  context.RequestCreate(sent);
  probe_.ClearSenders();
  EXPECT_FALSE(sent);
  EXPECT_EQ(context.State, csNone);
  // Traced and logged as any command.
  EXPECT_EQ(TRoutSendPathProbe::SentHex().size(), 2u);
  holdDisconnect_ = false;
}

// A controller command tells whether it went: one the coder refuses (a
// resource type the protocol does not have) and one to a link that is down
// did not, and no answer to either will come.
TEST_F(Links, ControllerCommandsTellWhetherTheyWent) {
  Up();
  probe_.AddDownLink(1);
  tMELTARAcpCNT controller(2), down(1);
  controller.ResourceName = down.ResourceName = "BX1";
  controller.ResourceFlag = 1;
  EXPECT_TRUE(probe_.Acp(&controller, acpReqResourceBlock));
  EXPECT_EQ(NextFrameHex(), TRoutSendPathProbe::SentHex().at(0));
  EXPECT_FALSE(probe_.Acp(&down, acpReqResourceStatus));  // logged, not written
  controller.ResourceType = TResourceType{3};
  EXPECT_FALSE(probe_.Acp(&controller, acpReqResourceStatus));
  EXPECT_EQ(TRoutSendPathProbe::SentHex().size(), 2u);
  controller.ResourceType = TResourceType{2};
  EXPECT_TRUE(probe_.Acp(&controller, acpReqResourceStatus));
  EXPECT_EQ(NextFrameHex(), TRoutSendPathProbe::SentHex().at(2));
}

TEST_F(Links, BelowLevelFourNoHexLine) {
  probe_.AddDownLink(1);
  probe_.router.ProtocolLevel = 3;
  TSignallingMeltarTermination t(3, 1, refOutgoing);
  EXPECT_FALSE(probe_.Term(&t, trcQuery));
  const auto log = TRoutSendPathProbe::Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("==>{1}\n", 0), 0u);
}

TEST_F(Links, EncodeFailureSendsNothingAndLogsNoHex) {
  Up();
  TRTPMeltarTermination t(3, 2, refOutgoing);
  t.Payload = 40;  // outside the Payload enumeration
  EXPECT_FALSE(probe_.Term(&t, trcCreate));
  EXPECT_TRUE(TRoutSendPathProbe::SentHex().empty());
  EXPECT_EQ(probe_.Current().body.term.pdu.command.create1.type1.rtp.dhost.iaddr, nullptr);
  // The link is still fine for the next command.
  t.Payload = 0;
  EXPECT_TRUE(probe_.Term(&t, trcCreate));
  EXPECT_EQ(NextFrameHex(), TRoutSendPathProbe::SentHex().at(0));
}

TEST(SendPathErlang, SignallingCreateDecodesAsBuilt) {
  MUVA_SKIP_WITHOUT_ERLANG();
  TRoutSendPathProbe probe;
  probe.AddDownLink(1);
  TSignallingMeltarTermination t(17, 1, refOutgoing);
  t.Group = 3;
  t.CalledCategory = 10;
  t.CalledNumber = "123";
  t.TxMedium = 1;
  t.CalledType.Kind = numberKindIsdn;
  t.CalledType.IsdnType = isdnTypeNational;
  t.CalledType.IsdnPlan = 1;
  t.CalledType.Screening = 0x81;
  t.ExtendedKind = extTrunk;
  t.ExtendedParam1 = 2;
  t.ExtendedParam2 = 5;
  t.DtmfDetect = 1;
  probe.Term(&t, trcCreate);
  const auto hex = TRoutSendPathProbe::SentHex();
  ASSERT_EQ(hex.size(), 1u);
  std::string compact;
  for (char c : hex[0])
    if (c != ' ') compact += c;
  const std::string term = muva::erlang::ProtocolModules().Decode("MessageModule", "Message", compact);
  const std::string expected =
      "{'Message',{1,1,1,1,1,1,1,1}," + std::to_string(t.Serial) +
      ",{term,{'TermPDU',{outgoing,17},{command,{create1,{'TermParams',{signalling,{'SignallingParams',3,"
      "asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,10,{isdn,{'ISDN-NumberType',national,1,'verified-passed'}},\"123\","
      "tspeech,{trunk,{'TrunkParams',2,5}},asn1_NOVALUE,asn1_NOVALUE}},asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,"
      "true,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,"
      "asn1_NOVALUE}}}}}}";
  EXPECT_EQ(term, expected);
}

}  // namespace
