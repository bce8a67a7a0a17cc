#include "runtimes/ftpclient/ftp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "runtimes/include/ftp_client.h"

namespace ftplib {

// A listing as the server sent it. libcurl fetches a listing in ASCII and
// turns each CR LF and each lone CR in it into an LF before the write
// function sees it, which splits a name holding a CR and makes one ending in
// CR read as another name; its debug function is given the octets as
// received.
struct RawListing {
  std::string text;
  bool tooBig = false;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kNoProgress = std::chrono::milliseconds(FTP_NO_PROGRESS_MS);
constexpr int kLookMs = 250;

// The sockets of every connection, so that a stop can end what waits on
// them from another thread.
struct Sockets {
  std::mutex m;
  std::set<curl_socket_t> open;
  std::atomic<bool> stopped{false};
};

Sockets& Socks() {
  static Sockets* s = new Sockets;  // never destroyed: a connection may close at exit
  return *s;
}

// Closes a socket of the registry; abort: with a reset, so that the server
// gets nothing more of what was still queued for it.
int CloseRegistered(curl_socket_t fd, bool abort) {
  Sockets& s = Socks();
  std::lock_guard<std::mutex> lk(s.m);
  s.open.erase(fd);
  if (abort) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  return close(fd);
}

// "127.0.0.1 port 40123" of an address libcurl connects to.
std::string PeerText(const curl_sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return std::string(text) + " port " + std::to_string(port);
}

// The results after which the session is still in step: the server answered
// the command it was given with a refusal.
bool CleanRefusal(CURLcode rc, long reply) {
  switch (rc) {
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
      return reply >= 400 && reply < 600 && reply != 421;
    default:
      return false;
  }
}

bool Stopped() { return Socks().stopped; }

std::string Seconds(long ms) { return std::to_string(ms / 1000) + " s"; }

// The converted copy is dropped; a listing past the bound ends the transfer.
size_t DropConverted(char *, size_t size, size_t n, void *user) {
  return static_cast<RawListing *>(user)->tooBig ? 0 : size * n;
}

// The server's replies on the control connection, as far as a FEAT answer goes.
size_t CollectReplies(char *data, size_t size, size_t n, void *user) {
  auto *s = static_cast<std::string *>(user);
  size_t len = size * n;
  if (s->size() + len <= 64 * 1024) s->append(data, len);
  return len;
}

// RFC 3659: an MLST line in the FEAT answer offers both MLST and MLSD.
bool FeatOffersMlst(const std::string &replies) {
  std::istringstream in(replies);
  std::string line;
  bool inFeat = false;
  while (std::getline(in, line)) {
    if (!inFeat) {
      inFeat = line.rfind("211-", 0) == 0;
      continue;
    }
    if (line.rfind("211 ", 0) == 0) break;
    std::istringstream words(line);
    std::string feature;
    words >> feature;
    for (char &c : feature) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (feature == "MLST") return true;
  }
  return false;
}

// The last line of the server's replies, without its line end, control
// characters as '?'.
std::string LastReply(const std::string &replies) {
  size_t end = replies.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  const size_t start = replies.find_last_of('\n', end);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  std::string line = replies.substr(from, end + 1 - from);
  for (char &c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

// A local path in an error text: its end, where the file name is.
std::string Shown(const std::string &path) { return path.size() <= 70 ? path : "..." + path.substr(path.size() - 67); }

// Opens a local file to upload; only a readable regular file will do, so a
// folder or a device never starts a transfer.
int OpenLocal(const std::string &path, struct stat &st, Outcome &o) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    o = {FTP_LOCAL_FILE, "Cannot read " + Shown(path)};
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    o = {FTP_LOCAL_FILE, "Not a file: " + Shown(path)};
    return -1;
  }
  o = {};
  return fd;
}

bool SafeRemoteName(const std::string &n) {
  return SafeCommandText(n) && n.find('/') == std::string::npos && n != "." && n != "..";
}

void Wipe(std::string &s) {
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

void StopAllTransfers() {
  Sockets& s = Socks();
  s.stopped = true;
  std::lock_guard<std::mutex> lk(s.m);
  // Closed by their owners, who find them ended.
  for (curl_socket_t fd : s.open) shutdown(fd, SHUT_RDWR);
}

bool SafeCommandText(const std::string &s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

Connection::Connection(std::string host, uint16_t port, std::string user, std::string password, int32_t timeoutMs)
    : curl_(curl_easy_init()),
      multi_(curl_multi_init()),
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      timeoutMs_(timeoutMs > 0 ? timeoutMs : 5000),
      callLimitMs_(FTP_CALL_LIMIT_MS) {
  errbuf_[0] = 0;
}

Connection::~Connection() {
  // Without a word: a server that went silent would hold the goodbye.
  for (const Socket& s : sockets_) shutdown(s.fd, SHUT_RDWR);
  dropping_ = true;
  if (multi_) curl_multi_cleanup(multi_);
  if (curl_) curl_easy_cleanup(curl_);
  for (const Socket& s : sockets_) CloseRegistered(s.fd, true);
  Wipe(password_);
  Wipe(user_);
}

bool Connection::Resolve(const std::string &dir, Path &out) const {
  out = dir.size() && dir[0] == '/' ? Path{true, {}} : cwd_;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    std::string part = dir.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? dir.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    if (!SafeCommandText(part)) return false;
    if (part == ".." && !out.parts.empty() && out.parts.back() != "..") {
      out.parts.pop_back();
      continue;
    }
    if (part == ".." && out.absolute) continue;
    out.parts.push_back(part);
  }
  return true;
}

std::string Connection::Url(const Path &p, const std::string &file) const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  std::string url = "ftp://" + h + ":" + std::to_string(port_) + "/";
  if (p.absolute) url += "%2F";
  for (const std::string &part : p.parts) {
    char *e = curl_easy_escape(curl_, part.c_str(), static_cast<int>(part.size()));
    url += e ? e : "";
    url += "/";
    curl_free(e);
  }
  if (!file.empty()) {
    char *e = curl_easy_escape(curl_, file.c_str(), static_cast<int>(file.size()));
    url += e ? e : "";
    curl_free(e);
  }
  return url;
}

std::string Connection::Text(const Path &p) {
  std::string s = p.absolute ? "/" : "";
  for (size_t i = 0; i < p.parts.size(); ++i) s += (i ? "/" : "") + p.parts[i];
  return s;
}

void Connection::Prepare(const std::string &url) {
  curl_easy_reset(curl_);  // keeps the live connection
  errbuf_[0] = 0;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(curl_, CURLOPT_FTPPORT, nullptr);  // passive mode
  curl_easy_setopt(curl_, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl_, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(curl_, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(curl_, CURLOPT_CLOSESOCKETDATA, this);
  // What the server says is seen as it comes (the debug function is called
  // only with VERBOSE). The watch runs from the transfer loop and, where
  // libcurl waits for an answer inside one step (the commands after a
  // transfer, the end of an upload), from its progress calls.
  raw_ = nullptr;
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, Debug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Watch);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
}

curl_socket_t Connection::OpenSocket(void* self, curlsocktype, curl_sockaddr* a) {
  auto* c = static_cast<Connection*>(self);
  Sockets& s = Socks();
  std::lock_guard<std::mutex> lk(s.m);
  if (s.stopped) return CURL_SOCKET_BAD;
  const curl_socket_t fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  s.open.insert(fd);
  // One opened beside the control connection carries a transfer.
  const bool data = std::any_of(c->sockets_.begin(), c->sockets_.end(), [](const Socket& o) { return !o.draining; });
  c->sockets_.push_back({fd, 0, 0, data, false});
  if (data) c->dataPeer_ = PeerText(a);
  return fd;
}

int Connection::CloseSocket(void* self, curl_socket_t fd) {
  auto* c = static_cast<Connection*>(self);
  const auto it = std::find_if(c->sockets_.begin(), c->sockets_.end(), [fd](const Socket& o) { return o.fd == fd; });
  int queued = 0;
  if (it != c->sockets_.end() && c->performing_ && !c->dropping_ && !Stopped() && ioctl(fd, SIOCOUTQ, &queued) == 0 &&
      queued > 0) {
    // libcurl has handed over the last octet of an upload, which the server
    // has not all taken yet: the end of the file goes after it, and the
    // watch sees the rest taken.
    shutdown(fd, SHUT_WR);
    it->draining = true;
    return 0;
  }
  if (it != c->sockets_.end()) c->sockets_.erase(it);
  return CloseRegistered(fd, c->dropping_);
}

void Connection::EndDraining(bool abort) {
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    if (!it->draining) {
      ++it;
      continue;
    }
    CloseRegistered(it->fd, abort);
    it = sockets_.erase(it);
  }
}

bool Connection::Moved() {
  bool moved = false;
  for (Socket& s : sockets_) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
      continue;
    // What the server sent, and on a data connection what its end
    // acknowledged: octets still queued here for it are not taken. (A
    // command counts as it is given.)
    if (info.tcpi_bytes_received > s.received || (s.data && info.tcpi_bytes_acked > s.acked)) moved = true;
    s.acked = std::max<uint64_t>(s.acked, info.tcpi_bytes_acked);
    s.received = std::max<uint64_t>(s.received, info.tcpi_bytes_received);
  }
  return moved;
}

int Connection::Debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* c = static_cast<Connection*>(self);
  // A command given starts the wait for its answer. The octets of an upload
  // count as they are taken (the watch), not as libcurl hands them over.
  if (type == CURLINFO_HEADER_OUT) c->lastMove_ = Clock::now();
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_DATA_IN) return 0;  // nothing else is looked at
  c->lastMove_ = Clock::now();
  c->heard_ = true;
  RawListing* r = c->raw_;
  if (type != CURLINFO_DATA_IN || r == nullptr) return 0;
  if (r->tooBig || r->text.size() + size > FTP_MAX_LISTING) {
    r->tooBig = true;
    return 0;
  }
  r->text.append(data, size);
  return 0;
}

