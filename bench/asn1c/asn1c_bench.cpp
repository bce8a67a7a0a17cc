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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Message.h"
#include "per_decoder.h"
#include "per_encoder.h"

namespace {

struct Packet {
  std::string name;
  std::vector<uint8_t> octets;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "asn1c_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<Packet> LoadCorpus() {
  const char* path = std::getenv("MUVA_BENCH_CORPUS");
  if (path == nullptr) Fail("MUVA_BENCH_CORPUS names no corpus");
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot read ") + path);
  std::vector<Packet> corpus;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Packet p;
    std::string hex;
    fields >> p.name >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      p.octets.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    corpus.push_back(std::move(p));
  }
  if (corpus.empty()) Fail("empty corpus");
  return corpus;
}

const std::vector<Packet>& Corpus() {
  static const std::vector<Packet> corpus = LoadCorpus();
  return corpus;
}

int64_t CorpusBytes() {
  int64_t n = 0;
  for (const Packet& p : Corpus()) n += static_cast<int64_t>(p.octets.size());
  return n;
}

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
