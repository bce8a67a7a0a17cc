#include "plugins/q584/Uq584voices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/Uftpclientdllwrapper.h"
#include "platform/FileUtils.h"
#include "platform/Strings.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {

bool EndsWithPromptExt(const std::string& name) {
  const std::string ext = TVoiceHolder::PromptExt;
  return name.size() >= ext.size() && SameText(std::string_view(name).substr(name.size() - ext.size()), ext);
}

// A listed object of the board's folder that is a prompt: a file (a folder,
// a link or anything else of that name is not) named as one.
bool IsPromptFile(const TFTPFile* file) {
  return file != nullptr && file->ObjectType == ftpoFile && EndsWithPromptExt(file->Name);
}

// Listed names as a log line shows them, each quoted.
std::string QuotedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "'" : ", '") + ShownControlChars(name) + "'";
  return text;
}

using Clock = std::chrono::steady_clock;

// A listed name the store keeps: a prompt file whose name can go to the
// board in a play request.
bool IsListedPrompt(const TFTPFile* file) { return IsPromptFile(file) && !HasControlChar(file->Name); }

// Moves the file to the target's name, replacing what stands there (a link
// put there is replaced, never written through).
bool MoveIntoPlace(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

// Moves the file to the target's name only where nothing stands there.
bool MoveIntoFreePlace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename so: a second name, then the first goes.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// A name that, given by a listing or found in the folder, holds a number a
// new prompt must not take: the number's digits and the prompts' ending.
int32_t HeldNumberOf(const std::string& name) {
  return EndsWithPromptExt(name) ? TVoiceHolder::VoiceNumberOf(name) : -1;
}

constexpr int32_t kLastVoice = 0xFFFF;

}  // namespace

TVoiceHolder::TVoiceHolder(TAcpHolder* acpHolder, TQ584SoftSwitch* owner, const std::string& folder)
    : acpHolder_(acpHolder), owner_(owner) {
  folder_ = IncludeTrailingPathDelimiter(folder.empty() ? ExecutableDir() + "Voices" : folder);
  if (!DirectoryExists(folder_)) ForceDirectories(ExcludeTrailingPathDelimiter(folder_));
}

TVoiceHolder::~TVoiceHolder() {
  if (upload_ >= 0) {
    CloseUpload();
    DeleteFile(UploadPath());
  }
}

void TVoiceHolder::Log(int32_t level, const std::string& text) const {
  if (owner_ != nullptr) owner_->Log(level, text);
}

void TVoiceHolder::LogCriticalError(const std::string& message, const std::string& method, int32_t point) const {
  if (owner_ != nullptr) owner_->LogCriticalError(message, method, point);
}

// ---------------------------------------------------------------- names

std::string TVoiceHolder::VoiceName(uint16_t voice) { return IntToHex(voice, 4); }

