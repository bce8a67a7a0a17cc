// Modem and fax operations of the Q584 plug-in: a modem node's data call
// connected with network parameters or released with a cause, a fax transfer
// prepared on the node (its mode and file, which the seizure hands to the
// modem termination), and msModemOperation, which reports the modem's
// authentication, network parameters, accounting and the fax progress.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltarterminations.h"

namespace {

std::string Num(int64_t value) { return std::to_string(value); }

bool InNodeRange(int32_t node) { return node >= 0 && node <= Q584MaxNode; }

// Shown in the log in place of the modem user's password.
constexpr const char* PasswordMask = "********";

// The whole text as a 32-bit decimal number, or -1.
int32_t DecimalOrMinusOne(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return -1;
  return value;
}

// A text of the message followed by its NUL. A text cut short at an embedded
// NUL keeps the fields after it where the control program looks for them.
void AddText(TPortMessage& message, const std::string& text) {
  message.AddBytes(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<int32_t>(strnlen(text.c_str(), text.size())));
  message.AddByte(0);
}

}  // namespace

bool SplitFaxFileDescriptor(int32_t descriptor, std::string (&parts)[4]) {
  if (descriptor < 0) return false;
  char digits[11];
  std::snprintf(digits, sizeof digits, "%010d", descriptor);
  parts[0].assign(digits, 1);
  parts[1].assign(digits + 1, 3);
  parts[2].assign(digits + 4, 3);
  parts[3].assign(digits + 7, 3);
  return true;
}

std::string FaxFileNameOf(int32_t descriptor) {
  std::string parts[4];
  if (!SplitFaxFileDescriptor(descriptor, parts)) return std::string();
  // Only the descriptor's digits go into the name: it cannot leave the folder.
  return "/usr/local/fileserver/" + parts[0] + "/" + parts[1] + "/" + parts[2] + "/" + parts[3] + ".fsf";
}

// ---------------------------------------------------------------- command

void TQ584SoftSwitch::DoModemOperation(int32_t node, uint8_t mode, const uint8_t* params, int32_t count) {
  if (params == nullptr || count < 0) count = 0;
  LogHex(3, std::string(Q584ReceivedPrefix) + "cmModemOperation : Node=" + Num(node) + ", Mode=" + Num(mode) +
                ", Params=",
         params, count);
  const uint8_t firstParam = static_cast<uint8_t>(node & 0xFF);
  if (!InNodeRange(node) || !Nodes[node].Descriptor) {
    SendCommandNotComplete(cmModemOperation, firstParam, ncrBadParameters);
    return;
  }
  const auto command = static_cast<TModemCommandMode>(mode);
  if (auto* modem = dynamic_cast<TModemMeltarTermination*>(GetNodeTerm(node))) {
    bool sent = false;
    switch (command) {
      case TModemCommandMode::Connect:
        SetModemParams(modem, params, count);
        modem->RequestActivate(activateEmpty, sent);
        return;
      case TModemCommandMode::Disconnect:
        modem->ReleaseCause = 16;
        if (count > 0 && params[0] == 0) modem->ReleaseCause = 58;
        else if (count > 0 && params[0] == 1) modem->ReleaseCause = 57;
        modem->RequestRelease(sent);
        return;
      case TModemCommandMode::FaxSetUp:
        // The running modem termination already took the node's fax data.
        SendCommandNotComplete(cmModemOperation, firstParam, ncrNoTermination);
        return;
    }
    // A mode no name has.
    SendCommandNotComplete(cmModemOperation, firstParam, ncrWrongState);
    return;
  }
  if (command != TModemCommandMode::FaxSetUp) {
    SendCommandNotComplete(cmModemOperation, firstParam, ncrBadParameters);
    return;
  }
  if (Nodes[node].Descriptor->TypeCode() != NodeTypeModem) {
    SendCommandNotComplete(cmModemOperation, firstParam, ncrNoModem);
    return;
  }
  StartFaxOperation(node, params, count);
}

void TQ584SoftSwitch::SetModemParams(TModemMeltarTermination* term, const uint8_t* params, int32_t count) {
  if (term == nullptr || params == nullptr || count < 2) return;
  std::string texts[5];
  int32_t current = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (params[i] == 0) {
      if (++current == 5) break;
      continue;
    }
    texts[current] += static_cast<char>(params[i]);
  }
  if (!texts[0].empty()) term->RemoteAddr = texts[0];
  if (!texts[1].empty()) term->Netmask = texts[1];
  if (!texts[2].empty()) term->Gateway = texts[2];
  if (!texts[3].empty()) term->Dns = texts[3];
  const int32_t mtu = DecimalOrMinusOne(texts[4]);
  if (mtu > 0) term->Mtu = mtu;
}

