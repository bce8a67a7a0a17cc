#include "runtimes/ftpclient/ftp_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <cctype>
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

curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  Sockets& s = Socks();
  std::lock_guard<std::mutex> lk(s.m);
  if (s.stopped) return CURL_SOCKET_BAD;
  const curl_socket_t fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd != CURL_SOCKET_BAD) s.open.insert(fd);
  return fd;
}

int CloseSocket(void*, curl_socket_t fd) {
  Sockets& s = Socks();
  std::lock_guard<std::mutex> lk(s.m);
  s.open.erase(fd);
  return close(fd);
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
      host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      timeoutMs_(timeoutMs > 0 ? timeoutMs : 5000) {
  errbuf_[0] = 0;
}

Connection::~Connection() {
  if (curl_) curl_easy_cleanup(curl_);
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
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FTP_NO_PROGRESS_MS / 1000));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(curl_, CURLOPT_FTPPORT, nullptr);  // passive mode
  curl_easy_setopt(curl_, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(curl_, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  // Every octet either way is seen (the debug function is called only with
  // VERBOSE), and the watch looks at least once a second, also while a
  // command waits for its answer.
  lastMove_ = Clock::now();
  stalled_ = false;
  raw_ = nullptr;
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, Debug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Watch);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
}

int Connection::Debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_IN &&
      type != CURLINFO_DATA_OUT)
    return 0;  // nothing else of the session is looked at
  auto* c = static_cast<Connection*>(self);
  c->lastMove_ = Clock::now();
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
  auto* c = static_cast<Connection*>(self);
  if (Stopped()) return 1;
  if (Clock::now() - c->lastMove_ < kNoProgress) return 0;
  c->stalled_ = true;
  return 1;
}

void Connection::Begin() { deadline_ = Clock::now() + std::chrono::milliseconds(FTP_CALL_LIMIT_MS); }

Outcome Connection::Perform(const char *what) {
  if (!curl_) return {FTP_BAD_ARGUMENT, "libcurl could not be started"};
  const std::string w(what);
  if (Stopped()) return {FTP_STOPPED, w + ": stopped, the program stops"};
  if (Clock::now() >= deadline_) return {FTP_TOO_LONG, w + ": not done within " + Seconds(FTP_CALL_LIMIT_MS)};
  CURLcode rc = curl_easy_perform(curl_);
  if (rc == CURLE_OK) return {};
  if (Stopped()) return {FTP_STOPPED, w + ": stopped, the program stops"};
  if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_)
    return {FTP_STALLED, w + ": stalled, nothing moved for " + Seconds(FTP_NO_PROGRESS_MS)};
  if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(50) >= deadline_)
    return {FTP_TOO_LONG, w + ": not done within " + Seconds(FTP_CALL_LIMIT_MS)};
  if (rc == CURLE_OPERATION_TIMEDOUT && std::strstr(errbuf_, "response timeout") != nullptr)
    return {FTP_STALLED, w + ": stalled, no answer for " + Seconds(FTP_NO_PROGRESS_MS)};
  long reply = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply);
  std::string text = std::string(what) + ": " + (errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
  if (reply) text += " (" + std::to_string(reply) + ")";
  if (rc == CURLE_WRITE_ERROR) return {FTP_LISTING_TOO_BIG, std::string(what) + ": listing too big"};
  return {static_cast<int32_t>(rc), text};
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
  return Perform(("Upload " + remoteName).c_str());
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