int32_t TVoiceHolder::VoiceNumberOf(const std::string& name) {
  if (name.size() < 4) return -1;
  int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = name[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string TVoiceHolder::GetVoiceFileName(int32_t voice) const {
  const uint16_t number = static_cast<uint16_t>(voice);
  if (HoldMode == vhmExternal) return VoiceFileName(number);
  const std::string name = VoiceName(number);
  for (const auto& line : voices_)
    if (SameText(line.first, name)) return line.second;
  return "";
}

std::string TVoiceHolder::GetVoiceFileList(const std::string& voices) const {
  std::vector<std::string> names;
  for (const std::string& item : CommaTextToList(voices)) {
    int number = 0;
    names.push_back(TryStrToInt(item, number) ? GetVoiceFileName(number) : std::string());
  }
  return ListToCommaText(names);
}

// ---------------------------------------------------------------- listing

void TVoiceHolder::NotifySoftwareRUN() {
  static const char* const Method = "TVoiceHolder::NotifySoftwareRUN";
  if (acpHolder_ != nullptr && acpHolder_->GetCount() > 1)
    LogCriticalError("SCENARIO DOES NOT SUPPORT MORE THEN ONE CONTROLLER", Method, 0);
  if (HoldMode == vhmLocal) {
    Log(2, "LOCAL VOICE PLACER SUCCESSFULLY STARTED");
    return;
  }
  if (HoldMode == vhmExternal) {
    Log(2, "EXTERNAL VOICE PLACER SUCCESSFULLY STARTED");
    return;
  }
  if (HoldMode != vhmFTP) return;
  // Nothing is known of the board until it is listed.
  voices_.clear();
  boardHeld_.clear();
  boardKnown_ = false;

  // Loaded here, not as the process starts, so that a missing library is
  // named in the log and one put in place later is taken at the next start.
  FtpClientLibraryStartup();
  tMELTARAcpCNT* controller = acpHolder_ != nullptr ? acpHolder_->GetController(1) : nullptr;
  const TBXBoardInfo* board = controller != nullptr ? controller->GetBoardInfo(0) : nullptr;
  if (board == nullptr) {
    LogCriticalError("FTP VOICE PLACER: WORKING BOARD NOT FOUND", Method, 1);
    return;
  }
  // Cut uploads another board kept are nothing to this one.
  if (ftp_ == nullptr || ftp_->Host() != board->Host) cutLeft_.clear();
  // A connection that is up is made anew, so it reaches the board as it is now.
  if (ftp_ != nullptr && ftp_->GetConnected()) ftp_.reset();
  if (ftp_ == nullptr) ftp_ = std::make_unique<tFTPClientDLLWrapper>();
  ftp_->SetFTPPort(FtpPort);
  if (ftp_->Proxy() != nullptr) ftp_->Proxy()->mode = ftpcmNone;
  ftp_->SetUser("anonymous");
  ftp_->SetPassword("");
  if (controller->GetBoardInfoCount() > 1)
    LogCriticalError("FTP VOICE PLACER DOES NOT SUPPORT MORE THEN ONE BOARD", Method, 4);
  ftp_->SetHost(board->Host);
  usedRefs_.clear();
  ftp_->SetCallLimit(FtpCallLimitMs);
  const Clock::time_point start = Clock::now();
  ftp_->SetConnected(true);
  if (ftp_->GetConnected()) {
    Log(2, "FTP VOICE PLACER SUCCESSFULLY STARTED ON BOARD '" + ftp_->Host() + "'");
    DoRereadFTP();
  } else {
    FtpGaveUp("CONNECTION", start);
    LogCriticalError("FTP VOICE PLACER FAIL='" + Trim(ftp_->LastError()) + "'", Method, 3);
  }
}

void TVoiceHolder::Reread() {
  if (HoldMode == vhmFTP) {
    // The list goes only for one the board gave: with none, an upload would
    // be numbered over the prompts it still holds.
    DoRereadFTP();
    return;
  }
  voices_.clear();
  if (HoldMode == vhmLocal) DoRereadLocal();
}

std::vector<std::string> TVoiceHolder::PromptFiles() const {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string name = it->path().filename().string();
    if (EndsWithPromptExt(name)) names.push_back(name);
  }
  // The file system's order is no order at all; by name the listing repeats.
  std::sort(names.begin(), names.end());
  return names;
}

void TVoiceHolder::DoRereadLocal() {
  int32_t lowest = -1;
  for (const std::string& name : PromptFiles()) {
    Log(2, "DEBUG: read file " + name);
    const int32_t number = VoiceNumberOf(name);
    if (number >= 0 && (lowest < 0 || number < lowest)) lowest = number;
    Log(2, "DEBUG: base " + std::to_string(lowest));
    voices_.emplace_back(name.substr(0, 4), folder_ + name);
  }
  if (lowest >= 0) baseVoice_ = static_cast<uint16_t>(lowest);
}

void TVoiceHolder::DoRereadFTP() {
  if (ftp_ == nullptr || !ftp_->GetConnected()) return;
  const Clock::time_point start = Clock::now();
  if (!ftp_->List("", true)) {
    FtpGaveUp("LISTING", start);
    LogCriticalError(Trim(ftp_->LastError()), "TVoiceHolder::DoRereadFTP", 0);
    return;
  }
  TakeFtpHeld(ftp_->ListedNames());
  std::vector<std::pair<std::string, std::string>> lines;
  tContentContainer& content = ftp_->Content();
  for (int i = 0; i < content.GetFileCount(); ++i) {
    const TFTPFile* file = content.GetFiles(i);
    if (file == nullptr || file->ObjectType != ftpoFile) continue;
    // Such a name would go to the board in a play request: that file is left out.
    if (HasControlChar(file->Name)) {
      Log(0, "FTP VOICE PLACER: FILE '" + ShownControlChars(file->Name) +
                 "' SKIPPED, ITS NAME HOLDS A CONTROL CHARACTER");
      continue;
    }
    // The board's folder holds its own files too: only files named as
    // prompts are prompts, as in the other placements. What a cut upload
    // left is none.
    if (IsListedPrompt(file) && !cutLeft_.contains(file->Name)) lines.emplace_back(file->Name.substr(0, 4), file->Name);
  }
  TakeFtpList(std::move(lines));
}

void TVoiceHolder::TakeFtpHeld(const std::vector<std::string>& names) {
  boardHeld_.clear();
  for (const std::string& name : names)
    if (const int32_t number = HeldNumberOf(name); number >= 0) boardHeld_.insert(number);
  // A cut upload the board no longer holds is gone.
  std::erase_if(cutLeft_,
                [&](const std::string& cut) { return std::find(names.begin(), names.end(), cut) == names.end(); });
  boardKnown_ = true;
}

void TVoiceHolder::TakeFtpList(std::vector<std::pair<std::string, std::string>> lines) {
  int32_t lowest = -1;
  for (const auto& line : lines) {
    const int32_t number = VoiceNumberOf(line.second);
    if (number >= 0 && (lowest < 0 || number < lowest)) lowest = number;
  }
  voices_ = std::move(lines);
  if (lowest >= 0) baseVoice_ = static_cast<uint16_t>(lowest);
}

bool TVoiceHolder::FtpGaveUp(const std::string& operation, Clock::time_point start) const {
  const int32_t result = ftp_ != nullptr ? ftp_->LastResult() : 0;
  const char* how = result == FTP_STALLED    ? "STALLED"
                    : result == FTP_TOO_LONG ? "TOOK TOO LONG"
                    : result == FTP_STOPPED  ? "STOPPED"
                                             : nullptr;
  if (how == nullptr) return false;
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 100;
  Log(0, "FTP VOICE PLACER: " + operation + " ON BOARD '" + ftp_->Host() + "' " + how + ", WAITED " +
             std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " S='" + Trim(ftp_->LastError()) + "'");
  return true;
}

// ---------------------------------------------------------------- references

int32_t TVoiceHolder::CatchVoicePort(int32_t& port) {
  int32_t ref = -1;
  port = -1;
  if (GetUsedRefCount() < MaxVoiceRefs) {
    for (int32_t candidate = FirstVoiceRef; candidate < FirstVoiceRef + MaxVoiceRefs; ++candidate) {
      if (std::find(usedRefs_.begin(), usedRefs_.end(), candidate) == usedRefs_.end()) {
        ref = candidate;
        break;
      }
    }
    if (ref >= 0) {
      usedRefs_.push_back(ref);
      port = ref + VoicePortOffset;
    }
  }
  Log(3, "CATCH VOICE REF=" + std::to_string(ref) + ", PORT=" + std::to_string(port));
  return ref;
}

bool TVoiceHolder::FreeVoicePort(int32_t ref) {
  const auto it = std::find(usedRefs_.begin(), usedRefs_.end(), ref);
  const bool used = it != usedRefs_.end();
  if (used) usedRefs_.erase(it);
  Log(3, "FREE VOICE REF=" + std::to_string(ref) + ", PORT=" + std::to_string(ref + VoicePortOffset) +
             (used ? " - OK" : " - FAIL"));
  return used;
}

// ---------------------------------------------------------------- upload

void TVoiceHolder::CloseUpload() {
  if (upload_ >= 0) ::close(upload_);
  upload_ = -1;
  uploadSize_ = 0;
}

bool TVoiceHolder::WriteVoiceData(const uint8_t* bytes, int32_t count) {
  if (count < 0 || (count > 0 && bytes == nullptr)) return false;
  if (upload_ < 0) {
    upload_ = OpenOwnFile(UploadPath(), O_WRONLY | O_TRUNC);
    if (upload_ < 0) return false;
    uploadSize_ = 0;
  }
  if (uploadSize_ + count > UploadLimit) {
    Log(0, "#Q584 SYSTEM# Voice upload refused: " + std::to_string(uploadSize_ + count) + " bytes exceed " +
               std::to_string(UploadLimit));
    // A cut prompt must not become a voice: the upload starts again.
    CloseUpload();
    DeleteFile(UploadPath());
    return false;
  }
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(upload_, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<int32_t>(n);
    uploadSize_ += n;
  }
  return true;
}

std::set<int32_t> TVoiceHolder::HeldNumbers() const {
  std::set<int32_t> held;
  for (const auto& line : voices_)
    if (const int32_t number = VoiceNumberOf(line.first); number >= 0) held.insert(number);
  if (HoldMode == vhmFTP) {
    held.insert(boardHeld_.begin(), boardHeld_.end());
    return held;
  }
  // A prompt removed by hand or left by a failed erase leaves a gap in the
  // list: the folder holds the ones after it all the same.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
    if (const int32_t number = HeldNumberOf(it->path().filename().string()); number >= 0) held.insert(number);
  return held;
}

// Departs from the count after the base where that number is held: the
// count does not see a gap, nor what a listing could not read or left out.
std::optional<uint16_t> TVoiceHolder::NextVoice() const {
  const int32_t first = GetVoiceCount() + baseVoice_;
  const std::set<int32_t> held = HeldNumbers();
  int32_t next = first;
  while (next <= kLastVoice && held.contains(next)) ++next;
  if (next <= kLastVoice) return static_cast<uint16_t>(next);
  Log(0, first > kLastVoice ? std::string("#Q584 SYSTEM# Voice upload refused: the next voice number passes FFFF")
                            : "#Q584 SYSTEM# Voice upload refused: no voice number is free from " +
                                  VoiceName(static_cast<uint16_t>(first)) + " up to FFFF");
  return std::nullopt;
}

bool TVoiceHolder::PlaceUpload(const std::string& target) const {
  if (HoldMode == vhmFTP) return MoveIntoPlace(UploadPath(), target);
  if (MoveIntoFreePlace(UploadPath(), target)) return true;
  if (errno == EEXIST)
    Log(0, "#Q584 SYSTEM# Voice upload refused: " + ExtractFileName(target) + " came into the folder meanwhile");
  return false;
}

void TVoiceHolder::RemoveCutUpload(const std::string& name) {
  const int32_t result = ftp_->LastResult();
  // Nothing was sent: the program stops, or the file could not be read.
  if (result == FTP_STOPPED || result == FTP_LOCAL_FILE || result == FTP_BAD_ARGUMENT) return;
  if (ftp_->RemoveFiles({name})) {
    Log(2, "FTP VOICE PLACER: CUT UPLOAD " + name + " REMOVED FROM BOARD '" + ftp_->Host() + "'");
    return;
  }
  // Held, and never counted while the board keeps it.
  cutLeft_.insert(name);
  boardHeld_.insert(VoiceNumberOf(name));
  Log(0, "FTP VOICE PLACER: CUT UPLOAD " + name + " NOT REMOVED FROM BOARD '" + ftp_->Host() + "'='" +
             Trim(ftp_->LastError()) + "'");
}

bool TVoiceHolder::AllocateVoice(uint16_t& voice) {
  static const char* const Method = "TVoiceHolder::AllocateVoice";
  if (upload_ < 0) return false;
  CloseUpload();
  if (HoldMode == vhmFTP && !boardKnown_) {
    // The start's listing failed: the board is listed now, or nothing is
    // numbered at all.
    DoRereadFTP();
    if (!boardKnown_) {
      LogCriticalError(ftp_ == nullptr || !ftp_->GetConnected()
                           ? std::string("FTP VOICE PLACER: UPLOAD REFUSED, NO CONNECTION TO THE BOARD")
                           : std::string("FTP VOICE PLACER: UPLOAD REFUSED, THE BOARD'S PROMPTS ARE NOT KNOWN"),
                       Method, 1);
      DeleteFile(UploadPath());
      return false;
    }
  }
  const std::optional<uint16_t> next = NextVoice();
  if (!next) {
    DeleteFile(UploadPath());
    return false;
  }
  voice = *next;
  const std::string name = VoiceFileName(voice), target = folder_ + name;
  bool result = PlaceUpload(target);
  DeleteFile(UploadPath());  // one that could not be moved
  if (HoldMode == vhmFTP && result) {
    const Clock::time_point start = Clock::now();
    result = ftp_->PostFiles(std::vector<std::string>{target});
    if (result) {
      DeleteFile(target);
      // Counted even where the listing after it fails.
      voices_.emplace_back(name.substr(0, 4), name);
      boardHeld_.insert(voice);
    } else {
      FtpGaveUp("UPLOAD OF " + name, start);
      LogCriticalError(Trim(ftp_->LastError()), Method, 0);
      RemoveCutUpload(name);
    }
  }
  Reread();
  return result;
}

// The board's folder holds its own files beside the prompts: only the files
// named as prompts go. Every prompt is tried, until the board stalls or the
// erase has taken as long as one call of the library may; each one that
// stays is named with the server's answer, and so is everything else left
// there. left: the prompts the store keeps listed that are still there.
TVoiceHolder::TFtpErase TVoiceHolder::EraseFtpPrompts(std::vector<std::pair<std::string, std::string>>& left) {
  static const char* const Method = "TVoiceHolder::EraseVoices";
  if (ftp_ == nullptr || !ftp_->GetConnected()) {
    LogCriticalError("FTP VOICE PLACER: PROMPTS NOT ERASED, NO CONNECTION TO THE BOARD", Method, 0);
    return TFtpErase::NotListed;
  }
  const Clock::time_point start = Clock::now();
  if (!ftp_->List("", true)) {
    FtpGaveUp("LISTING", start);
    LogCriticalError("FTP VOICE PLACER: PROMPTS NOT ERASED, NO LISTING='" + Trim(ftp_->LastError()) + "'", Method, 1);
    return TFtpErase::NotListed;
  }
  // What the board holds after the erase: what it listed, but the removed.
  std::vector<std::string> held = ftp_->ListedNames();
  // Entries the listing could not read may be prompts: the board is not
  // known to be clean (the listing named them).
  TFtpErase result = ftp_->ListSkipped().empty() ? TFtpErase::Erased : TFtpErase::Partial;
  std::vector<const TFTPFile*> prompts;
  std::vector<std::string> others;
  const tContentContainer& content = ftp_->Content();
  for (int i = 0; i < content.GetFileCount(); ++i) {
    const TFTPFile* file = content.GetFiles(i);
    if (file == nullptr) continue;
    if (IsPromptFile(file)) prompts.push_back(file);
    else others.push_back(file->Name);
  }
  size_t untried = 0;
  for (const TFTPFile* file : prompts) {
    const std::string& name = file->Name;
    bool stays = true;
    if (result == TFtpErase::GaveUp) {
      ++untried;
    } else if (!SafeListedName(name)) {
      Log(0, "FTP VOICE PLACER: PROMPT '" + ShownControlChars(name) + "' NOT ERASED, ITS NAME CANNOT BE SENT BACK");
    } else if (Clock::now() - start >= std::chrono::milliseconds(FtpCallLimitMs)) {
      Log(0, "FTP VOICE PLACER: ERASE ON BOARD '" + ftp_->Host() + "' TOOK TOO LONG");
      result = TFtpErase::GaveUp;
      ++untried;
    } else {
      const Clock::time_point call = Clock::now();
      stays = !ftp_->RemoveFiles({name});
      if (stays) {
        Log(0, "FTP VOICE PLACER: PROMPT '" + name + "' NOT ERASED='" + Trim(ftp_->LastError()) + "'");
        // A board that stalls would stall again for each prompt.
        result = FtpGaveUp("ERASE OF " + name, call) ? TFtpErase::GaveUp : TFtpErase::Refused;
      }
    }
    if (!stays) {
      std::erase(held, name);
      continue;
    }
    if (result == TFtpErase::Erased) result = TFtpErase::Partial;
    if (IsListedPrompt(file) && !cutLeft_.contains(name)) left.emplace_back(name.substr(0, 4), name);
  }
  TakeFtpHeld(held);
  if (untried > 0) Log(0, "FTP VOICE PLACER: " + std::to_string(untried) + " PROMPTS NOT TRIED, THE ERASE GAVE UP");
  if (!others.empty()) Log(0, "FTP VOICE PLACER: ERASE LEFT WHAT IS NOT A PROMPT FILE: " + QuotedNames(others));
  return result;
}

bool TVoiceHolder::EraseVoices(uint16_t base) {
  if (HoldMode == vhmFTP) {
    std::vector<std::pair<std::string, std::string>> before = std::move(voices_), left;
    voices_.clear();
    const TFtpErase outcome = EraseFtpPrompts(left);
    switch (outcome) {
      case TFtpErase::Erased:
        baseVoice_ = base;
        return true;
      case TFtpErase::NotListed:
        // Nothing was removed: the list stands as it was.
        voices_ = std::move(before);
        return false;
      case TFtpErase::Partial:
      case TFtpErase::Refused:
      case TFtpErase::GaveUp:
        // What the board still holds counts, so that the next upload takes
        // a number none of them has: after a refusal as the board lists it
        // now; a board that stalls is not asked again.
        TakeFtpList(std::move(left));
        if (outcome == TFtpErase::Refused) DoRereadFTP();
        return false;
    }
  }
  voices_.clear();
  bool result = true;
  for (const std::string& name : PromptFiles()) {
    if (!DeleteFile(folder_ + name)) {
      result = false;
      break;
    }
  }
  if (result) baseVoice_ = base;
  return result;
}
