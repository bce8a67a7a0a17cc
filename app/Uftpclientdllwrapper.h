#pragma once
// tFTPClientDLLWrapper: one FTP connection through the FTP client library,
// which is loaded and initialised once for the process. Every failure leaves
// a text in the wrapper and a false result. Used from one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Usimpleftpconst.h"

// One listed object.
struct TFTPFile {
  uint64_t Size = 0;
  uint32_t DetailValue = 0;  // link count
  std::string Owner;         // detail text 2
  std::string Permissions;   // detail text 1
  std::string LinkTarget;    // detail text 5
  std::string DateText;      // detail text 4
  std::string Group;         // detail text 3
  std::string Line;          // detail text 6
  double DateTime = 0;       // day count of the class library's date-time form
  TFTPObjectType ObjectType = ftpoFile;
  std::string Name;
};

class tContentContainer {
 public:
  void AssignData(const tContentHolder* Holder);
  void Clear();
  int GetFileCount() const { return static_cast<int>(files_.size()); }
  TFTPFile* GetFiles(int Index) const;
  const std::vector<std::string>& Names() const { return names_; }
  const std::string& Directory() const { return directory_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<TFTPFile>> files_;
  std::string directory_;
};

class tFTPClientDLLWrapper {
 public:
  tFTPClientDLLWrapper();
  ~tFTPClientDLLWrapper();
  tFTPClientDLLWrapper(const tFTPClientDLLWrapper&) = delete;
  tFTPClientDLLWrapper& operator=(const tFTPClientDLLWrapper&) = delete;

  // Ignored while connected.
  void SetHost(const std::string& Host);
  void SetUser(const std::string& User);
  void SetPassword(const std::string& Password);
  void SetFTPPort(uint16_t Port);

  void SetConnected(bool Value);
  bool GetConnected() const { return connected_; }
  const std::string& LastError() const { return lastError_; }
  // The library's result of the last failure (FTP_STALLED, FTP_TOO_LONG, a
  // libcurl code, ...); 0 for one of the binding's own.
  int32_t LastResult() const { return lastResult_; }
  // What the last successful List skipped (lines the library could not
  // read), as the library named it; empty when it skipped nothing.
  const std::string& ListSkipped() const { return listSkipped_; }
  // Every name a line of the last successful List gave, the entries it
  // left out too (where the library can say; else the listed names).
  const std::vector<std::string>& ListedNames() const { return listedNames_; }
  // The longest one call to the server may take, in milliseconds; 0: the
  // library's own bound. Applies from the next call (where the library
  // takes a bound; else its own stays).
  void SetCallLimit(int32_t Ms);
  int32_t CallLimit() const { return callLimitMs_; }
  const std::string& Host() const { return host_; }
  const std::string& User() const { return user_; }
  uint16_t FTPPort() const { return port_; }

  bool List(const std::string& Dir, bool Flag);
  bool PostFiles(const std::vector<std::string>& Files);
  // Comma-separated paths; a path may hold blanks, and may be quoted to hold
  // commas.
  bool PostFiles(const std::string& Files);
  bool RemoveFiles(const std::vector<std::string>& Names);
  bool RemoveAll();
  bool ChangeDir(const std::string& Dir);

  tContentContainer& Content() { return *content_; }
  tFTPProxyRecord* Proxy() { return proxy_; }

  static tSendHolder* GetSimpleSendHolder(const std::vector<std::string>& List);
  static void FreeSendHolder(tSendHolder* Holder);
  void ClearProxyParams();

 private:
  // starting: an operation that would reach the server, refused once the
  // program stops.
  bool LibraryCheck(bool starting = true);
  bool ConnectionCheck();
  bool SendList(const std::vector<std::string>& List, bool post);
  void Failed(int32_t result);
  void ApplyCallLimit();
  void ReadListedNames();

  tSimpleFTPDSC handle_ = 0;
  bool connected_ = false;
  std::string password_;
  std::string lastError_;
  int32_t lastResult_ = 0;
  std::string listSkipped_;
  std::vector<std::string> listedNames_;
  int32_t callLimitMs_ = 0;
  std::string user_;
  std::string host_;
  std::unique_ptr<tContentContainer> content_;
  tFTPProxyRecord* proxy_ = nullptr;
  uint16_t port_ = 21;
};

// The process-wide library state: loaded by FtpClientLibraryStartup, which
// the voice store calls each time it starts until the library is loaded (a
// missing file, or one without every entry point, is named through the
// run-time library report), finalised and unloaded at exit. Tests load it
// from a folder of their own.
bool FtpClientLibraryLoaded();
bool FtpClientLibraryStartup();
void FtpClientLibraryShutdown();
// The program stops: every transfer in progress ends (where the library
// offers that) and no FTP operation starts any more. Callable from any thread.
void FtpClientStopTransfers();

// A name that the server listed is sent back in a command: false for one
// that could change what that command does or where it reaches.
bool SafeListedName(const std::string& Name);

// The file-name part of a path: the text after the last '/', '\' or ':'.
std::string FtpFileNamePart(const std::string& Path);
// Comma-separated items, quotes honoured, blanks inside items kept.
std::vector<std::string> SplitPathList(const std::string& Text);
