#pragma once
// A real rsyslogd for the tests of the remote log: its own configuration,
// work folder and pid file in a scratch folder, one TCP input on loopback and
// one file action whose template writes the parsed fields of every message,
// one line each: APP-NAME|PROCID|MSGID|STRUCTURED-DATA|TIMESTAMP|MSG.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/transport/NetTestUtil.h"

extern char** environ;

class TSyslogServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/rsyslogd";

  explicit TSyslogServer(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_ + "/work");
  }
  ~TSyslogServer() { Stop(); }
  TSyslogServer(const TSyslogServer&) = delete;
  TSyslogServer& operator=(const TSyslogServer&) = delete;

  // Starts on a port the server picks itself; a later Start listens on that
  // same port again, as a restarted server would.
  bool Start() {
    if (pid_ > 0) return true;
    const std::string portFile = folder_ + "/port";
    std::filesystem::remove(portFile);
    std::ofstream(folder_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << folder_ << "/work\" maxMessageSize=\"64k\")\n"
        << "module(load=\"imtcp\")\n"
        << "template(name=\"fields\" type=\"string\" string=\"%app-name%|%procid%|%msgid%|%structured-data%|"
           "%timestamp:::date-rfc3339%|%msg%\\n\")\n"
        << "ruleset(name=\"lines\") { action(type=\"omfile\" file=\"" << Output() << "\" template=\"fields\") }\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port_ << "\" listenPortFileName=\"" << portFile
        << "\" ruleset=\"lines\")\n";
    std::vector<std::string> args = {kProgram, "-n", "-f", folder_ + "/rsyslog.conf", "-i", folder_ + "/rsyslogd.pid"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = folder_ + "/rsyslogd.out";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, kProgram, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Up once a connection gets through.
    const bool up = nettest::WaitFor(
        [&] {
          int status;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          // The server writes the file only for a port of its own choice.
          int port = port_;
          std::ifstream in(portFile);
          if (port == 0 && (!(in >> port) || port <= 0)) return false;
          const int fd = nettest::ConnectTo(static_cast<uint16_t>(port));
          if (fd < 0) return false;
          close(fd);
          port_ = static_cast<uint16_t>(port);
          return true;
        },
        20000);
    if (up && pid_ > 0) return true;
    Stop();
    return false;
  }

  // Ends the server and waits for it: its connections are closed then.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Output() const { return folder_ + "/messages"; }
  // What the server said about itself, for failure messages.
  std::string Diagnostics() const { return ReadText(folder_ + "/rsyslogd.out"); }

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
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};
