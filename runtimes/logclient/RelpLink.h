#pragma once
// One TCP connection of the remote log to its server, without blocking: the
// bytes to send wait in an output buffer, those that come are cut into frames
// by a reader, and every wait also ends when the library's wake descriptor
// becomes readable (a new line queued, or the library stopping).
#include <netdb.h>

#include <functional>
#include <string>

#include "runtimes/logclient/Clock.h"
#include "runtimes/logclient/RelpFrames.h"

namespace logclient::relp {

class TLink {
 public:
  // wakeFd: an eventfd that the library writes to; stopping tells whether a
  // wake means that the library stops.
  TLink(int wakeFd, std::function<bool()> stopping) : wake_(wakeFd), stopping_(std::move(stopping)) {}
  ~TLink() { Close(); }
  TLink(const TLink&) = delete;
  TLink& operator=(const TLink&) = delete;

  // Connects to the first of the host's addresses that takes the connection,
  // trying each in turn for up to limit: one that drops connection attempts
  // costs its own limit, not the others' turn. false with why (the last
  // address's), or with why empty when the library stops.
  bool Connect(const addrinfo* addresses, Clock::duration limit, std::string& why);
  void Send(const std::string& bytes) { out_ += bytes; }
  // Sends what it can, and waits until bytes come, the deadline passes or a
  // wake; what came is in Reader(). false with why when the connection
  // failed or the server closed it.
  bool Pump(Clock::time_point deadline, std::string& why);
  TReader& Reader() { return reader_; }
  void Close();

 private:
  bool Flush(std::string& why);
  void TakeWake();

  const int wake_;
  const std::function<bool()> stopping_;
  int fd_ = -1;
  std::string out_;
  TReader reader_;
};

}  // namespace logclient::relp
