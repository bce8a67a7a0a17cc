// One FTP connection on a libcurl easy handle: login, current directory,
// listing, upload, removal. Credentials go only through CURLOPT_USERNAME and
// CURLOPT_PASSWORD.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtimes/ftpclient/ftp_listing.h"

namespace ftplib {

// Result of one operation: 0, or a library or libcurl code with its text.
struct Outcome {
  int32_t code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

// True when a remote name is safe to put into a command or a URL part.
bool SafeCommandText(const std::string &s);

// Ends every transfer in progress (its sockets are shut down) and fails
// every later one with FTP_STOPPED; callable from any thread.
void StopAllTransfers();

struct RawListing;

class Connection {
 public:
  Connection(std::string host, uint16_t port, std::string user, std::string password, int32_t timeoutMs);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Starts one call of the library: what it does from here on ends within
  // the call limit.
  void Begin();
  // The call limit, FTP_CALL_LIMIT_MS until set; a value of 0 or less is refused.
  bool SetCallLimit(int32_t ms);
  Outcome Login();
  // The detailed listing is MLSD where the server offers it, else LIST;
  // form says which one the text is.
  Outcome List(const std::string &dir, bool detailed, std::string &listing, ListingForm &form,
               std::string &listedDir);
  // Checks the local file and the remote name without sending anything.
  static Outcome CheckUpload(const std::string &localPath, const std::string &remoteName);
  Outcome Upload(const std::string &localPath, const std::string &remoteName);
  // DELE, or RMD when the server will not delete it as a file (a folder).
  // CURLE_QUOTE_ERROR: the server refused both.
  Outcome Remove(const std::string &remotePath);
  Outcome ChangeDir(const std::string &dir);

  // Every name a line of the last listing gave, standing or left out, in
  // either listing of a detailed one.
  const std::set<std::string>& ListedNames() const { return listedNames_; }
  void SetListedNames(std::set<std::string> names) { listedNames_ = std::move(names); }

 private:
  // One socket of the connection, with what the server had taken of it and
  // sent on it when the watch last looked.
  struct Socket {
    curl_socket_t fd;
    uint64_t acked = 0;
    uint64_t received = 0;
    bool data = false;      // opened beside the control connection
    bool draining = false;  // closed by libcurl while the server was still taking it
  };
  struct Path {
    bool absolute = false;
    std::vector<std::string> parts;
  };
  bool Resolve(const std::string &dir, Path &out) const;
  std::string Url(const Path &p, const std::string &file = {}) const;
  static std::string Text(const Path &p);
  void Prepare(const std::string &url);
  void Arm();
  Outcome Perform(const char *what);
  Outcome Failure(const std::string& what, CURLcode rc, long reply);
  // Closes the session at once (a late answer of the server goes nowhere);
  // the next perform logs in afresh with the same options.
  void Drop();
  // Whether the server said something or closed the session between calls.
  bool EndedWhileIdle() const;
  // Closes what libcurl left to drain: abort drops what the server did not take.
  void EndDraining(bool abort);
  // Whether the server took or sent an octet on any socket since the last look.
  bool Moved();
  Outcome Command(const std::string &command, const std::string &what);
  Outcome ProbeMlsd();
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  // The watch: true when the transfer is to end (stalled, or the stop).
  bool GiveUp();
  static int Watch(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // One transfer on the connection's own multi handle, which keeps its sessions.
  CURLcode Run();
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int CloseSocket(void* self, curl_socket_t fd);

  CURL *curl_;
  CURLM* multi_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  std::string password_;
  int32_t timeoutMs_;
  Path cwd_;
  std::optional<bool> mlsd_;  // FEAT offers MLST/MLSD; asked once
  int32_t callLimitMs_;
  std::chrono::steady_clock::time_point deadline_;
  // The last octet the server took or sent; a perform that sees none for
  // the no-progress limit is stalled.
  std::chrono::steady_clock::time_point lastMove_;
  bool stalled_ = false;
  bool performing_ = false;
  bool dropping_ = false;
  bool heard_ = false;  // the server said something in this perform
  std::vector<Socket> sockets_;
  std::string dataPeer_;       // where the last data connection of this perform went
  RawListing* raw_ = nullptr;  // a listing being read, as received
  FILE* upload_ = nullptr;     // the file an upload reads, rewound for a second try
  std::set<std::string> listedNames_;
  char errbuf_[CURL_ERROR_SIZE];
};

}  // namespace ftplib