int Connection::Watch(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Connection*>(self)->GiveUp() ? 1 : 0;
}

bool Connection::GiveUp() {
  if (Stopped()) return true;
  const Clock::time_point now = Clock::now();
  if (Moved()) lastMove_ = now;
  if (now - lastMove_ < kNoProgress) return false;
  stalled_ = true;
  return true;
}

CURLcode Connection::Run() {
  if (curl_multi_add_handle(multi_, curl_) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (const CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE || m->easy_handle != curl_) continue;
      rc = m->data.result;
      done = true;
    }
    if (done || GiveUp()) break;
    // The watch looks at least this often, also while a command waits for
    // its answer.
    curl_multi_poll(multi_, nullptr, 0, kLookMs, nullptr);
  }
  curl_multi_remove_handle(multi_, curl_);
  return rc;
}

void Connection::Begin() { deadline_ = Clock::now() + std::chrono::milliseconds(callLimitMs_); }

bool Connection::SetCallLimit(int32_t ms) {
  if (ms <= 0) return false;
  callLimitMs_ = ms;
  return true;
}

void Connection::Arm() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  const long ms = left > 1 ? static_cast<long>(left) : 1L;
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, ms);
  // A server that says nothing is the watch's to tell; libcurl's own wait
  // for an answer is only the call's bound.
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, (ms + 999) / 1000);
  lastMove_ = Clock::now();
  stalled_ = false;
  heard_ = false;
  dataPeer_.clear();
}

