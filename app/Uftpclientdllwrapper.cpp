/*
 * Loads an FTP client library at run time and drives server connections through its C entry
 * points, one per wrapper object. FtpClientLibraryStartup has to succeed first; list, post, remove
 * and change-directory calls then check the library, the stop flag and their own connection before
 * they reach an entry. Lists of paths go out in heap blocks built here, while listings come back
 * in library blocks that are copied into a tContentContainer and then handed back. The wrappers
 * share one library state and one error buffer, which is cleared before a call and has to be read
 * before the next.
 */
#include "app/Uftpclientdllwrapper.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/Icommontransport.h"
#include "app/Ulog.h"
#include "platform/DynLib.h"
#include "platform/Strings.h"

namespace {

const char* const kNoLibrary = "Client FTP Library not found";
const char* const kNotConnected = "Client FTP connection are not installed";
const char* const kStopped = "Client FTP stopped: the program stops";

// The entry pointers may be called only while loaded is true, which startup sets after the
// library's own initialisation has returned 0. The optional ones stay null when the library does
// not export them, so each use tests for null first.
struct FtpLibrary {
  TDynamicLibrary lib;
  bool loaded = false;
  TInitializeLibraryProc Init_ftpProc = nullptr;
  TFinalizeLibraryProc Fin_ftpProc = nullptr;
  TCreateConnectionProc Create_ftpProc = nullptr;
  TDestroyConnectionProc Delete_ftpProc = nullptr;
  TGetObjectListProc List_ftpProc = nullptr;
  TRemoveObjectsProc DelFile_ftpProc = nullptr;
  TPostObjectsProc PostFile_ftpProc = nullptr;
  TChangeCurrentDirProc Cd_ftpProc = nullptr;
  TFreeListHolderProc DelHolderProc = nullptr;
  // Optional; read by the thread that stops the program.
  std::atomic<TStopTransfersProc> Stop_ftpProc{nullptr};
  // Optional.
  TSetCallLimitProc Limit_ftpProc = nullptr;
  TGetListedNamesProc Names_ftpProc = nullptr;
  // Set once and never cleared here, so a stop lasts for the rest of the process.
  std::atomic<bool> stopRequested{false};
};

FtpLibrary& Lib() {
  static FtpLibrary* l = new FtpLibrary;  // outlives every wrapper
  return *l;
}

char ErrorDSC[FTP_ERROR_TEXT_SIZE];

// Without this a text from an earlier call would survive into the next one. List depends on it:
// there, text left after a successful call means skipped lines.
void ClearErrorDSC() { std::memset(ErrorDSC, 0, sizeof ErrorDSC); }

// The library writes at most 100 characters; read no further than the buffer.
std::string ErrorText() { return std::string(ErrorDSC, strnlen(ErrorDSC, sizeof ErrorDSC - 1)); }

// The volatile pointer keeps the compiler from dropping the writes as dead stores just before the
// string is emptied.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The extra zeroed byte from calloc is the terminator. The copy is released with std::free, and
// the result is null when memory runs out.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::calloc(s.size() + 1, 1));
  if (p) std::memcpy(p, s.data(), s.size());
  return p;
}

std::string Text(const char* p) { return p ? std::string(p) : std::string(); }

double Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Days since 1899-12-30 of the local date, plus the time of day.
  int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // Years are counted from March, so a leap day falls at the end of a year. For 1970-01-01 this
  // gives y = 1969, era 4, yoe 369 and doy 306, a total of 719468 days; subtracting 719468 and
  // adding 25569 leaves 25569, the number of days from 1899-12-30 to that date.
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25569;
  return static_cast<double>(days) + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
}

// Loaded as the voice store starts, once the router's library report is set
// (a unit initialiser would run before it and say nothing); finalised and
// unloaded at exit.
struct FtpLibraryUnit {
  ~FtpLibraryUnit() { FtpClientLibraryShutdown(); }
} ftpLibraryUnit;

}  // namespace

// A separator would let the name point outside the listed directory, and a control character such
// as a line break could end the FTP command early. The names "." and ".." stand for directories
// and not for entries in them.
bool SafeListedName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && !HasControlChar(n) && n.find_first_of("/\\") == std::string::npos;
}

bool FtpClientLibraryLoaded() { return Lib().loaded; }

