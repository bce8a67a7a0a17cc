// libFuzzer target: one controller packet through the PER filter as the
// router receives it. A packet that decodes must print, encode, decode from
// its own encoding and encode to the same octets again; the walks of the
// plans must agree with the walks along the nodes (the same code and value
// from the decoding, the same octets from the encoding); anything else, and
// every sanitizer report, is a crash.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/coderprint.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"
#include "tests/common/ValueDifference.h"

namespace {

int Quiet(const char*, uint8_t, va_list) { return 0; }

FILE* gNull = nullptr;

[[noreturn]] void Fault(const char* what, int code) {
  std::fprintf(stderr, "fuzz_message: %s (code %d)\n", what, code);
  std::abort();
}

// Encodes a decoded message; the coder's value check passed on decoding, so
// the encoder must take it, and along the nodes to the same octets.
std::vector<uint8_t> Encode(Message* m) {
  SmlBufOwner out;
  int code = PEREncodeMessage(out.get(), m);
  if (code != 0) Fault("a decoded message does not encode", code);
  std::vector<uint8_t> octets = out.Bytes();
  SmlBufOwner byNodes;
  byNodes.get()->BeginWrite(byNodes.get()->buf);
  code = PEREncodeByNodes(byNodes.get(), &yASN1_Message, m);
  byNodes.get()->EndWrite(byNodes.get()->buf);
  if (code != 0 || byNodes.Bytes() != octets) Fault("the encoding along the nodes differs", code);
  return octets;
}

// The decoding along the nodes gives the same code and value.
void CompareWithNodes(const uint8_t* data, size_t size, int code, const Message& m) {
  SmlBufOwner in;
  in.Fill(data, size);
  in.get()->BeginRead(in.get()->buf);
  Message byNodes{};
  int nodeCode = PERDecodeByNodes(in.get(), &yASN1_Message, &byNodes);
  in.get()->EndRead(in.get()->buf);
  if (nodeCode != code) Fault("the decoding along the nodes gives another code", nodeCode);
  std::string d = valuediff::Difference(&yASN1_Message, &m, &byNodes, "Message");
  Message_Free(&byNodes);
  if (!d.empty()) Fault(("the decoding along the nodes gives another value: " + d).c_str(), code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ASN1SetErrorHook(Quiet);
  MessageModule_Init();
  gNull = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return -1;
  SmlBufOwner in;
  in.Fill(data, size);
  Message m{};
  int code = PERDecodeMessage(in.get(), &m);
  CompareWithNodes(data, size, code, m);
  if (code == 0) {
    int printed = ASN1PrintValue(gNull, &yASN1_Message, &m);
    if (printed != 0) Fault("a decoded message does not print", printed);
    std::vector<uint8_t> first = Encode(&m);

    SmlBufOwner again;
    again.Fill(first.data(), first.size());
    Message m2{};
    code = PERDecodeMessage(again.get(), &m2);
    if (code != 0) Fault("our own encoding does not decode", code);
    std::vector<uint8_t> second = Encode(&m2);
    Message_Free(&m2);
    if (first != second) Fault("the encoding changes on a second round trip", 0);
  }
  Message_Free(&m);  // also after a failure: it releases what was linked in
  return 0;
}
