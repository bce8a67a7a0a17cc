#pragma once
// Test-side access to the Erlang cross-check harness (tests/common/erlang/asn1x):
// Erlang/OTP's asn1 application compiles our ASN.1 modules (aligned PER) and
// encodes, decodes and generates values, as an independent second coder.
//
// Link `erlang_harness`; in CMake include tests/common/erlang/MuvaErlang.cmake and
// ask `muva_erlang_available(<var>)`. When Erlang is missing the tests skip
// (MUVA_SKIP_WITHOUT_ERLANG) and nothing else changes.
//
// Type names are given in our spelling (SS7_NumberType); the harness maps
// '_' to '-' for Erlang. Erlang terms handed to Encode use Erlang's spelling
// ({'SS7-NumberType',3,false,1}).

#include <string>
#include <utility>
#include <vector>

namespace muva::erlang {

// Whether the build found erlc and escript.
bool Available();

// Result of one command of the harness script.
struct RunResult {
  int exitCode = -1;               // -1 when it could not run or its run ended
  std::vector<std::string> lines;  // its output, one entry per line
  std::string errors;              // its messages (standard error of a run of its own)
};

// Runs the command `asn1x ARGS...` with `input` as its input lines, one
// each. Every command of the process goes to one run of the script (`asn1x
// serve`), started by the first and ended with the process, so that Erlang
// starts once per test. Safe from several threads (the commands take turns)
// and from parallel test processes (each has its own run).
RunResult RunHarness(const std::vector<std::string>& args,
                     const std::vector<std::string>& input = {});

// The project's ASN.1 sources (protocol/asn1/*.asn), sorted by name.
std::vector<std::string> ProtocolAsnFiles();

// The modules compiled by Erlang into a temporary folder of their own,
// removed with the object. The operations throw std::runtime_error when the
// harness itself fails (with its error output), never for a bad encoding.
class CompiledModules {
 public:
  struct Prebuilt {};
  // Uses a folder that the build compiled already; it is left in place.
  CompiledModules(Prebuilt, std::string dir);

  explicit CompiledModules(const std::vector<std::string>& asnFiles = ProtocolAsnFiles());
  ~CompiledModules();
  CompiledModules(const CompiledModules&) = delete;
  CompiledModules& operator=(const CompiledModules&) = delete;

  bool ok() const { return ok_; }
  const std::string& compileErrors() const { return compileErrors_; }
  const std::string& dir() const { return dir_; }

  // For each (type, hex) pair: the hex (upper case, no blanks) of the value
  // Erlang decodes from it, encoded again, or "ERR <reason>".
  std::vector<std::string> Roundtrip(
      const std::string& module,
      const std::vector<std::pair<std::string, std::string>>& typeHex) const;

  // Hex of n random valid values of `type`, encoded by Erlang; the same seed
  // gives the same values. Across n values every alternative of every CHOICE
  // below the type is taken when n allows.
  std::vector<std::string> Generate(const std::string& module, const std::string& type,
                                    int n, unsigned seed) const;

  // Hex of one value written as an Erlang term, or "ERR <reason>".
  std::string Encode(const std::string& module, const std::string& type,
                     const std::string& erlangTerm) const;

  // The Erlang term decoded from hex, or "ERR <reason>".
  std::string Decode(const std::string& module, const std::string& type,
                     const std::string& hex) const;

 private:
  std::vector<std::string> Run(const std::vector<std::string>& args,
                               const std::vector<std::string>& input,
                               std::size_t expectedLines) const;

  std::string dir_;
  bool owned_ = true;
  bool ok_ = false;
  std::string compileErrors_;
};

// All protocol modules, compiled once for the process: by the build when
// that compile succeeded and is current, else now into a temporary folder.
// Test folders sharing it stay independent: nothing writes to it later.
const CompiledModules& ProtocolModules();

}  // namespace muva::erlang

// First statement of a test that needs Erlang.
#define MUVA_SKIP_WITHOUT_ERLANG()                                      \
  do {                                                                  \
    if (!::muva::erlang::Available()) GTEST_SKIP() << "Erlang (erlc) not installed"; \
  } while (0)