// Does nothing once loaded. After a failed load or initialisation the loaded flag stays false, so
// a later call tries again from the start.
bool FtpClientLibraryStartup() {
  FtpLibrary& l = Lib();
  if (l.loaded) return true;
  if (!LoadRuntimeLibrary(l.lib, FtpClientDllName,
                          {"InitializeLibrary", "FinalizeLibrary", "CreateConnection", "DestroyConnection",
                           "GetObjectList", "RemoveObjects", "PostObjects", "ChangeCurrentDir", "FreeListHolder"}))
    return false;
  l.Init_ftpProc = l.lib.EntryAs<TInitializeLibraryProc>("InitializeLibrary");
  l.Fin_ftpProc = l.lib.EntryAs<TFinalizeLibraryProc>("FinalizeLibrary");
  l.Create_ftpProc = l.lib.EntryAs<TCreateConnectionProc>("CreateConnection");
  l.Delete_ftpProc = l.lib.EntryAs<TDestroyConnectionProc>("DestroyConnection");
  l.List_ftpProc = l.lib.EntryAs<TGetObjectListProc>("GetObjectList");
  l.DelFile_ftpProc = l.lib.EntryAs<TRemoveObjectsProc>("RemoveObjects");
  l.PostFile_ftpProc = l.lib.EntryAs<TPostObjectsProc>("PostObjects");
  l.Cd_ftpProc = l.lib.EntryAs<TChangeCurrentDirProc>("ChangeCurrentDir");
  l.DelHolderProc = l.lib.EntryAs<TFreeListHolderProc>("FreeListHolder");
  // The library is unloaded again when its initialisation fails, and the finaliser is not called,
  // since shutdown returns early while loaded is false.
  if (l.Init_ftpProc() != 0) {
    l.lib.Unload();
    return false;
  }
  l.loaded = true;
  l.Limit_ftpProc = l.lib.EntryAs<TSetCallLimitProc>("SetCallLimit");
  l.Names_ftpProc = l.lib.EntryAs<TGetListedNamesProc>("GetListedNames");
  l.Stop_ftpProc = l.lib.EntryAs<TStopTransfersProc>("StopTransfers");
  // A stop that came while the library loaded reaches it too.
  if (l.stopRequested && l.Stop_ftpProc.load() != nullptr) l.Stop_ftpProc.load()();
  return true;
}

void FtpClientStopTransfers() {
  FtpLibrary& l = Lib();
  // The flag is set before the pointer is read, while startup stores the pointer before it reads
  // the flag. Whichever thread comes second therefore sees the other's write, and a stop that
  // races with loading still reaches the library. Swapping either pair would open a gap.
  l.stopRequested = true;
  if (TStopTransfersProc stop = l.Stop_ftpProc.load()) stop();
}

void FtpClientLibraryShutdown() {
  FtpLibrary& l = Lib();
  if (!l.loaded) return;
  // Cleared before the library is finalised, so that a later FtpClientStopTransfers finds null and
  // does not call into unloaded code.
  l.Stop_ftpProc = nullptr;
  l.Limit_ftpProc = nullptr;
  l.Names_ftpProc = nullptr;
  l.Fin_ftpProc();
  l.lib.Unload();
  l.loaded = false;
}

// A path that ends in a separator gives an empty name: "dir/" yields "", and "C:\dir\a.txt" yields
// "a.txt".
std::string FtpFileNamePart(const std::string& Path) {
  size_t cut = Path.find_last_of("/\\:");
  return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

// A quote opens a quoted item only when nothing but blanks precedes it; elsewhere in an unquoted
// item it is an ordinary character. Inside quotes a doubled quote stands for one. For example, the
// text a b, "c,d" gives the two items a b and c,d.
std::vector<std::string> SplitPathList(const std::string& Text) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false, wasQuoted = false, any = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (quoted) {
      if (c == '"' && i + 1 < Text.size() && Text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"' && Trim(cur).empty()) {
      cur.clear();
      quoted = wasQuoted = true;
    } else if (c == ',') {
      items.push_back(wasQuoted ? cur : Trim(cur));
      cur.clear();
      wasQuoted = false;
      // Records that a comma was seen, so that the item after the last one counts even when empty:
      // "a," gives "a" and "", while an empty text gives no items.
      any = true;
    } else if (!wasQuoted) {
      // Once a quoted item has closed, text up to the next comma is dropped.
      cur += c;
    }
  }
  std::string last = wasQuoted ? cur : Trim(cur);
  if (any || !last.empty() || wasQuoted) items.push_back(last);
  return items;
}

