// C entry points of the FTP client library.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtimes/ftpclient/ftp_connection.h"
#include "runtimes/ftpclient/ftp_listing.h"
#include "runtimes/include/ftp_client.h"

namespace {

// The mutex guards both the map and the handle counter. Connections are shared pointers so that a
// call which has looked one up can finish with it even if another thread erases the map entry
// meanwhile.
struct State {
  std::mutex m;
  std::map<tSimpleFTPDSC, std::shared_ptr<ftplib::Connection>> connections;
  tSimpleFTPDSC next = 1;
};

State &St() {
  static State *s = new State;  // never destroyed: outlives the caller's exit code
  return *s;
}

// Writes the text only on failure, so on success the caller's buffer keeps what it held. A
// non-null errorText must have room for FTP_ERROR_TEXT_SIZE bytes; longer text is cut and still
// terminated.
tSimpleFTPResult Report(const ftplib::Outcome &o, char *errorText) {
  if (!o.ok() && errorText) std::snprintf(errorText, FTP_ERROR_TEXT_SIZE, "%s", o.text.c_str());
  return o.code;
}

// The connection; begin: its call begun.
std::shared_ptr<ftplib::Connection> Find(tSimpleFTPDSC h, bool begin = true) {
  State &s = St();
  std::lock_guard<std::mutex> lk(s.m);
  auto it = s.connections.find(h);
  if (it == s.connections.end()) return nullptr;
  // Runs once per library call, so everything that call does, a whole batch included, shares one
  // call limit.
  if (begin) it->second->Begin();
  return it->second;
}

// The item array must start behind the header and end within totalSize: with a count of 3,
// totalSize has to reach firstOffset plus three items. The cap on count and the 64-bit product
// keep that sum from wrapping.
bool ValidHolder(const tSendHolderHeader *h) {
  return h && h->firstOffset >= sizeof(tSendHolderHeader) && h->count < (1u << 20) &&
         h->totalSize >= h->firstOffset + static_cast<uint64_t>(h->count) * sizeof(tSendHolderItem);
}

// Items lie back to back, firstOffset bytes from the start of the header. The index is not checked
// here, so callers pass the holder through ValidHolder first and stay below count.
const tSendHolderItem *Item(const tSendHolderHeader *h, uint32_t i) {
  return reinterpret_cast<const tSendHolderItem *>(reinterpret_cast<const char *>(h) + h->firstOffset +
                                                   static_cast<size_t>(i) * sizeof(tSendHolderItem));
}

}  // namespace