void Connection::Drop() {
  dropping_ = true;
  // The goodbye is not waited for.
  for (const Socket& s : sockets_) shutdown(s.fd, SHUT_RDWR);
  if (multi_) curl_multi_cleanup(multi_);  // closes the sessions it keeps
  multi_ = curl_multi_init();
  // The same options, none of the old session's state.
  if (curl_) {
    CURL* fresh = curl_easy_duphandle(curl_);
    curl_easy_cleanup(curl_);
    curl_ = fresh;
  }
  for (const Socket& s : sockets_) CloseRegistered(s.fd, true);
  sockets_.clear();
  dropping_ = false;
}

bool Connection::EndedWhileIdle() const {
  for (const Socket& s : sockets_) {
    if (s.draining) continue;
    char c;
    const ssize_t n = recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

Outcome Connection::Failure(const std::string& w, CURLcode rc, long reply) {
  if (Stopped()) return {FTP_STOPPED, w + ": stopped, the program stops"};
  if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_)
    return {FTP_STALLED, w + ": stalled, nothing moved for " + Seconds(FTP_NO_PROGRESS_MS)};
  if (reply == 421) return {static_cast<int32_t>(rc), w + ": closed by the server (421)"};
  if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(50) >= deadline_)
    return {FTP_TOO_LONG, w + ": not done within " + Seconds(callLimitMs_)};
  if (rc == CURLE_WRITE_ERROR) return {FTP_LISTING_TOO_BIG, w + ": listing too big"};
  if (rc == CURLE_COULDNT_CONNECT && !dataPeer_.empty()) {
    // libcurl names the control connection's port.
    long error = 0;
    curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &error);
    return {static_cast<int32_t>(rc), w + ": cannot open the data connection to " + dataPeer_ + ": " +
                                          (error ? std::strerror(static_cast<int>(error)) : curl_easy_strerror(rc))};
  }
  std::string text = w + ": " + (errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
  if (reply) text += " (" + std::to_string(reply) + ")";
  return {static_cast<int32_t>(rc), text};
}

