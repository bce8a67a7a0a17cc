#include "tools/msgtool/Packet.h"

#include "Lib/ASN1/ucf/coderprint.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"
#include "tools/msgtool/HexText.h"

namespace msgtool {

namespace {

// A memory buffer of the coder for one packet.
class Buffer {
 public:
  Buffer() {
    SmlBufInitBaseBuf(&base_);
    base_.buf = base_.Create(&base_);
  }
  ~Buffer() { base_.Destroy(base_.buf); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  BaseBuf* get() { return &base_; }

  void Fill(const std::vector<uint8_t>& octets) {
    base_.BeginWrite(base_.buf);
    if (!octets.empty()) base_.PutSeg(base_.buf, octets.data(), static_cast<uint32_t>(octets.size()));
    base_.EndWrite(base_.buf);
  }

  std::string Hex() {
    base_.BeginRead(base_.buf);
    int32_t n = base_.Length(base_.buf);
    std::string hex = n > 0 ? ToHex(base_.GetSeg(base_.buf, static_cast<uint32_t>(n)), static_cast<size_t>(n)) : "";
    base_.EndRead(base_.buf);
    return hex;
  }

 private:
  BaseBuf base_{};
};

// A decoded message, released however the step ends.
struct DecodedMessage {
  Message value{};
  int code = 0;
  explicit DecodedMessage(const std::vector<uint8_t>& packet) {
    MessageModule_Init();
    Buffer in;
    in.Fill(packet);
    code = PERDecodeMessage(in.get(), &value);
  }
  ~DecodedMessage() { Message_Free(&value); }
  DecodedMessage(const DecodedMessage&) = delete;
  DecodedMessage& operator=(const DecodedMessage&) = delete;
};

}  // namespace

Result Print(const std::vector<uint8_t>& packet, FILE* out) {
  DecodedMessage m(packet);
  if (m.code != 0) return {m.code, {}};
  return {ASN1PrintValue(out, &yASN1_Message, &m.value), {}};
}

Result Reencode(const std::vector<uint8_t>& packet) {
  DecodedMessage m(packet);
  if (m.code != 0) return {m.code, {}};
  Buffer out;
  int code = PEREncodeMessage(out.get(), &m.value);
  if (code != 0) return {code, {}};
  return {0, out.Hex()};
}

}  // namespace msgtool