extern "C" {

tSimpleFTPResult InitializeLibrary(void) { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 0 : 1; }

tSimpleFTPResult FinalizeLibrary(void) {
  {
    State &s = St();
    std::lock_guard<std::mutex> lk(s.m);
    // Connections own libcurl handles, which must be gone before the global cleanup. A call still
    // running elsewhere would hold its own reference past this clear, so the caller has to let all
    // calls end first.
    s.connections.clear();
  }
  curl_global_cleanup();
  return 0;
}

tSimpleFTPResult CreateConnection(tSimpleFTPDSC *handle, const char *host, uint16_t port, const char *user,
                                  const char *password, tFTPProxyRecord *proxy, int32_t timeoutMs, char *errorText) {
  if (!handle || !host || !user || !password)
    return Report({FTP_BAD_ARGUMENT, "Missing host, user or password"}, errorText);
  *handle = 0;
  // A null record and mode ftpcmNone both mean a direct connection.
  if (proxy && proxy->mode != ftpcmNone)
    return Report({FTP_NOT_SUPPORTED, "Proxy mode " + std::to_string(proxy->mode) + " is not supported"}, errorText);
  auto c = std::make_shared<ftplib::Connection>(host, port ? port : 21, user, password, timeoutMs);
  c->Begin();
  // Login runs before the connection is registered and without the lock, so a slow server does not
  // hold up calls on other handles. If it fails, the connection is destroyed on return and the
  // handle stays 0.
  ftplib::Outcome o = c->Login();
  if (!o.ok()) return Report(o, errorText);
  State &s = St();
  std::lock_guard<std::mutex> lk(s.m);
  tSimpleFTPDSC h = s.next++;
  // Zero is what a failed create leaves in the handle, so the counter skips it when it wraps.
  if (s.next == 0) s.next = 1;
  s.connections[h] = std::move(c);
  *handle = h;
  return 0;
}

tSimpleFTPResult DestroyConnection(tSimpleFTPDSC handle, int32_t) {
  std::shared_ptr<ftplib::Connection> c;
  {
    State &s = St();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.connections.find(handle);
    if (it == s.connections.end()) return FTP_NO_CONNECTION;
    // Moved out of the map so that the destructor, which may talk to the server, does not run
    // under the lock. If another call still holds the connection, it closes when that call lets
    // go.
    c = std::move(it->second);
    s.connections.erase(it);
  }
  return 0;  // the connection closes and wipes its credentials here
}

tSimpleFTPResult GetObjectList(tSimpleFTPDSC handle, const char *dir, uint8_t detailed, tContentHolder **holder,
                               char *errorText) {
  if (!holder) return Report({FTP_BAD_ARGUMENT, "No holder"}, errorText);
  auto c = Find(handle);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  std::string listing, listed;
  ftplib::ListingForm form = ftplib::ListingForm::Names;
  ftplib::Outcome o = c->List(dir ? dir : "", detailed != 0, listing, form, listed);
  if (!o.ok()) return Report(o, errorText);
  std::vector<ftplib::ListedObject> objects;
  ftplib::ListingSkips skipped;
  ftplib::ParseListing(listing, form, objects, skipped);
  std::set<std::string> listedNames = ftplib::ListedNames(listing, form);
  // The second listing is fetched only when the first was detailed and gave an object or a suspect
  // line; an empty folder costs one listing.
  if (form != ftplib::ListingForm::Names && (!objects.empty() || !skipped.suspect.empty())) {
    // A name can hold a line end and a whole line of the detailed form after
    // it: the folder's names alone show which lines name nothing there.
    std::string names, namesDir;
    ftplib::ListingForm namesForm = ftplib::ListingForm::Names;
    o = c->List(dir ? dir : "", false, names, namesForm, namesDir);
    // A server that refuses the names alone has its detailed listing read
    // by itself, by the same rules for odd lines.
    if (o.ok()) {
      ftplib::ParseCheckedListing(listing, form, names, objects, skipped);
      listedNames.merge(ftplib::ListedNames(names, namesForm));
    } else if (o.code != CURLE_FTP_COULDNT_RETR_FILE) {
      return Report(o, errorText);
    }
  }
  // Reached only once the listings succeeded, so a failed call leaves the names of the previous
  // one in place.
  c->SetListedNames(std::move(listedNames));
  *holder = ftplib::MakeHolder(listed, objects);
  if (!*holder) return Report({FTP_BAD_ARGUMENT, "Out of memory"}, errorText);
  // A success that skipped lines or entries says so in the text.
  const std::string text = ftplib::SkippedText(skipped);
  // The result is still 0 here, so a caller must judge success by the code and not by whether the
  // text is empty.
  if (!text.empty() && errorText) std::snprintf(errorText, FTP_ERROR_TEXT_SIZE, "%s", text.c_str());
  return 0;
}

// Every object is tried; the text names the ones that remain.
tSimpleFTPResult RemoveObjects(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText) {
  if (!ValidHolder(holder)) return Report({FTP_BAD_ARGUMENT, "Bad holder"}, errorText);
  // All paths are checked before the first removal, so a bad holder removes nothing.
  for (uint32_t i = 0; i < holder->count; ++i)
    if (!Item(holder, i)->path) return Report({FTP_BAD_ARGUMENT, "Bad holder"}, errorText);
  auto c = Find(handle);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  ftplib::Outcome failed;
  bool lost = false;
  std::string left;
  uint32_t leftCount = 0;
  for (uint32_t i = 0; i < holder->count; ++i) {
    const char *path = Item(holder, i)->path;
    if (!lost) {
      ftplib::Outcome o = c->Remove(path);
      if (o.ok()) continue;
      failed = o;
      // Refused by the server or by us: the next one may still go. Anything
      // else (the connection) fails the rest as well.
      lost = o.code != CURLE_QUOTE_ERROR && o.code != FTP_BAD_ARGUMENT;
    }
    // Once the connection is lost, the remaining paths land here untried. With a, b and c, a
    // refusal of b alone reports just the server's answer; a connection lost at b adds "; not
    // removed: b, c".
    left += (left.empty() ? "" : ", ") + std::string(path);
    ++leftCount;
  }
  if (left.empty()) return 0;
  // The last failure with the server's answer, then every object left.
  std::string text = failed.text + (leftCount > 1 ? "; not removed: " + left : "");
  // Size minus 4 characters plus three dots leaves one byte for the terminator.
  if (text.size() >= FTP_ERROR_TEXT_SIZE) text = text.substr(0, FTP_ERROR_TEXT_SIZE - 4) + "...";
  return Report({failed.code, text}, errorText);
}

// Every local file is checked before the first transfer starts.
tSimpleFTPResult PostObjects(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText) {
  if (!ValidHolder(holder)) return Report({FTP_BAD_ARGUMENT, "Bad holder"}, errorText);
  auto c = Find(handle);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  for (uint32_t i = 0; i < holder->count; ++i) {
    const tSendHolderItem *it = Item(holder, i);
    if (!it->path || !it->fileName) return Report({FTP_BAD_ARGUMENT, "Bad holder"}, errorText);
    ftplib::Outcome o = ftplib::Connection::CheckUpload(it->path, it->fileName);
    if (!o.ok()) return Report(o, errorText);
  }
  // Stops at the first failure; files sent before it stay on the server, and the text covers only
  // the one that failed.
  for (uint32_t i = 0; i < holder->count; ++i) {
    const tSendHolderItem *it = Item(holder, i);
    ftplib::Outcome o = c->Upload(it->path, it->fileName);
    if (!o.ok()) return Report(o, errorText);
  }
  return 0;
}

tSimpleFTPResult ChangeCurrentDir(tSimpleFTPDSC handle, const char *dir, char *errorText) {
  if (!dir) return Report({FTP_BAD_ARGUMENT, "No directory"}, errorText);
  auto c = Find(handle);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  return Report(c->ChangeDir(dir), errorText);
}

void FreeListHolder(tContentHolder *holder) { ftplib::FreeHolder(holder); }

tSimpleFTPResult SetCallLimit(tSimpleFTPDSC handle, int32_t limitMs, char* errorText) {
  // Looked up without beginning a call, so changing the limit does not itself restart the clock.
  auto c = Find(handle, false);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  if (!c->SetCallLimit(limitMs)) return Report({FTP_BAD_ARGUMENT, "Bad call limit"}, errorText);
  return 0;
}

// Returns the names stored by the last successful GetObjectList on this handle, without asking the
// server. They come sorted and without duplicates, as bare names with no other details filled in,
// and include those the listing left out.
tSimpleFTPResult GetListedNames(tSimpleFTPDSC handle, tContentHolder** holder, char* errorText) {
  if (!holder) return Report({FTP_BAD_ARGUMENT, "No holder"}, errorText);
  auto c = Find(handle, false);
  if (!c) return Report({FTP_NO_CONNECTION, "No such connection"}, errorText);
  std::vector<ftplib::ListedObject> names;
  for (const std::string& name : c->ListedNames()) {
    names.emplace_back();
    names.back().name = name;
  }
  *holder = ftplib::MakeHolder("", names);
  if (!*holder) return Report({FTP_BAD_ARGUMENT, "Out of memory"}, errorText);
  return 0;
}

// Takes no handle and not the registry lock, so it gets through while other calls are busy. It
// affects every connection, and later transfers fail too.
void StopTransfers(void) { ftplib::StopAllTransfers(); }

}  // extern "C"
