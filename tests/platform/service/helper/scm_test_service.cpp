// A service for the tests of the service control manager stand-in and the
// service wrapper: scm_test_service <service name> <mode> <report file>.
// Modes: "loop" runs until stopped, "linger" goes on after the stop until the
// file "<report file>.release" exists, "throw" throws from the body, "exit"
// ends the process from the body, "gate" runs as "loop" once the file
// "<report file>.go" exists, and writes what the stand-in names into
// "<report file>.log". After RunService it writes "<result> <last error>"
// into the report file.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/Usomeservice.h"
#include "platform/ScmLog.h"
#include "tests/common/WaitUntil.h"

namespace {
std::string mode;
std::string report;
std::atomic<uint8_t> stopFlag{0};

void Body() {
  if (mode == "throw") throw std::runtime_error("body failed");
  if (mode == "exit") std::_Exit(3);
  while (stopFlag == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (mode == "linger") WaitUntil([] { return std::ifstream(report + ".release").good(); });
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  mode = argv[2];
  report = argv[3];
  if (mode == "gate") {
    ScmSetLogProc([](const std::string& text) { std::ofstream(report + ".log", std::ios::app) << text << "\n"; });
    WaitUntil([] { return std::ifstream(report + ".go").good(); });
  }
  const bool result = RunService(argv[1], Body, &stopFlag);
  const DWORD code = GetLastError();
  std::ofstream(argv[3]) << (result ? 1 : 0) << " " << code << "\n";
  return 0;
}
