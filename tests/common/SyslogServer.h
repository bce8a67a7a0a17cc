#pragma once
// A real rsyslogd for the tests of the remote log: its own configuration,
// work folder and pid file in a scratch folder, one RELP input (imrelp) on
// loopback and one file action whose template writes the parsed fields of
// every message, one line each:
// APP-NAME|PROCID|MSGID|STRUCTURED-DATA|TIMESTAMP|MSG.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/LoopbackPort.h"
#include "tests/common/TestDaemon.h"

class TSyslogServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/rsyslogd";

  // rsyslogd and its RELP input are installed (Debian rsyslog, rsyslog-relp).
  static bool Available() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(kProgram, ec)) return false;
    for (const fs::directory_entry& lib : fs::directory_iterator("/usr/lib", ec))
      if (fs::exists(lib.path() / "rsyslog" / "imrelp.so", ec)) return true;
    return fs::exists("/usr/lib/rsyslog/imrelp.so", ec);
  }

  // maxMessageSize: the longest message the server keeps whole ("" for
  // rsyslog's default, 8k); the fixture's default keeps the program's
  // longest lines whole, as the operator's manual advises.
  explicit TSyslogServer(const std::string& folder, std::string maxMessageSize = "64k")
      : folder_(folder), maxMessageSize_(std::move(maxMessageSize)) {
    std::filesystem::create_directories(folder_ + "/work");
  }
  ~TSyslogServer() { daemon_.Stop(); }

  // A server that takes each message this long before it answers it, as one
  // whose action is slow does (set before Start): the message is written out
  // by a program of the test's own that rsyslogd's omprog hands it to and
  // waits for, the main queue being direct.
  void SetPace(std::chrono::milliseconds pace) { pace_ = pace; }
  TSyslogServer(const TSyslogServer&) = delete;
  TSyslogServer& operator=(const TSyslogServer&) = delete;

  // Starts on a free loopback port (imrelp cannot choose one itself); a
  // later Start listens on that same port again, as a restarted server
  // would. The port is held from the choice to the start and from a stop to
  // the restart, so no other test is handed it meanwhile; a restart that
  // cannot have it fails and says so in the diagnostics.
  bool Start() {
    if (daemon_.Running()) return true;
    if (port_ != 0) {
      if (!hold_.Held() && !hold_.Take(port_)) {
        note_ = "port " + std::to_string(port_) + " was taken by someone else while the server was down\n";
        return false;
      }
      return Launch();
    }
    // Another test may take the port between the choice and the hold.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      if (port_ != 0 && hold_.Take(port_) && Launch()) return true;
      hold_.Release();
    }
    port_ = 0;
    return false;
  }

  // Ends the server and waits for it: its connections are closed then. Its
  // port is held until the next Start.
  void Stop() { End(&TTestDaemon::Stop); }
  // The same with SIGKILL, as an operator ends a server that hangs.
  void Kill() { End(&TTestDaemon::Kill); }
  // SIGSTOP: the server hangs; the kernel still takes connections and data.
  void Pause() { daemon_.Pause(); }

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Output() const { return folder_ + "/messages"; }
  // What the server said about itself, for failure messages.
  std::string Diagnostics() const { return note_ + ReadText(folder_ + "/rsyslogd.out"); }

  // Every message written so far, one entry per line of the output file.
  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(Output()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The MSG parts alone.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& m : Messages()) texts.push_back(Field(m, 5));
    return texts;
  }

  // Field n (0-based) of a line of the output file; the MSG part (5) keeps
  // any '|' it holds.
  static std::string Field(const std::string& line, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      at = line.find('|', at);
      if (at == std::string::npos) return "<none>";
      ++at;
    }
    if (n == 5) return line.substr(at);
    return line.substr(at, line.find('|', at) - at);
  }

 private:
  // Runs the server on port_, which the hold keeps until it listens there.
  bool Launch() {
    std::ofstream(folder_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << folder_ << "/work\""
        << (maxMessageSize_.empty() ? "" : " maxMessageSize=\"" + maxMessageSize_ + "\"") << ")\n"
        // Each message is written before it is acknowledged: a server that
        // is killed has what it acknowledged.
        << "main_queue(queue.type=\"Direct\")\n"
        << "module(load=\"imrelp\")\n"
        << "template(name=\"fields\" type=\"string\" string=\"%app-name%|%procid%|%msgid%|%structured-data%|"
           "%timestamp:::date-rfc3339%|%msg%\\n\")\n"
        << (pace_.count() > 0 ? "module(load=\"omprog\")\n" : "")
        << "ruleset(name=\"lines\") { " << Action() << " }\n"
        << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << port_ << "\" ruleset=\"lines\")\n";
    if (!daemon_.Spawn({kProgram, "-n", "-f", folder_ + "/rsyslog.conf", "-i", folder_ + "/rsyslogd.pid"},
                       folder_ + "/rsyslogd.out"))
      return false;
    if (!daemon_.WaitListening([&] { return port_; })) return false;
    hold_.Release();
    return true;
  }

  // The action that writes each message out: at once, or at the pace.
  std::string Action() const {
    if (pace_.count() == 0) return "action(type=\"omfile\" file=\"" + Output() + "\" template=\"fields\")";
    const std::string program = folder_ + "/paced.sh";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo OK\n"
                           << "while IFS= read -r line; do\n"
                           << "  sleep " << pace_.count() / 1000 << "." << std::to_string(1000 + pace_.count() % 1000).substr(1) << "\n"
                           << "  printf '%s\\n' \"$line\" >> '" << Output() << "'\n"
                           << "  echo OK\n"
                           << "done\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return "action(type=\"omprog\" binary=\"" + program +
           "\" template=\"fields\" confirmMessages=\"on\" confirmTimeout=\"60000\")";
  }

  void End(void (TTestDaemon::*end)()) {
    if (!daemon_.Running()) return;
    (daemon_.*end)();
    std::filesystem::remove(folder_ + "/rsyslogd.pid");
    if (port_ != 0) hold_.Take(port_);
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
  std::string maxMessageSize_;
  std::chrono::milliseconds pace_{0};
  uint16_t port_ = 0;
  TTestDaemon daemon_;
  TPortHold hold_;
  std::string note_;
};
