#pragma once
// A router whose thread never runs, with links of the test's choosing: the
// commands it builds are read back from its level 4 hex lines (written for a
// connected and for a down link alike) and decoded again.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cstdarg>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "protocol/Perasnfilter.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"
#include "router/Uroutcoderlist.h"
#include "router/Urouting.h"

// The log of the probe's router; one router at a time per process.
inline std::mutex& ProbeLogLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<std::string>& ProbeLog() {
  static std::vector<std::string> lines;
  return lines;
}
inline void ProbeLogLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(ProbeLogLock());
  ProbeLog().push_back(line);
}

// A decoded message, released with the object.
struct DecodedMessage {
  Message value{};
  int code = -1;
  DecodedMessage() = default;
  DecodedMessage(const DecodedMessage&) = delete;
  DecodedMessage& operator=(const DecodedMessage&) = delete;
  ~DecodedMessage() { Message_Free(&value); }
  const TermPDU& term() const { return value.body.term; }
  const TermCommand& command() const { return value.body.term.pdu.command; }
  const MediaCommand& media() const { return value.body.media.pdu.command; }
};

inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Decodes the bytes into the message as the router does a received packet;
// the coder's code.
inline int DecodeInto(const std::vector<uint8_t>& bytes, Message* message) {
  SmlBufOwner buffer;
  return PERDecodeMessageFrom(buffer, bytes.data(), bytes.size(), message);
}

inline std::unique_ptr<DecodedMessage> DecodeBytes(const std::vector<uint8_t>& bytes) {
  auto decoded = std::make_unique<DecodedMessage>();
  decoded->code = DecodeInto(bytes, &decoded->value);
  return decoded;
}

struct TRoutSendPathProbe {
  TRoutProcessor router{ProbeLogLine, TRoutProcessor::tNoThread{}};

  TRoutSendPathProbe() {
    // As in the running router, the coder reports only through its codes.
    ASN1SetErrorHook([](const char*, uint8_t, va_list) { return 0; });
    MessageModule_Init();
    router.ProtocolLevel = 4;
    router.BuildProtocolIdentifier();
    std::lock_guard<std::mutex> guard(ProbeLogLock());
    ProbeLog().clear();
  }
  ~TRoutSendPathProbe() {
    for (TQEN_MUVAClient*& link : router.links_) {
      delete link;
      link = nullptr;
    }
    router.FreeMessage();
    router.protocolIdentifier_.FreeParts();
    router.CloseTraceFile();
  }

  // A link for the controller that never connects.
  void AddDownLink(int32_t controller) { AddLink(controller, new TQEN_MUVAClient); }
  void AddLink(int32_t controller, TQEN_MUVAClient* link) {
    link->Tag = controller;
    router.links_[controller - 1] = link;
  }
  TQEN_MUVAClient* Link(int32_t controller) { return router.links_[controller - 1]; }

  bool Term(TCustomMeltarTermination* term, TTermRequestCode code) {
    bool sent = true;  // the sender must clear it
    router.SendTermCommand(term, code, sent);
    return sent;
  }
  bool Media(TMeltarContext* context, TContextRequestCode code) {
    bool sent = true;
    router.SendMediaCommand(context, code, sent);
    return sent;
  }
  bool Acp(tMELTARAcpCNT* controller, TAcpRequestCode code) {
    bool sent = true;
    router.SendAcpCommand(controller, code, sent);
    return sent;
  }
  // The senders as the running router installs them.
  void InstallSenders() {
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      router.SendTermCommand(term, code, sent);
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      router.SendMediaCommand(context, code, sent);
    };
  }
  static void ClearSenders() {
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
  }
  bool FillPlayer(TermParams& params, uint8_t remote, const tHostAddress& host, const std::vector<std::string>* files,
                  uint8_t repeat) {
    TRoutProcessor::FillPlayerParams(params, remote, host, files, repeat);
    return true;
  }
  static void StringsToCoderList(SequenceOf& list, const std::vector<std::string>* texts) {
    TRoutProcessor::StringsToCoderList(list, texts);
  }
  // The trace file taken in folder (ending in '/'), as the first trace does
  // in the program's TMP folder; its name, or "" when none could be had.
  std::string ChooseTraceFileIn(const std::string& folder) {
    return router.ChooseTraceFile(folder) ? router.traceFileName_ : std::string();
  }
  bool OpenTraceFile() { return router.OpenTraceFile(); }
  void CloseTraceFile() { router.CloseTraceFile(); }
  // Decodes the packet into the router's message, as a received one is;
  // the coder's code.
  int DecodeIntoRouter(const std::vector<uint8_t>& packet) {
    router.FreeMessage();
    return DecodeInto(packet, router.message_.get());
  }
  Message& RouterMessage() { return *router.message_; }
  // The trace of the router's message, as received from (incoming) or sent
  // to the controller.
  void Trace(bool incoming, int32_t controller) { router.TraceMessage(incoming, controller); }
  // The message left in the router after a command (nothing must be left).
  const Message& Current() const { return *router.message_; }

  static std::vector<std::string> Log() {
    std::lock_guard<std::mutex> guard(ProbeLogLock());
    return ProbeLog();
  }
  // The encoded bytes of every command, in order, from the hex lines.
  static std::vector<std::string> SentHex() {
    const std::string marker = "ASN Packet to hardware #";
    std::vector<std::string> hex;
    for (const std::string& line : Log()) {
      if (line.rfind(marker, 0) != 0) continue;
      const size_t open = line.find("[HEX: ");
      hex.push_back(line.substr(open + 6, line.size() - open - 7));
    }
    return hex;
  }
  static std::vector<std::unique_ptr<DecodedMessage>> Sent() {
    std::vector<std::unique_ptr<DecodedMessage>> messages;
    for (const std::string& hex : SentHex()) {
      messages.push_back(DecodeBytes(FromHex(hex)));
      EXPECT_EQ(messages.back()->code, 0) << hex;
    }
    return messages;
  }
};

inline std::string Text(Charstring s) { return s == nullptr ? std::string("<null>") : std::string(s + 1); }

template <class T>
std::vector<const T*> Items(const SequenceOf& list) {
  std::vector<const T*> items;
  for (const SequenceOfNode* node = list.head; node != nullptr; node = node->next)
    items.push_back(static_cast<const T*>(SequenceOfNodeValue(node)));
  return items;
}