Outcome Connection::Perform(const char* what) {
  if (!curl_ || !multi_) return {FTP_BAD_ARGUMENT, "libcurl could not be started"};
  const std::string w(what);
  if (Stopped()) return {FTP_STOPPED, w + ": stopped, the program stops"};
  if (Clock::now() >= deadline_) return {FTP_TOO_LONG, w + ": not done within " + Seconds(callLimitMs_)};
  // A session the server spoke on or closed while it lay idle (a 421 after
  // its idle time) is not taken up again: libcurl would read that answer as
  // one to its next command, and reads freed memory doing so.
  if (EndedWhileIdle()) Drop();
  for (bool first = true;; first = false) {
    Arm();
    performing_ = true;
    const CURLcode rc = Run();
    EndDraining(rc != CURLE_OK);
    performing_ = false;
    if (rc == CURLE_OK) return {};
    long reply = 0, opened = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &opened);
    const Outcome o = Failure(w, rc, reply);
    if (CleanRefusal(rc, reply)) return o;
    // Not ended in step (a stall, the bound, a reply that makes no sense
    // here, a closed connection): a late answer must not be read as the
    // answer to a later command.
    Drop();
    // A session the server ended while it lay idle, with a 421 or without a
    // word: the call goes on once on a new one.
    const bool endedIdle =
        opened == 0 &&
        (reply == 421 || (!heard_ && (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING)));
    if (!first || !endedIdle || Stopped() || Clock::now() >= deadline_) return o;
    if (raw_ != nullptr) *raw_ = RawListing{};
    if (upload_ != nullptr) std::rewind(upload_);
  }
}

Outcome Connection::Login() {
  if (!SafeCommandText(host_) || host_.find_first_of("/@?#[] \\") != std::string::npos)
    return {FTP_BAD_ARGUMENT, "Bad host name"};
  if (!SafeCommandText(user_) || (!password_.empty() && !SafeCommandText(password_)))
    return {FTP_BAD_ARGUMENT, "Bad user name or password"};
  Prepare(Url(cwd_));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  return Perform("Login");
}

Outcome Connection::ProbeMlsd() {
  std::string replies;
  // A server that knows no FEAT simply has no MLSD.
  curl_slist *cmds = curl_slist_append(nullptr, "*FEAT");
  Prepare(Url(cwd_));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl_, CURLOPT_QUOTE, cmds);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, CollectReplies);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &replies);
  Outcome o = Perform("Features");
  curl_slist_free_all(cmds);
  if (o.ok()) mlsd_ = FeatOffersMlst(replies);
  return o;
}

