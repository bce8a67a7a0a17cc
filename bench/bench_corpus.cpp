// bench_corpus N SEED: N random valid Messages from the cross-check's
// generator (the same ones on every run for one SEED), encoded by our coder,
// one "NAME HEX" line each, the form of bench/corpus.txt. Exit 1 when a
// message does not encode or the N messages leave a CHOICE alternative below
// Message out (every kind of body is in the corpus).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"
#include "tests/common/MessageGenerator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_corpus N SEED\n");
    return 2;
  }
  const long n = std::strtol(argv[1], nullptr, 10);
  MessageModule_Init();
  MessageGenerator generator(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  SmlBufOwner out;
  for (long i = 0; i < n; ++i) {
    Message message{};
    generator.Fill(&yASN1_Message, &message);
    int code = 0;
    const std::span<const uint8_t> octets = PEREncodeMessageTo(out, &message, &code);
    Message_Free(&message);
    if (code != 0) {
      std::fprintf(stderr, "bench_corpus: message %ld does not encode (%d)\n", i, code);
      return 1;
    }
    std::printf("random_%ld %s\n", i, BytesToHex(octets.data(), octets.size()).c_str());
  }
  std::vector<std::string> missed = generator.NotTaken(&yASN1_Message);
  if (!missed.empty()) {
    std::fprintf(stderr, "bench_corpus: %zu alternatives not reached, first %s\n", missed.size(),
                 missed.front().c_str());
    return 1;
  }
  return 0;
}
