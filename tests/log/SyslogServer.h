#pragma once
// A real rsyslogd for the tests of the remote log: its own configuration,
// work folder and pid file in a scratch folder, one TCP input on loopback and
// one file action whose template writes the parsed fields of every message,
// one line each: APP-NAME|PROCID|MSGID|STRUCTURED-DATA|TIMESTAMP|MSG.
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

  explicit TSyslogServer(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_ + "/work");
  }
  ~TSyslogServer() { daemon_.Stop(); }
  TSyslogServer(const TSyslogServer&) = delete;
  TSyslogServer& operator=(const TSyslogServer&) = delete;

  // Starts on a port the server picks itself; a later Start listens on that
  // same port again, as a restarted server would. The port is held from the
  // stop to the restart, so no other test is handed it meanwhile; a restart
  // that cannot have it fails and says so in the diagnostics.
  bool Start() {
    if (daemon_.Running()) return true;
    const std::string portFile = folder_ + "/port";
    std::filesystem::remove(portFile);
    if (port_ != 0 && !hold_.Held() && !hold_.Take(port_)) {
      note_ = "port " + std::to_string(port_) + " was taken by someone else while the server was down\n";
      return false;
    }
    std::ofstream(folder_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << folder_ << "/work\" maxMessageSize=\"64k\")\n"
        << "module(load=\"imtcp\")\n"
        << "template(name=\"fields\" type=\"string\" string=\"%app-name%|%procid%|%msgid%|%structured-data%|"
           "%timestamp:::date-rfc3339%|%msg%\\n\")\n"
        << "ruleset(name=\"lines\") { action(type=\"omfile\" file=\"" << Output() << "\" template=\"fields\") }\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port_ << "\" listenPortFileName=\"" << portFile
        << "\" ruleset=\"lines\")\n";
    if (!daemon_.Spawn({kProgram, "-n", "-f", folder_ + "/rsyslog.conf", "-i", folder_ + "/rsyslogd.pid"},
                       folder_ + "/rsyslogd.out"))
      return false;
    // The server writes the port file only for a port of its own choice.
    const bool up = daemon_.WaitListening([&]() -> uint16_t {
      if (port_ != 0) return port_;
      int port = 0;
      std::ifstream in(portFile);
      return in >> port && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    });
    if (!up) return false;
    if (port_ == 0) {
      int port = 0;
      std::ifstream(portFile) >> port;
      port_ = static_cast<uint16_t>(port);
    }
    hold_.Release();
    return true;
  }

  // Ends the server and waits for it: its connections are closed then. Its
  // port is held until the next Start.
  void Stop() {
    if (!daemon_.Running()) return;
    daemon_.Stop();
    if (port_ != 0) hold_.Take(port_);
  }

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
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
  uint16_t port_ = 0;
  TTestDaemon daemon_;
  TPortHold hold_;
  std::string note_;
};