// tContentContainer

void tContentContainer::Clear() {
  names_.clear();
  files_.clear();
}

// The container keeps ownership; the pointer is valid until the next Clear or AssignData. An index
// outside the list gives null.
TFTPFile* tContentContainer::GetFiles(int Index) const {
  if (Index < 0 || Index >= GetFileCount()) return nullptr;
  return files_[static_cast<size_t>(Index)].get();
}

// Copies every text out of the holder, so the caller can free it straight afterwards. A null
// holder leaves the container empty. The items are reached by byte offsets: the first at
// firstOffset, each next one itemSize bytes further on.
void tContentContainer::AssignData(const tContentHolder* Holder) {
  Clear();
  directory_.clear();
  if (!Holder) return;
  directory_ = Text(Holder->directory);
  const char* p = reinterpret_cast<const char*>(Holder) + Holder->firstOffset;
  for (uint32_t i = 0; i < Holder->count; ++i) {
    const auto* item = reinterpret_cast<const tContentData*>(p);
    auto f = std::make_unique<TFTPFile>();
    f->Name = Text(item->name);
    if (const tContentDetails* d = item->details) {
      f->Size = d->size;
      f->DetailValue = d->links;
      f->Owner = Text(d->owner);
      f->Permissions = Text(d->permissions);
      f->LinkTarget = Text(d->linkTarget);
      f->DateText = Text(d->dateText);
      f->Group = Text(d->group);
      f->Line = Text(d->line);
      f->DateTime = d->dateTime;
      f->ObjectType = d->type;
    } else {
      // An item without details is taken as a plain file stamped with the current local time; its
      // size stays 0 and its other texts stay empty.
      f->ObjectType = ftpoFile;
      f->DateTime = Now();
    }
    // Names and files are filled in step, so one index fits both lists. The name is copied before
    // f is moved away.
    names_.push_back(f->Name);
    files_.push_back(std::move(f));
    if (i + 1 == Holder->count) break;  // never step past the last item
    // An item size smaller than an item would read the same bytes again.
    if (item->itemSize < sizeof(tContentData)) break;
    p += item->itemSize;
  }
}

// tFTPClientDLLWrapper

tFTPClientDLLWrapper::tFTPClientDLLWrapper()
    : content_(std::make_unique<tContentContainer>()),
      proxy_(static_cast<tFTPProxyRecord*>(std::calloc(1, sizeof(tFTPProxyRecord)))) {}

tFTPClientDLLWrapper::~tFTPClientDLLWrapper() {
  // At exit the library may already have been shut down, and then its entry must not be called.
  // The state behind Lib() is never freed, so the flag can still be read here.
  if (connected_ && Lib().loaded) Lib().Delete_ftpProc(handle_, 0);
  content_.reset();
  ClearProxyParams();
  std::free(proxy_);
  Wipe(password_);
}

void tFTPClientDLLWrapper::SetHost(const std::string& Host) {
  if (!connected_) host_ = Host;
}

void tFTPClientDLLWrapper::SetUser(const std::string& User) {
  if (!connected_) user_ = User;
}

void tFTPClientDLLWrapper::SetPassword(const std::string& Password) {
  if (connected_) return;
  // The old bytes are overwritten first, because an assignment that needs more room would release
  // the old buffer with the password still in it.
  Wipe(password_);
  password_ = Password;
}

void tFTPClientDLLWrapper::SetFTPPort(uint16_t Port) {
  if (!connected_) port_ = Port;
}

// The texts are released with std::free, so whatever is put into the record through Proxy() has to
// come from malloc or its relatives. Setting them to null lets this run again, as it does in the
// destructor.
void tFTPClientDLLWrapper::ClearProxyParams() {
  if (!proxy_) return;
  std::free(proxy_->text1);
  std::free(proxy_->text2);
  std::free(proxy_->text3);
  proxy_->text1 = proxy_->text2 = proxy_->text3 = nullptr;
}

bool tFTPClientDLLWrapper::LibraryCheck(bool starting) {
  if (!Lib().loaded) {
    lastError_ = kNoLibrary;
    lastResult_ = 0;
    return false;
  }
  // Nothing starts once the program stops, even with a library that cannot
  // be asked to end its transfers.
  if (!starting || !Lib().stopRequested) return true;
  lastError_ = kStopped;
  lastResult_ = FTP_STOPPED;
  return false;
}

