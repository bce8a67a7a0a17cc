#pragma once
// Inbound termination and media messages: each finds its termination in the
// termination holder or its context in the context holder, is converted into
// the plain records and handed to the object's reply or signal operation.
//
// A model call may raise an event whose handler sends a command, and every
// command is built in the router's one message: the received message is then
// gone. So everything these operations need of the message is read or
// converted before the first model call, and nothing of it is read after.
// Likewise a handler may delete the termination or context it was told about:
// after a call an object is used again only when it is looked up anew.
#include <cstdint>
#include <functional>

#include "protocol/MessageModule.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

// Sends the termination a modify whose parameters carry only dtmf_reject =
// reject; no sent flag is kept.
using TDtmfRejectSender = std::function<void(TCustomMeltarTermination* term, bool reject)>;

class TInboundTermDispatch {
 public:
  TInboundTermDispatch(TTermHolder* terms, TContextHolder* contexts, TDtmfRejectSender sendDtmfReject)
      : terms_(terms), contexts_(contexts), sendDtmfReject_(std::move(sendDtmfReject)) {}

  // seq is the received message's, compared with the termination's serial.
  void OnTermPDU(int32_t seq, const TermPDU& pdu, int32_t controller);
  void OnMediaPDU(const MediaPDU& pdu, int32_t controller);

  void OnTermResponse(const TermResponse& response, int32_t seq, int32_t id, int32_t controller, bool incoming);
  void OnTermSignal(const TermSignal& signal, int32_t id, int32_t controller, bool incoming);
  // After an info signal moved the termination from context old: switches
  // DTMF rejection of the line and trunk members of the context it left or
  // joined by whether that context holds a packet termination.
  void RecheckContextMembers(TCustomMeltarTermination* term, int32_t old);

 private:
  TCustomMeltarTermination* Lookup(int32_t controller, int32_t id, bool incoming) const;
  void OnInitializing(const TermInformation& information, int32_t id, int32_t controller, bool incoming);
  void OnInfo(const TermInformation& information, int32_t id, int32_t controller, bool incoming);
  void OnMediaResponse(const MediaResponse& response, TMeltarContext* context);

  TTermHolder* terms_;
  TContextHolder* contexts_;
  TDtmfRejectSender sendDtmfReject_;
};
