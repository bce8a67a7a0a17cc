#pragma once
// The addresses of the remote log's host, looked up so that a name server
// that does not answer holds neither the session thread past its limit nor
// the library's stop: the query runs on the C library's own thread
// (getaddrinfo_a), and the asker only waits for it, a while at a time.
//
// The C library's thread runs no code of this library, so the library may be
// unloaded while a query is still open: such a query is left to the C
// library at the end, with the little memory it writes into.
#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtimes/logclient/Clock.h"

namespace logclient {

using TAddresses = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

class THostLookup {
 public:
  THostLookup(std::string host, std::string port);
  ~THostLookup();
  THostLookup(const THostLookup&) = delete;
  THostLookup& operator=(const THostLookup&) = delete;

  // The host's addresses for a stream connection, waited for up to limit,
  // or null with why (why empty when stopping() turned true). A query still
  // open then stays open and is waited on by the next call: one query at a
  // time.
  TAddresses Find(std::chrono::seconds limit, const std::function<bool()>& stopping, std::string& why);

 private:
  struct TQuery;

  const std::string host_, port_;
  std::unique_ptr<TQuery> query_;  // the open one, or null
};

}  // namespace logclient
