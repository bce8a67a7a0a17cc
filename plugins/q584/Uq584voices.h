#pragma once
// TVoiceHolder: the Q584 plug-in's store of numbered voice prompts.
//
// A prompt is one file named by its voice number as four upper-case
// hexadecimal digits and ".g711" (voice 161 is "00A1.g711"). The store keeps
// its prompts in one of three placements (the plug-in's VoiceHoldMode):
//   0 local:    files in the folder "Voices" beside the executable; a player
//               termination serves them over its own TCP server;
//   1 FTP:      files on the FTP server of controller 1's first board,
//               anonymous; the board plays them by name;
//   2 external: files put on the board by someone else; played by name.
// An upload is written to "Voices/HH00HH.tmp" and becomes a prompt when it is
// allocated. Every file name the store makes comes from a voice number's four
// hexadecimal digits, never from outside text, so nothing leaves "Voices".
// An upload never replaces a prompt: its number is the count after the base
// or, where that one is held (in "Voices", or on the board as its last
// listing named it), the first one after it that is free; past FFFF there is
// none and the upload is refused.
//
// Voice references (512..1023) are the ids of player terminations; the
// player's stream server listens on reference + 0x7FFF.
//
// Runs on the router thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TAcpHolder;
class TQ584SoftSwitch;
class tFTPClientDLLWrapper;

enum class TVoiceHoldMode : uint8_t {
  vhmLocal = 0,
  vhmFTP = 1,
  vhmExternal = 2,
};
using enum TVoiceHoldMode;

class TVoiceHolder {
 public:
  static constexpr int32_t FirstVoiceRef = 512;
  static constexpr int32_t MaxVoiceRefs = 512;
  static constexpr int32_t VoicePortOffset = 0x7FFF;
  static constexpr uint16_t BoardFtpPort = 21;
  // Largest upload taken: about four hours of G.711 at 8000 bytes a second;
  // a control program that sends more gets a refusal, not a full disk.
  static constexpr int64_t MaxUploadBytes = 128ll * 1024 * 1024;
  static constexpr const char* UploadFileName = "HH00HH.tmp";
  static constexpr const char* PromptExt = ".g711";

  // folder: where the prompt files live; empty gives "Voices" beside the
  // executable. The folder is made (with its parents) when missing.
  TVoiceHolder(TAcpHolder* acpHolder, TQ584SoftSwitch* owner, const std::string& folder = "");
  virtual ~TVoiceHolder();
  TVoiceHolder(const TVoiceHolder&) = delete;
  TVoiceHolder& operator=(const TVoiceHolder&) = delete;

  // Starts the placement when the plug-in enters the main-program state.
  // On the board the list starts empty, and no upload is taken before a
  // listing of the board has worked.
  void NotifySoftwareRUN();
  // Lists the prompts again (placement 2: nothing). On the board a listing
  // that fails leaves the list as it was.
  void Reread();

  int32_t GetVoiceCount() const { return static_cast<int32_t>(voices_.size()); }
  int32_t GetBaseVoice() const { return voices_.empty() ? 0 : baseVoice_; }
  // Placement 2: "HHHH.g711"; else the listed path or remote name, "" when
  // the number is not listed.
  std::string GetVoiceFileName(int32_t voice) const;
  // Comma text of voice numbers -> comma text of their file names.
  std::string GetVoiceFileList(const std::string& voices) const;

  // A free voice reference and its port, or -1 for both.
  int32_t CatchVoicePort(int32_t& port);
  // True when the reference was in use.
  bool FreeVoicePort(int32_t ref);
  int32_t GetUsedRefCount() const { return static_cast<int32_t>(usedRefs_.size()); }
  // The oldest reference in use; -1 when none is.
  int32_t GetFirstUsedRef() const { return usedRefs_.empty() ? -1 : usedRefs_.front(); }
  // Forgets every reference in use (the hardware went away).
  void ClearUsedRefs() { usedRefs_.clear(); }

