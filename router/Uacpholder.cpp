/*
 * Creates and owns the numbered controller objects, passes their requests to a replaceable sender
 * and stores the version answers they get.
 */
#include "router/Uacpholder.h"

TModelRequestProc AcpRequestSender;
TResourceEventProc ResourceEventNotifier;

namespace {
// A coder text without its marker; null and the bare marker give "".
std::string WithoutMarker(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::string();
  return std::string(text + 1);
}
}  // namespace

void tMELTARAcpCNT::Request(int32_t code, bool& sent) {
  // Cleared first, so that the caller reads false when no sender is installed.
  sent = false;
  if (AcpRequestSender) AcpRequestSender(this, code, sent);
}

void tMELTARAcpCNT::RequestVersion(bool& sent) { Request(acpReqVersion, sent); }

void tMELTARAcpCNT::SetVersion(int32_t revision, const char* version, const char* date) {
  Revision = revision;
  // The first character is dropped whatever it is: a text "xAB" is kept as "AB".
  Version = WithoutMarker(version);
  VersionDate = WithoutMarker(date);
}

TAcpHolder::TAcpHolder(int32_t count) {
  for (int32_t number = 1; number <= count; ++number) controllers_.push_back(new tMELTARAcpCNT(number));
}

TAcpHolder::~TAcpHolder() {
  for (tMELTARAcpCNT* controller : controllers_) delete controller;
}

tMELTARAcpCNT* TAcpHolder::GetController(int32_t number) const {
  if (number < 1 || number > GetCount()) return nullptr;
  // Numbers start at 1 and indexes at 0, so controller 1 is entry 0.
  return controllers_[number - 1];
}