Outcome Connection::List(const std::string &dir, bool detailed, std::string &listing, ListingForm &form,
                         std::string &listedDir) {
  Path p;
  if (!Resolve(dir, p)) return {FTP_BAD_ARGUMENT, "Bad directory name"};
  if (detailed && !mlsd_) {
    Outcome o = ProbeMlsd();
    if (!o.ok()) return o;
  }
  form = !detailed ? ListingForm::Names : *mlsd_ ? ListingForm::Mlsd : ListingForm::List;
  const char* command = form == ListingForm::Names ? "NLST" : form == ListingForm::Mlsd ? "MLSD" : "LIST";
  RawListing raw;
  std::string replies;
  Prepare(Url(p));
  raw_ = &raw;
  curl_easy_setopt(curl_, CURLOPT_DIRLISTONLY, detailed ? 0L : 1L);
  if (form == ListingForm::Mlsd) curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "MLSD");
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, DropConverted);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &raw);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, CollectReplies);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &replies);
  Outcome o = Perform((std::string("List ") + command).c_str());
  raw_ = nullptr;
  // libcurl names every refused listing "RETR": the text names the command
  // and what the server answered.
  if (o.code == CURLE_FTP_COULDNT_RETR_FILE || o.code == CURLE_REMOTE_FILE_NOT_FOUND) {
    const std::string answer = LastReply(replies);
    o.text = std::string("List: ") + command + " refused" + (answer.empty() ? "" : ": " + answer);
  }
  if (o.ok() && raw.tooBig) o = {FTP_LISTING_TOO_BIG, "List: listing too big"};
  listing = std::move(raw.text);
  listedDir = Text(p);
  return o;
}

Outcome Connection::CheckUpload(const std::string &localPath, const std::string &remoteName) {
  if (!SafeRemoteName(remoteName)) return {FTP_BAD_ARGUMENT, "Bad remote file name"};
  struct stat st;
  Outcome o;
  int fd = OpenLocal(localPath, st, o);
  if (fd >= 0) close(fd);
  return o;
}

Outcome Connection::Upload(const std::string &localPath, const std::string &remoteName) {
  if (!SafeRemoteName(remoteName)) return {FTP_BAD_ARGUMENT, "Bad remote file name"};
  struct stat st;
  Outcome o;
  int fd = OpenLocal(localPath, st, o);
  if (fd < 0) return o;
  std::unique_ptr<FILE, int (*)(FILE *)> f(fdopen(fd, "rb"), std::fclose);
  if (!f) {
    close(fd);
    return {FTP_LOCAL_FILE, "Cannot read " + Shown(localPath)};
  }
  Prepare(Url(cwd_, remoteName));
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_READDATA, f.get());
  curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  upload_ = f.get();
  o = Perform(("Upload " + remoteName).c_str());
  upload_ = nullptr;
  return o;
}

Outcome Connection::Command(const std::string &command, const std::string &what) {
  curl_slist *cmds = curl_slist_append(nullptr, command.c_str());
  std::string replies;
  Prepare(Url(cwd_));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  // Sent after the change into the current directory.
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, cmds);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, CollectReplies);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &replies);
  Outcome o = Perform(what.c_str());
  curl_slist_free_all(cmds);
  // A refusal says what the server answered, not only its code.
  if (o.code == CURLE_QUOTE_ERROR) {
    const std::string answer = LastReply(replies);
    if (!answer.empty()) o.text = what + ": " + answer;
  }
  return o;
}

Outcome Connection::Remove(const std::string &remotePath) {
  if (!SafeCommandText(remotePath)) return {FTP_BAD_ARGUMENT, "Bad remote name"};
  const std::string what = "Remove " + remotePath;
  Outcome o = Command("DELE " + remotePath, what);
  if (o.code != CURLE_QUOTE_ERROR) return o;
  // Refused as a file: it may be an empty folder.
  Outcome r = Command("RMD " + remotePath, what);
  return r.code == CURLE_QUOTE_ERROR ? o : r;
}

Outcome Connection::ChangeDir(const std::string &dir) {
  Path p;
  if (!Resolve(dir, p)) return {FTP_BAD_ARGUMENT, "Bad directory name"};
  Prepare(Url(p));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  Outcome o = Perform(("Change to " + dir).c_str());
  if (o.ok()) cwd_ = p;
  return o;
}

}  // namespace ftplib
