// Decode, encode and print of the corpus of typical controller packets, as
// the router does them: each packet copied into the coder's memory buffer
// and decoded into the one Message kept for it (then freed), each decoded
// Message encoded into one reused buffer, each printed in value notation
// onto a buffered file.
// One iteration handles the whole corpus; items are messages.
//
// The corpus file is bench/corpus.txt; MUVA_BENCH_CORPUS in the environment
// names another.
//
// bench_protocol --rounds=N decode|encode runs N rounds of one operation over
// the corpus in RunRounds (after one round outside it) and nothing else, for
// counting instructions: valgrind --tool=callgrind --toggle-collect='RunRounds*'
// gives them for N times the corpus.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/coderprint.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "bench/BenchCorpus.h"
#include "protocol/MessageModule.h"
#include "protocol/Perasnfilter.h"

namespace {

using benchcorpus::Packet;

const std::vector<Packet>& Corpus() {
  static const std::vector<Packet> corpus = [] {
    const char* path = std::getenv("MUVA_BENCH_CORPUS");
    return benchcorpus::Load(path ? path : MUVA_BENCH_CORPUS);
  }();
  return corpus;
}

int64_t CorpusBytes() { return benchcorpus::Octets(Corpus()); }

// The corpus decoded once, for the encode and print benchmarks.
class DecodedCorpus {
 public:
  explicit DecodedCorpus(benchmark::State& state) : messages_(Corpus().size()) {
    for (size_t i = 0; i < messages_.size(); ++i) {
      SmlBufOwner in;
      in.Fill(Corpus()[i].octets.data(), Corpus()[i].octets.size());
      if (PERDecodeMessage(in.get(), &messages_[i]) != 0) state.SkipWithError(("corpus packet does not decode: " + Corpus()[i].name).c_str());
    }
  }
  ~DecodedCorpus() {
    for (Message& m : messages_) Message_Free(&m);
  }
  std::vector<Message>& messages() { return messages_; }

 private:
  std::vector<Message> messages_;
};

void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}

void BM_Decode(benchmark::State& state) {
  MessageModule_Init();
  if (Corpus().empty()) return state.SkipWithError("empty corpus");
  SmlBufOwner in;
  Message m{};
  for (auto _ : state) {
    for (const Packet& p : Corpus()) {
      in.Fill(p.octets.data(), p.octets.size());
      if (PERDecodeMessage(in.get(), &m) != 0) state.SkipWithError(("does not decode: " + p.name).c_str());
      benchmark::DoNotOptimize(m);
      Message_Free(&m);
    }
  }
  Count(state);
}

void BM_Encode(benchmark::State& state) {
  MessageModule_Init();
  if (Corpus().empty()) return state.SkipWithError("empty corpus");
  DecodedCorpus decoded(state);
  SmlBufOwner out;
  for (auto _ : state) {
    for (Message& m : decoded.messages()) {
      if (PEREncodeMessage(out.get(), &m) != 0) state.SkipWithError("does not encode");
      benchmark::ClobberMemory();
    }
  }
  Count(state);
}

void BM_Print(benchmark::State& state) {
  MessageModule_Init();
  if (Corpus().empty()) return state.SkipWithError("empty corpus");
  DecodedCorpus decoded(state);
  FILE* out = std::fopen("/dev/null", "w");
  if (!out) return state.SkipWithError("no /dev/null");
  for (auto _ : state) {
    for (Message& m : decoded.messages()) {
      if (ASN1PrintValue(out, &yASN1_Message, &m) != 0) state.SkipWithError("does not print");
    }
  }
  std::fclose(out);
  Count(state);
}

// Messages per second of wall time, as Erlang's side measures them.
BENCHMARK(BM_Decode)->UseRealTime();
BENCHMARK(BM_Encode)->UseRealTime();
BENCHMARK(BM_Print)->UseRealTime();

// One round of decode (copy, decode, free) or encode over the corpus.
int DecodeRound(SmlBufOwner& in) {
  static Message m{};
  int failed = 0;
  for (const Packet& p : Corpus()) {
    in.Fill(p.octets.data(), p.octets.size());
    if (PERDecodeMessage(in.get(), &m) != 0) ++failed;
    Message_Free(&m);
  }
  return failed;
}

int EncodeRound(std::vector<Message>& messages, SmlBufOwner& out) {
  int failed = 0;
  for (Message& m : messages) {
    if (PEREncodeMessage(out.get(), &m) != 0) ++failed;
  }
  return failed;
}

}  // namespace

// Not inlined and not in the anonymous namespace: callgrind finds it by name.
[[gnu::noinline]] int RunRounds(bool decode, long rounds, std::vector<Message>& messages, SmlBufOwner& buffer) {
  int failed = 0;
  for (long r = 0; r < rounds; ++r) failed += decode ? DecodeRound(buffer) : EncodeRound(messages, buffer);
  return failed;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--rounds=", 9) == 0) {
    const long rounds = std::strtol(argv[1] + 9, nullptr, 10);
    const bool decode = std::strcmp(argv[2], "decode") == 0;
    if (!decode && std::strcmp(argv[2], "encode") != 0) return 2;
    MessageModule_Init();
    std::vector<Message> messages(Corpus().size());
    SmlBufOwner buffer;
    for (size_t i = 0; i < messages.size(); ++i) {
      buffer.Fill(Corpus()[i].octets.data(), Corpus()[i].octets.size());
      if (PERDecodeMessage(buffer.get(), &messages[i]) != 0) {
        std::fprintf(stderr, "corpus packet does not decode: %s\n", Corpus()[i].name.c_str());
        return 1;
      }
    }
    int failed = decode ? DecodeRound(buffer) : EncodeRound(messages, buffer);  // warm-up
    failed += RunRounds(decode, rounds, messages, buffer);
    for (Message& m : messages) Message_Free(&m);
    std::printf("%ld rounds of %zu messages\n", rounds, Corpus().size());
    return failed != 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
