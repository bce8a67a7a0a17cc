#pragma once
// The simulator's link: one controller listening on loopback as a hardware
// controller does, TPKT-framed, with its script, its record of every packet
// received and the streams its board reads from players. The tool runs one;
// a program that wants a simulated controller of its own can too.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/ctlsimcore/Controller.h"
#include "tools/ctlsimcore/Script.h"

namespace ctlsim {

struct ServerOptions {
  int port = 0;  // 0: any free port
  ControllerConfig controller;
  // The script, played once the link is up. A regular file is read whole
  // before the start; "-" (standard input) or a named pipe is read line by
  // line as the lines come.
  std::string script;
  std::string record;   // every packet received, one hex line each; none when empty
  std::string streams;  // folder for the player streams read ("stream-N.bin"); none when empty
  // Played each time a state1_first or state1_next command arrives (the
  // controller's builtinState is then off).
  std::vector<ScriptStep> onStateFirst, onStateNext;
  std::vector<std::string> faults;  // fault lines ("fault ...") in force from the start
  // Octets a second it reads from the link, as a controller slow to take
  // what it is sent; 0: as fast as they come.
  uint32_t readRate = 0;
  bool verbose = false;             // every command and answer in value notation on standard error
  bool quiet = false;               // no report on standard error at all
  // Called with each packet received, on the link's thread, before it is answered.
  std::function<void(const uint8_t* data, size_t size)> onReceive;
};

class Server {
 public:
  explicit Server(const ServerOptions& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads the script and listens; false with a message when it cannot.
  bool Listen(std::string* error);
  // The port it listens on, after Listen.
  int Port() const;
  // Serves one link after another until Stop.
  void Run();
  // Ends Run; callable from any thread.
  void Stop();
  // Packets received so far.
  uint64_t PacketsReceived() const;
  // Player streams read to their end so far.
  int StreamsRead() const;
  // Plays one script line now, as the script does; false with a message for
  // a line that is none or a far-side line that could not be played.
  bool Play(const std::string& line, std::string* error);
  // Sends these packets, framed, in one write once a link is up; false when
  // the link went or a packet does not fit a frame. For drivers that make
  // their own packets in bulk.
  bool Send(const std::vector<Bytes>& packets);

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ctlsim