  bool EraseVoices(uint16_t base);
  // Appends to the upload, which the first call opens anew.
  bool WriteVoiceData(const uint8_t* bytes, int32_t count);
  // Turns the upload into the next prompt; voice is set once it is chosen.
  bool AllocateVoice(uint16_t& voice);

  // "HHHH" of a voice number; "HHHH.g711".
  static std::string VoiceName(uint16_t voice);
  static std::string VoiceFileName(uint16_t voice) { return VoiceName(voice) + PromptExt; }
  // The number of a listed name: its first four characters as hexadecimal,
  // -1 when they are not four hexadecimal digits.
  static int32_t VoiceNumberOf(const std::string& name);

  const std::string& Folder() const { return folder_; }  // with the trailing '/'
  bool UploadOpen() const { return upload_ >= 0; }
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return voices_; }
  const tFTPClientDLLWrapper* FtpConnection() const { return ftp_.get(); }

  std::string ServerIP;       // where the boards reach the players' servers
  TVoiceHoldMode HoldMode = vhmLocal;
  // The board's FTP port; only tests reach a server elsewhere.
  uint16_t FtpPort = BoardFtpPort;
  // Bytes one upload may hold.
  int64_t UploadLimit = MaxUploadBytes;
  // The longest one call to the board may take, and the erase as a whole.
  int32_t FtpCallLimitMs = DefaultFtpCallLimitMs;
  static constexpr int32_t DefaultFtpCallLimitMs = 300000;

 private:
  void DoRereadLocal();
  void DoRereadFTP();
  // The number of the next upload: the first from the count after the base
  // up that no prompt holds; none (logged) past FFFF.
  std::optional<uint16_t> NextVoice() const;
  // The numbers a new prompt must not take: those listed, and in placements
  // 0 and 2 every name in the folder that is one, on the board every name
  // its last listing gave.
  std::set<int32_t> HeldNumbers() const;
  // The board's prompts as listed; the lowest number becomes the base.
  void TakeFtpList(std::vector<std::pair<std::string, std::string>> lines);
  // What the last listing of the board named, as numbers a prompt must not take.
  void TakeFtpHeld(const std::vector<std::string>& names);
  // Moves the upload to the prompt's place: on the board a copy to send that
  // replaces one left before; in the folder never over what stands there.
  bool PlaceUpload(const std::string& target) const;
  // After an upload the board did not take whole: its name is removed from
  // the board, so that no part of it is counted or played.
  void RemoveCutUpload(const std::string& name);
  // After a failed FTP call begun at start: a stall, an overrun or the stop
  // is named with the operation, the board and the time waited (true).
  bool FtpGaveUp(const std::string& operation, std::chrono::steady_clock::time_point start) const;
  // Partial: only entries the listing could not read or whose names cannot
  // be sent back stayed; Refused: the board refused a removal; GaveUp: it
  // stalled, or the removals took too long.
  enum class TFtpErase { Erased, NotListed, Partial, Refused, GaveUp };
  TFtpErase EraseFtpPrompts(std::vector<std::pair<std::string, std::string>>& left);
  void Log(int32_t level, const std::string& text) const;
  void LogCriticalError(const std::string& message, const std::string& method, int32_t point) const;
  std::string UploadPath() const { return folder_ + UploadFileName; }
  void CloseUpload();
  // The regular files of the folder that end in ".g711", by name.
  std::vector<std::string> PromptFiles() const;

  // name (four characters) and value (local path or remote name), in order.
  std::vector<std::pair<std::string, std::string>> voices_;
  TAcpHolder* acpHolder_;
  std::vector<int32_t> usedRefs_;
  TQ584SoftSwitch* owner_;
  uint16_t baseVoice_ = 0;
  // On the board: the numbers its last listing named (and uploads since),
  // whether a listing has worked since the start, and the names of cut
  // uploads it would not remove, which are not counted.
  std::set<int32_t> boardHeld_;
  bool boardKnown_ = false;
  std::set<std::string> cutLeft_;
  int upload_ = -1;
  int64_t uploadSize_ = 0;
  std::string folder_;
  std::unique_ptr<tFTPClientDLLWrapper> ftp_;
};
