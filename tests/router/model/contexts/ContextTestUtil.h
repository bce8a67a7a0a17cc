#pragma once
// Fakes of the router's context sender and the manager's context notifier,
// recording every call, installed for one test and cleared after it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "router/model/Umeltarcontext.h"

// What the sender saw of the context at the moment of its call.
struct tSentMember {
  int32_t TermId;
  TRefKind RefKind;
  TMediaStream Stream;
  uint8_t ErrorMark;
  bool operator==(const tSentMember&) const = default;
};

struct tSentRequest {
  TMeltarContext* Context;
  TContextRequestCode Code;
  int32_t ContextId;
  std::vector<tSentMember> Members;
};

struct tRaisedEvent {
  TMeltarContext* Context;
  TContextEventCode Code;
  bool Flag;
  TContextState State;  // the context's state when the event was raised
};

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallSender(); InstallNotifier(); }
  void TearDown() override {
    ContextRequestSender = nullptr;
    ContextEventNotifier = nullptr;
  }

  // goesOut: whether the command counts as sent (link up) or not (link down).
  void InstallSender(bool goesOut = true) {
    ContextRequestSender = [this, goesOut](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      tSentRequest request{context, code, context->ContextId, {}};
      for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
        const tContextMember* m = context->GetMember(i);
        request.Members.push_back({m->TermId, m->RefKind, m->Stream, m->ErrorMark});
      }
      requests.push_back(request);
      if (onSend) onSend(context);
      sent = goesOut;
    };
  }
  void InstallNotifier() {
    ContextEventNotifier = [this](TMeltarContext* context, TContextEventCode code, bool flag) {
      events.push_back({context, code, flag, context->State});
      if (onEvent) onEvent(context, code);
    };
  }

  static tContextMember* NewMember(int32_t id, TRefKind refKind, TMediaStream stream = streamBoth) {
    auto* m = new tContextMember;
    m->TermId = id;
    m->RefKind = refKind;
    m->Stream = stream;
    return m;
  }

  static tMediaReplyResult Success() {
    tMediaReplyResult r;
    r.Success = 1;
    return r;
  }
  static tMediaReplyResult MediaFailure(uint8_t mediaError) {
    tMediaReplyResult r;
    r.MediaError = mediaError;
    return r;
  }
  static tMediaReplyResult TermFailure(std::vector<tMediaTermFailure> failures) {
    tMediaReplyResult r;
    r.PerTermination = 1;
    r.Failures = std::move(failures);
    return r;
  }

  std::vector<tSentRequest> requests;
  std::vector<tRaisedEvent> events;
  std::function<void(TMeltarContext*)> onSend;
  std::function<void(TMeltarContext*, TContextEventCode)> onEvent;
};
