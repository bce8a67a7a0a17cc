// asn1c's side of the protocol benchmark: decode (uper_decode_complete, then
// the free of the decoded Message) and encode (uper_encode_to_buffer into one
// reused buffer) over a corpus in unaligned PER, one "NAME HEX" line each
// (MUVA_BENCH_CORPUS names the file). One iteration handles the whole
// corpus; items are messages. Every packet must decode and encode back to
// its own octets first (exit 1 otherwise).
//
// asn1c_bench --rounds=N decode|encode runs N rounds of one operation in
// RunRounds, for counting instructions (as bench_protocol does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Message.h"
#include "bench/BenchCorpus.h"
#include "per_decoder.h"
#include "per_encoder.h"

namespace {

using benchcorpus::Packet;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "asn1c_bench: %s\n", what.c_str());
  std::exit(1);
}

const std::vector<Packet>& Corpus() {
  static const std::vector<Packet> corpus = [] {
    const char* path = std::getenv("MUVA_BENCH_CORPUS");
    if (path == nullptr) Fail("MUVA_BENCH_CORPUS names no corpus");
    std::vector<Packet> packets = benchcorpus::Load(path);
    if (packets.empty()) Fail(std::string("no packets in ") + path);
    return packets;
  }();
  return corpus;
}

int64_t CorpusBytes() { return benchcorpus::Octets(Corpus()); }

// Room for the largest encoding of the corpus, many times over.
constexpr size_t kRoom = 1 << 16;

Message_t* Decode(const Packet& p) {
  Message_t* m = nullptr;
  asn_dec_rval_t rv = uper_decode_complete(nullptr, &asn_DEF_Message, reinterpret_cast<void**>(&m),
                                           p.octets.data(), p.octets.size());
  if (rv.code != RC_OK) {
    ASN_STRUCT_FREE(asn_DEF_Message, m);
    return nullptr;
  }
  return m;
}

// Octets of a complete encoding (at least one) or -1.
ssize_t Encode(Message_t* m, uint8_t* out) {
  asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_Message, m, out, kRoom);
  if (er.encoded < 0) return -1;
  return er.encoded == 0 ? 1 : (er.encoded + 7) / 8;
}

// The corpus decoded once; each packet must encode back to its octets.
std::vector<Message_t*>& Decoded() {
  static std::vector<Message_t*> decoded = [] {
    std::vector<Message_t*> all;
    std::vector<uint8_t> out(kRoom);
    for (const Packet& p : Corpus()) {
      Message_t* m = Decode(p);
      if (m == nullptr) Fail("does not decode: " + p.name);
      ssize_t n = Encode(m, out.data());
      if (n < 0 || std::vector<uint8_t>(out.begin(), out.begin() + n) != p.octets)
        Fail("does not encode back to its octets: " + p.name);
      all.push_back(m);
    }
    return all;
  }();
  return decoded;
}

void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}

void BM_Decode(benchmark::State& state) {
  Decoded();
  for (auto _ : state) {
    for (const Packet& p : Corpus()) {
      Message_t* m = nullptr;
      asn_dec_rval_t rv = uper_decode_complete(nullptr, &asn_DEF_Message, reinterpret_cast<void**>(&m),
                                               p.octets.data(), p.octets.size());
      if (rv.code != RC_OK) state.SkipWithError(("does not decode: " + p.name).c_str());
      benchmark::DoNotOptimize(m);
      ASN_STRUCT_FREE(asn_DEF_Message, m);
    }
  }
  Count(state);
}

void BM_Encode(benchmark::State& state) {
  std::vector<uint8_t> out(kRoom);
  for (auto _ : state) {
    for (Message_t* m : Decoded()) {
      asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_Message, m, out.data(), out.size());
      if (er.encoded < 0) state.SkipWithError("does not encode");
      benchmark::ClobberMemory();
    }
  }
  Count(state);
}

// Messages per second of wall time, as Erlang's side measures them.
BENCHMARK(BM_Decode)->UseRealTime();
BENCHMARK(BM_Encode)->UseRealTime();

int DecodeRound() {
  int failed = 0;
  for (const Packet& p : Corpus()) {
    Message_t* m = Decode(p);
    if (m == nullptr) ++failed;
    ASN_STRUCT_FREE(asn_DEF_Message, m);
  }
  return failed;
}

int EncodeRound(uint8_t* out) {
  int failed = 0;
  for (Message_t* m : Decoded()) {
    if (uper_encode_to_buffer(&asn_DEF_Message, m, out, kRoom).encoded < 0) ++failed;
  }
  return failed;
}

}  // namespace

[[gnu::noinline]] int RunRounds(bool decode, long rounds, uint8_t* out) {
  int failed = 0;
  for (long r = 0; r < rounds; ++r) failed += decode ? DecodeRound() : EncodeRound(out);
  return failed;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--rounds=", 9) == 0) {
    const bool decode = std::strcmp(argv[2], "decode") == 0;
    if (!decode && std::strcmp(argv[2], "encode") != 0) return 2;
    std::vector<uint8_t> out(kRoom);
    Decoded();
    int failed = decode ? DecodeRound() : EncodeRound(out.data());  // warm-up
    failed += RunRounds(decode, std::strtol(argv[1] + 9, nullptr, 10), out.data());
    return failed != 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