bool tFTPClientDLLWrapper::ConnectionCheck() {
  if (connected_) return true;
  lastError_ = kNotConnected;
  lastResult_ = 0;
  return false;
}

// Has to run before any other library call, since it reads the shared error buffer that the next
// call clears.
void tFTPClientDLLWrapper::Failed(int32_t result) {
  lastError_ = ErrorText();
  lastResult_ = result;
}

void tFTPClientDLLWrapper::SetConnected(bool Value) {
  if (Value == connected_) return;
  // Passing Value means that only connecting is refused after a stop; a disconnect still goes
  // through and releases the handle.
  if (!LibraryCheck(Value)) return;
  FtpLibrary& l = Lib();
  if (Value) {
    if (handle_ != 0) l.Delete_ftpProc(handle_, 0);
    ClearErrorDSC();
    int32_t r = l.Create_ftpProc(&handle_, host_.c_str(), port_, user_.c_str(), password_.c_str(), proxy_, 5000,
                                 ErrorDSC);
    if (r == 0) {
      // Set before ApplyCallLimit, which returns at once for a wrapper that is not connected.
      connected_ = true;
      ApplyCallLimit();
    } else {
      handle_ = 0;
      Failed(r);
    }
  } else {
    if (handle_ != 0) l.Delete_ftpProc(handle_, 0);
    handle_ = 0;
    connected_ = false;
  }
}

// The value is kept when there is no connection yet, and SetConnected applies it after connecting.
// Negative values become 0.
void tFTPClientDLLWrapper::SetCallLimit(int32_t Ms) {
  callLimitMs_ = Ms > 0 ? Ms : 0;
  ApplyCallLimit();
}

void tFTPClientDLLWrapper::ApplyCallLimit() {
  FtpLibrary& l = Lib();
  if (!connected_ || callLimitMs_ <= 0 || !l.loaded) return;
  if (l.Limit_ftpProc == nullptr) {
    ModuleLog("FTP call limit not set: the library takes none, its own bound applies");
    return;
  }
  ClearErrorDSC();
  // A refused limit is only logged; the connection stays up and lastError_ is left alone.
  if (l.Limit_ftpProc(handle_, callLimitMs_, ErrorDSC) != 0) ModuleLog("FTP call limit not set: " + ErrorText());
}

void tFTPClientDLLWrapper::ReadListedNames() {
  FtpLibrary& l = Lib();
  // Starts from the entries of the listing, so these remain as the answer when the library has no
  // such entry or the call fails. Names that the library then adds can repeat them.
  listedNames_ = content_->Names();
  if (l.Names_ftpProc == nullptr) return;
  ClearErrorDSC();
  tContentHolder* holder = nullptr;
  if (l.Names_ftpProc(handle_, &holder, ErrorDSC) != 0 || holder == nullptr) return;
  tContentContainer names;
  names.AssignData(holder);
  l.DelHolderProc(holder);
  // The standing entries are among them; so are the ones left out.
  listedNames_.insert(listedNames_.end(), names.Names().begin(), names.Names().end());
}

bool tFTPClientDLLWrapper::List(const std::string& Dir, bool Flag) {
  if (!LibraryCheck() || !ConnectionCheck()) return false;
  FtpLibrary& l = Lib();
  ClearErrorDSC();
  tContentHolder* holder = nullptr;
  int32_t r = l.List_ftpProc(handle_, Dir.c_str(), Flag ? 1 : 0, &holder, ErrorDSC);
  // On failure the content, the skipped text and the listed names keep the values of the last
  // successful listing.
  if (r != 0) {
    Failed(r);
    return false;
  }
  content_->AssignData(holder);
  if (holder) l.DelHolderProc(holder);
  // Lines the library could not read cost only their own entries; they are named.
  listSkipped_ = ShownControlChars(ErrorText());
  ReadListedNames();
  if (!listSkipped_.empty()) ModuleLog("FTP " + listSkipped_);
  return true;
}

