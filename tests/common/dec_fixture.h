// Shared helpers of the decoder tests: hex input, a decoding call that
// records the error reports, list append callbacks and a value release.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"

namespace dectest {

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

struct Report {
  std::string name;
  int code;
};

// Every report of the coder's hook during the life of the recorder.
class ReportRecorder {
 public:
  ReportRecorder() {
    reports().clear();
    previous_ = ASN1GetErrorHook();
    ASN1SetErrorHook(&Hook);
  }
  ~ReportRecorder() { ASN1SetErrorHook(previous_); }
  static std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
  }
  // The first report, or an empty one.
  static Report First() { return reports().empty() ? Report{"", 0} : reports().front(); }

 private:
  static int Hook(const char* name, uint8_t code, va_list) {
    reports().push_back({name, code});
    return 0;
  }
  ErrorHook previous_;
};

// A forward buffer holding `octets`, in read mode.
class ReadBuffer {
 public:
  explicit ReadBuffer(const std::vector<uint8_t>& octets) {
    owner_.Fill(octets.data(), octets.size());
    b_->BeginRead(b_->buf);
  }
  ~ReadBuffer() {
    if (b_->bufMode == bm_ReadMode) b_->EndRead(b_->buf);
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  BaseBuf* get() { return b_; }
  int32_t remaining() { return b_->Remaining(b_->buf); }

 private:
  SmlBufOwner owner_;
  BaseBuf* b_ = owner_.get();
};

// Decodes `hex` with PERDecode into `value`.
inline int Decode(const TypeNode* type, const std::string& hex, void* value) {
  ReadBuffer in(Hex(hex));
  return PERDecode(in.get(), type, value);
}

// Releases what a decoding linked into a value.
inline void Release(const TypeNode* type, void* value) { PerDecFreeParts(type, value, 0); }

// Appends of the lists of the test types: a node with a copy of the element,
// the calls recorded in order.
struct AppendCall {
  void* list;
  int32_t firstWord;
  int32_t listLengthOfElement;  // length of a list at the element's start, if any
};
std::vector<AppendCall>& AppendCalls();

template <size_t ElementSize>
void AppendCopy(void* listValue, void* element) {
  SequenceOf* l = static_cast<SequenceOf*>(listValue);
  auto* node = static_cast<SequenceOfNode*>(Malloc(SEQUENCE_OF_NODE_VALUE_OFFSET + ElementSize));
  node->next = nullptr;
  std::memcpy(SequenceOfNodeValue(node), element, ElementSize);
  if (l->tail == nullptr) l->head = node; else l->tail->next = node;
  l->tail = node;
  l->length++;
  int32_t first;
  std::memcpy(&first, element, sizeof(first));
  int32_t innerLength = -1;
  if (ElementSize >= sizeof(SequenceOf)) {
    SequenceOf inner;
    std::memcpy(&inner, element, sizeof(inner));
    innerLength = inner.length;
  }
  AppendCalls().push_back({listValue, first, innerLength});
}

}  // namespace dectest
