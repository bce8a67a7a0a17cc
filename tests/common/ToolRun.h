// Runs a built tool with text on standard input and collects its output
// through scratch files in a folder of its own (parallel runs never meet); a
// run that outlives its time limit is killed so a broken tool fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

extern char** environ;

namespace tooltest {

struct ToolResult {
  int exitCode = -1;  // -1 when the tool died by a signal, was killed or did not start
  std::string out;
  std::string err;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The time a tool may take before it is killed: a wait for an event.
constexpr std::chrono::milliseconds kToolLimit{kEventWaitMs};

inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, std::chrono::milliseconds limit = kToolLimit) {
  char tmpl[] = "/tmp/muva-tool-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  ToolResult r;
  if (!dir) return r;
  std::filesystem::path base(dir);
  std::string in = (base / "in").string(), out = (base / "out").string(), err = (base / "err").string();
  std::ofstream(in, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv0{program};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool killed = false;
    for (;;) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (!killed && std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!killed && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  std::filesystem::remove_all(base);
  return r;
}

// msgtool, run by its own tests and by the whole-message cross-check.
inline std::string MsgTool() { return std::string(MUVA_BIN_DIR) + "/msgtool"; }

}  // namespace tooltest