// The header and the items form one block, with item i at sizeof(tSendHolderHeader) + i *
// sizeof(tSendHolderItem). The two strings of each item are separate allocations that totalSize
// does not count. The caller releases it all with FreeSendHolder.
tSendHolder* tFTPClientDLLWrapper::GetSimpleSendHolder(const std::vector<std::string>& List) {
  size_t n = List.size();
  size_t total = sizeof(tSendHolderHeader) + n * sizeof(tSendHolderItem);
  auto* h = static_cast<tSendHolderHeader*>(std::calloc(1, total));
  if (!h) return nullptr;
  h->totalSize = static_cast<uint32_t>(total);
  h->firstOffset = sizeof(tSendHolderHeader);
  h->count = static_cast<uint32_t>(n);
  auto* items = reinterpret_cast<tSendHolderItem*>(reinterpret_cast<char*>(h) + sizeof(tSendHolderHeader));
  for (size_t i = 0; i < n; ++i) {
    items[i].itemSize = sizeof(tSendHolderItem);
    items[i].path = Dup(List[i]);
    items[i].fileName = Dup(FtpFileNamePart(List[i]));
  }
  return h;
}

void tFTPClientDLLWrapper::FreeSendHolder(tSendHolder* Holder) {
  if (!Holder) return;
  auto* items = reinterpret_cast<tSendHolderItem*>(reinterpret_cast<char*>(Holder) + Holder->firstOffset);
  // The strings go first, because the pointers to them lie inside the block freed last.
  for (uint32_t i = 0; i < Holder->count; ++i) {
    std::free(items[i].path);
    std::free(items[i].fileName);
  }
  std::free(Holder);
}

// Posting and removing take the same holder and differ only in the entry called. The holder is
// freed here whether the call succeeds or not.
bool tFTPClientDLLWrapper::SendList(const std::vector<std::string>& List, bool post) {
  if (!LibraryCheck() || !ConnectionCheck()) return false;
  FtpLibrary& l = Lib();
  tSendHolder* holder = GetSimpleSendHolder(List);
  if (!holder) {
    lastError_ = "Out of memory";
    return false;
  }
  ClearErrorDSC();
  int32_t r = post ? l.PostFile_ftpProc(handle_, holder, ErrorDSC) : l.DelFile_ftpProc(handle_, holder, ErrorDSC);
  if (r != 0) Failed(r);
  FreeSendHolder(holder);
  return r == 0;
}

bool tFTPClientDLLWrapper::PostFiles(const std::vector<std::string>& Files) { return SendList(Files, true); }

bool tFTPClientDLLWrapper::PostFiles(const std::string& Files) { return PostFiles(SplitPathList(Files)); }

bool tFTPClientDLLWrapper::RemoveFiles(const std::vector<std::string>& Names) { return SendList(Names, false); }

// Returns true only when the removal succeeded and nothing was skipped or refused. With "a.txt",
// ".." and "b/c" listed, "a.txt" is sent for removal, ".." is passed over silently and "b/c" is
// refused, so the result is false even if "a.txt" went.
bool tFTPClientDLLWrapper::RemoveAll() {
  if (!LibraryCheck()) return false;
  if (!List("", true)) return false;
  // An entry of the listing that could not be read stays where it is.
  std::string left = listSkipped_;
  std::vector<std::string> names;
  std::string refused;
  for (const std::string& n : content_->Names()) {
    if (SafeListedName(n)) {
      names.push_back(n);
    } else if (n != "." && n != "..") {
      refused += (refused.empty() ? "" : ", ") + ShownControlChars(n);
    }
  }
  // A refused name keeps none of the others from going.
  const bool removed = names.empty() || RemoveFiles(names);
  if (!refused.empty()) {
    const std::string text = "Refused listed names that are unsafe to send back: " + refused;
    ModuleLog("FTP RemoveAll: " + text);
    left += (left.empty() ? "" : "; ") + text;
  }
  if (left.empty()) return removed;
  // When the removal itself failed, lastError_ already holds the library's text, so the leftovers
  // are appended to it rather than replacing it.
  lastError_ = removed ? left : lastError_ + "; " + left;
  return false;
}

// Leaves the stored listing alone: Content() still describes the directory listed before, until
// the next List.
bool tFTPClientDLLWrapper::ChangeDir(const std::string& Dir) {
  if (!LibraryCheck() || !ConnectionCheck()) return false;
  ClearErrorDSC();
  int32_t r = Lib().Cd_ftpProc(handle_, Dir.c_str(), ErrorDSC);
  if (r != 0) Failed(r);
  return r == 0;
}
