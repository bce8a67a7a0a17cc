/*
 * Resolves a host name without blocking the caller for long. Find starts one asynchronous query,
 * then polls it in short waits until it ends, the caller stops or the limit passes. An unfinished
 * query stays in query_ for the next Find, and the destructor cancels it or lets it go.
 */
#include "runtimes/logclient/HostLookup.h"

#include <sys/socket.h>

#include <algorithm>

namespace logclient {

namespace {

// How long one wait for the query lasts: the longest a stop waits for it.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

}  // namespace

// What the C library's thread reads and writes while the query is open.
struct THostLookup::TQuery {
  // The request points into these strings and hints, so all share one heap object, whose address
  // holds when its unique_ptr moves.
  std::string host, port;
  addrinfo hints{};
  gaicb request{};
};

THostLookup::THostLookup(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

THostLookup::~THostLookup() {
  if (!query_) return;
  const int state = gai_error(&query_->request);
  if (state == EAI_INPROGRESS && gai_cancel(&query_->request) == EAI_NOTCANCELED) {
    query_.release();  // still written by the C library: left to it
    return;
  }
  // Only a query that succeeded has a list to free here, one that no Find has taken.
  if (gai_error(&query_->request) == 0) freeaddrinfo(query_->request.ar_result);
}

TAddresses THostLookup::Find(std::chrono::seconds limit, const std::function<bool()>& stopping, std::string& why) {
  TAddresses none(nullptr, freeaddrinfo);
  if (!query_) {
    auto query = std::make_unique<TQuery>();
    query->host = host_;
    query->port = port_;
    query->hints.ai_family = AF_UNSPEC;
    query->hints.ai_socktype = SOCK_STREAM;
    query->hints.ai_flags = AI_NUMERICSERV;
    query->request.ar_name = query->host.c_str();
    query->request.ar_service = query->port.c_str();
    query->request.ar_request = &query->hints;
    gaicb* list[] = {&query->request};
    const int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc != 0) {
      why = "no address for the host (" + std::string(gai_strerror(rc)) + ")";
      return none;
    }
    query_ = std::move(query);
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const int state = gai_error(&query_->request);
    // Tested before stopping and the deadline, so an answer that came between two calls is
    // returned even with a limit of 0.
    if (state != EAI_INPROGRESS) {
      TAddresses found(query_->request.ar_result, freeaddrinfo);
      query_.reset();
      if (state == 0 && found) return found;
      why = "no address for the host (" + std::string(gai_strerror(state == 0 ? EAI_NONAME : state)) + ")";
      return none;
    }
    if (stopping()) {
      why.clear();
      return none;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      why = "no address for the host (no answer from the name server within " + std::to_string(limit.count()) +
            " s)";
      return none;
    }
    const auto wait = std::min<Clock::duration>(kWaitSlice, deadline - now);
    // Seconds stay 0 because a wait is at most 20 ms; with 5 ms left it is 5,000,000 ns.
    const timespec slice{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
    const gaicb* list[] = {&query_->request};
    // The result is not needed: whatever ends the wait, the next pass reads the state again.
    gai_suspend(list, 1, &slice);
  }
}

}  // namespace logclient