void TQ584SoftSwitch::StartFaxOperation(int32_t node, const uint8_t* params, int32_t count) {
  if (!InNodeRange(node)) return;
  tNodeTableElement& entry = Nodes[node];
  if (params != nullptr && count > 0) {
    entry.FaxMode = static_cast<TFaxMode>(params[0]);
    if (count < 5) {
      entry.FaxFileName.clear();
    } else {
      const uint32_t raw = static_cast<uint32_t>(params[1]) | static_cast<uint32_t>(params[2]) << 8 |
            static_cast<uint32_t>(params[3]) << 16 | static_cast<uint32_t>(params[4]) << 24;
      const auto descriptor = static_cast<int32_t>(raw);
      if (descriptor < 0) {
        // The error text goes out in the file field; the node keeps no file.
        entry.FaxMode = TFaxMode::Off;
        entry.FaxFileName = "wrong file descriptor <" + Num(descriptor) + ">";
        SendModemOperation(node, TModemMessageMode::FaxMode, nullptr);
        entry.FaxFileName.clear();
        return;
      }
      entry.FaxFileName = FaxFileNameOf(descriptor);
    }
  }
  SendModemOperation(node, TModemMessageMode::FaxMode, nullptr);
}

// ---------------------------------------------------------------- message

void TQ584SoftSwitch::SendModemOperation(int32_t node, TModemMessageMode mode, TCustomMeltarTermination* term) {
  if (!InNodeRange(node)) return;
  tNodeTableElement& entry = Nodes[node];
  auto* modem = dynamic_cast<TModemMeltarTermination*>(term);
  const bool ofTheDataCall = mode == TModemMessageMode::AuthorisationRequest ||
                             mode == TModemMessageMode::NetworkParameters || mode == TModemMessageMode::Accounting;
  if (ofTheDataCall && modem == nullptr) {
    Log(3, "#Q584 SYSTEM# msModemOperation mode " + Num(Underlying(mode)) + " for node " + Num(node) +
               " needs its modem termination: not sent");
    return;
  }
  if (mode == TModemMessageMode::Accounting && entry.FaxMode != TFaxMode::Off) {
    // On a fax call the octet count is the page count: reported as progress.
    const int64_t pages = entry.FaxMode == TFaxMode::Receive ? modem->OctetsIn : modem->OctetsOut;
    entry.FaxPage = static_cast<uint16_t>(pages & 0xFFFF);
    mode = TModemMessageMode::FaxProgress;
  }
  TPortMessage message(msModemOperation);
  message.AddWord(static_cast<uint16_t>(node)).AddByte(Underlying(mode));
  std::string fields = " <Node=" + Num(node);
  // Builds the mode's fields; false when nothing is to be sent.
  const auto build = [&]() -> bool {
    switch (mode) {
      case TModemMessageMode::AuthorisationRequest:
        fields += ",Mode=" + Num(Underlying(mode)) + ",AthorID=" + modem->UserName +
                  ",AthorPassword=" + PasswordMask + ">";
        AddText(message, modem->UserName);
        AddText(message, modem->Password);
        return true;
      case TModemMessageMode::NetworkParameters:
        fields += ",Mode=" + Num(Underlying(mode)) + ",RemoteAddr=" + modem->RemoteAddr + ",Netmask=" + modem->Netmask +
                  ",Gateway=" + modem->Gateway + ",DNS=" + modem->Dns + ",MTU=" + Num(modem->Mtu) + ">";
        AddText(message, modem->RemoteAddr);
        AddText(message, modem->Netmask);
        AddText(message, modem->Gateway);
        AddText(message, modem->Dns);
        AddText(message, Num(modem->Mtu));
        return true;
      case TModemMessageMode::Accounting:
        fields += ",Mode=" + Num(Underlying(mode)) + ",OctetsOut=" + Num(modem->OctetsOut) +
                  ",OctetsIn=" + Num(modem->OctetsIn) + ",PacketsOut=" + Num(modem->PacketsOut) +
                  ",PacketsIn=" + Num(modem->PacketsIn) + ",Time=" + Num(modem->AcctTime) + ">";
        AddText(message, Num(modem->OctetsOut));
        AddText(message, Num(modem->OctetsIn));
        AddText(message, Num(modem->PacketsOut));
        AddText(message, Num(modem->PacketsIn));
        AddText(message, Num(modem->AcctTime));
        return true;
      case TModemMessageMode::FaxMode:
        if (entry.FaxMode == TFaxMode::Off) fields += ",FaxMode=OFF[Error=" + entry.FaxFileName + "]>";
        else if (entry.FaxMode == TFaxMode::Receive) fields += ",FaxMode=receive[File=" + entry.FaxFileName + "]>";
        else fields += ",FaxMode=transmit[File=" + entry.FaxFileName + "]>";
        message.AddByte(Underlying(entry.FaxMode));
        if (!entry.FaxFileName.empty()) AddText(message, entry.FaxFileName);
        return true;
      case TModemMessageMode::FaxProgress: {
        if (entry.FaxMode == TFaxMode::Off) return false;
        const uint8_t state = entry.ConnectionKind == ckNodes ? 1 : entry.State == nsIdle ? 2 : 0;
        fields += ",FaxProcess [Mode=" + Num(state) + ",Page=" + Num(entry.FaxPage) + "]>";
        message.AddWord(entry.FaxPage).AddByte(state);
        return true;
      }
    }
    return false;  // a mode no name has
  };
  if (build()) SendMessage(message, fields);
}
