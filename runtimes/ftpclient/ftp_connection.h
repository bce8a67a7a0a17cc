// One FTP connection on a libcurl easy handle: login, current directory,
// listing, upload, removal. Credentials go only through CURLOPT_USERNAME and
// CURLOPT_PASSWORD.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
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
  // FTP_CALL_LIMIT_MS.
  void Begin();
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

 private:
  struct Path {
    bool absolute = false;
    std::vector<std::string> parts;
  };
  bool Resolve(const std::string &dir, Path &out) const;
  std::string Url(const Path &p, const std::string &file = {}) const;
  static std::string Text(const Path &p);
  void Prepare(const std::string &url);
  Outcome Perform(const char *what);
  Outcome Command(const std::string &command, const std::string &what);
  Outcome ProbeMlsd();
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static int Watch(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL *curl_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  std::string password_;
  int32_t timeoutMs_;
  Path cwd_;
  std::optional<bool> mlsd_;  // FEAT offers MLST/MLSD; asked once
  std::chrono::steady_clock::time_point deadline_;
  // The last octet either way; a perform that sees none for the
  // no-progress limit is stalled.
  std::chrono::steady_clock::time_point lastMove_;
  bool stalled_ = false;
  RawListing* raw_ = nullptr;  // a listing being read, as received
  char errbuf_[CURL_ERROR_SIZE];
};

}  // namespace ftplib
