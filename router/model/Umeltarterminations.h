#pragma once
// The termination model: one object per channel endpoint on a controller,
// holding what the controller last reported and what a plug-in wants to send
// next. A termination never talks to a controller or to the plug-in: its
// commands go out through the unit's request sender, the changes a plug-in
// must hear about through the unit's event notifier. Router thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "router/model/Uroutingrecords.h"

class TCustomMeltarTermination;

// Code a request operation hands to the request sender.
enum TTermRequestCode : uint8_t {
  trcCreate = 0,
  trcRelease = 1,
  trcQuery = 2,
  trcCode3 = 3,
  trcCode4 = 4,
  trcCode5 = 5,
  trcActivate = 6,
  trcCode7 = 7,
  trcCode8 = 8,
  trcUser2User = 9,
  trcModify = 10,
  trcBlock = 11,
  trcUnblock = 12,
};

// Code of an event raised through the event notifier.
enum TTermEventCode : uint8_t {
  tecCreateReply = 0,
  tecReleaseReply = 1,
  tecQueryReply = 2,
  tecCode3Reply = 3,
  tecCode4Reply = 4,
  tecCode5Reply = 5,
  tecActivateReply = 6,
  tecCode7Reply = 7,
  tecCode8Reply = 8,
  tecProceeding = 9,
  tecInitializing = 10,
  tecInfo = 11,
  tecAbort = 12,
  tecUser2User = 13,  // the reply and the signal
  tecModifyReply = 14,
  tecBlockReply = 15,
  tecUnblockReply = 16,
};

// The request sender: (termination, request code, out sent). It sets sent
// only when the command went out. The router thread installs it while it
// runs; empty, every request reports not sent.
using TTermRequestProc = std::function<void(TCustomMeltarTermination* term, TTermRequestCode code, bool& sent)>;
// The event notifier: (termination, event code, flag). The termination
// manager installs it; empty, events are dropped while the fields are still
// updated.
using TTermEventProc = std::function<void(TCustomMeltarTermination* term, TTermEventCode code, bool flag)>;

extern TTermRequestProc TermRequestSender;
extern TTermEventProc TermEventNotifier;

// Serial counter: 0 at start. Serials run 0 .. 0x7FFFFFE, then start again at
// 0; 0x7FFFFFF is never handed out.
constexpr int32_t TermSerialLimit = 0x7FFFFFF;
extern int32_t TermSerialCounter;
int32_t NextTermSerial();

// A converted abort signal.
struct tTermAbortInfo {
  uint8_t Normal = 0;  // 1 when the abort was normal
  uint8_t Error = 0;   // TermError of an abort that was not normal
  int32_t Cause = 0;   // TermReleaseCause of a normal abort
};

// Variants of an activate request (ActivateVariant). A modem's activation
// carries its user parameters whatever the variant; for the other kinds any
// value but proceeding and alerting sends the empty activation.
enum class TActivateVariant : uint8_t {
  activateEmpty = 0,
  activateProceeding = 1,
  activateAlerting = 2,
  activateAnswer = 3,  // the empty activation, with which the Q584 plug-in answers
};
using enum TActivateVariant;

// Variants of a modify request (ModifyVariant); 0 while none is being sent,
// and a variant not named here sends nothing.
enum class TModifyVariant : uint8_t {
  modifyNone = 0,
  modifyCapabilities = 1,  // the stored RTP capability set
  modifyTone = 3,          // ToneDigits as a DTMF tone
  modifyRequestMode = 4,   // the request mode of RequestMode
  modifyRequestModeAck = 5,  // the acknowledgement of RequestMode
};
using enum TModifyVariant;

// A modem's fax direction: any value above receive transmits, none or below
// sends no fax.
enum class TFaxDirection : int8_t {
  faxNone = 0,
  faxReceive = 1,
  faxTransmit = 2,
};
using enum TFaxDirection;

class TCustomMeltarTermination {
 public:
  TCustomMeltarTermination(int32_t id, int32_t controller, TRefKind refKind);
  TCustomMeltarTermination(const TCustomMeltarTermination&) = delete;
  TCustomMeltarTermination& operator=(const TCustomMeltarTermination&) = delete;

  // Copies a state report into the fields.
  virtual void ApplyParams(const tTermStateInfo& info);
  // On failure keeps the TermError in LastError; success changes nothing.
  virtual void ApplyResult(const tTermReplyResult& result);

  // Requests: sent ends true only when the command went out.
  virtual void RequestCreate(bool& sent);
  // Keeps sent in ReleaseSent when a sender is installed.
  virtual void RequestRelease(bool& sent);
  virtual void RequestBlock(bool& sent);
  virtual void RequestUnblock(bool& sent);
  virtual void RequestQuery(bool& sent);
  virtual void RequestCode3(bool& sent);
  virtual void RequestCode4(bool& sent);
  virtual void RequestCode5(bool& sent);
  // Keeps the variant in ActivateVariant, with or without a sender.
  virtual void RequestActivate(TActivateVariant variant, bool& sent);
  virtual void RequestCode7(bool& sent);
  virtual void RequestCode8(bool& sent);
  // The builder sends User2UserText.
  virtual void RequestUser2User(bool& sent);
  // ModifyVariant holds the variant during the sender's call only.
  virtual void RequestModify(TModifyVariant variant, bool& sent);

  // Replies: ApplyResult, then the reply's event with its success.
  virtual void OnCreateReply(const tTermReplyResult& result);
  virtual void OnReleaseReply(const tTermReplyResult& result);
  virtual void OnQueryReply(const tTermReplyResult& result);
  virtual void OnCode3Reply(const tTermReplyResult& result);
  virtual void OnCode4Reply(const tTermReplyResult& result);
  virtual void OnCode5Reply(const tTermReplyResult& result);
  virtual void OnActivateReply(const tTermReplyResult& result);
  virtual void OnCode7Reply(const tTermReplyResult& result);
  virtual void OnCode8Reply(const tTermReplyResult& result);
  virtual void OnUser2UserReply(const tTermReplyResult& result);
  virtual void OnModifyReply(const tTermReplyResult& result);
  virtual void OnBlockReply(const tTermReplyResult& result);
  virtual void OnUnblockReply(const tTermReplyResult& result);

  // Signals.
  virtual void OnProceeding(const tTermProceedingParams& params);
  virtual void OnInitializing(const tTermStateInfo& info);
  virtual void OnInfo(const tTermStateInfo& info);
  virtual void OnAbort(const tTermAbortInfo& info);
  virtual void OnUser2User(const std::string& text);

  // A termination leaves neither its holder nor a context by itself.
  virtual ~TCustomMeltarTermination();

  TTermState State = termStateInactive;
  int32_t Id;
  int32_t Controller;
  int32_t ContextRef = 0;
  uint8_t DtmfDetect = 0;
  TRefKind RefKind;
  uint8_t LastError = 5;  // timeout until a reply fails
  TMediaStream MediaStream = streamNeither;
  TTermKind Kind = termKindSignalling;  // the class's ClassKind until a report names another
  uint8_t AbortError = 0;
  int32_t ReleaseCause = 0;
  int32_t BlockParam = 0;
  std::string User2UserText;
  TActivateVariant ActivateVariant = activateEmpty;
  uint8_t AllowedStreams[4] = {0, 0, 0, 0};
  int32_t PluginTag = 0;
  TProceedingKind ProceedingKind = procDtmfDigit;  // until the first proceeding signal
  TMediaStream Stream = streamNeither;
  TModifyVariant ModifyVariant = modifyNone;
  std::string ToneDigits;
  int32_t Serial;
  uint8_t ReleaseSent = 0;
  tRequestModeInfo RequestMode;
  uint8_t EchoCancel = 0;
  int32_t ToneDuration = 0;
  int32_t TonePause = 0;
  uint8_t CurrentPayload = 255;
  uint8_t PreviousPayload = 255;
  uint8_t RtpCapsPresent = 0;

 protected:
  void Request(TTermRequestCode code, bool& sent);
  void Notify(TTermEventCode code, bool flag);
  void Reply(const tTermReplyResult& result, TTermEventCode code);

  // Tells whether the termination still exists while it raises several
  // events in a row: the handler of any of them may delete it.
  class tLifeWatch {
   public:
    explicit tLifeWatch(TCustomMeltarTermination& term);
    ~tLifeWatch() {
      if (!gone_)
        term_.lifeWatch_ = outer_;
      else if (outer_ != nullptr)
        *outer_ = true;
    }
    tLifeWatch(const tLifeWatch&) = delete;
    tLifeWatch& operator=(const tLifeWatch&) = delete;
    bool Gone() const { return gone_; }

   private:
    TCustomMeltarTermination& term_;
    bool* outer_;
    bool gone_ = false;
  };

 private:
  bool* lifeWatch_ = nullptr;  // set by the innermost tLifeWatch
};

// A line, trunk or IP call.
class TSignallingMeltarTermination : public TCustomMeltarTermination {
 public:
  // The Kind it is made with: a command of that kind is built from this
  // class alone.
  static constexpr TTermKind ClassKind = termKindSignalling;

  TSignallingMeltarTermination(int32_t id, int32_t controller, TRefKind refKind);

  // Base, then the signalling parameters of the report.
  void ApplyParams(const tTermStateInfo& info) override;
  // Splits DTMF digit texts into one event per digit; fax tones and numbers.
  void OnProceeding(const tTermProceedingParams& params) override;

  void SetRtpCapabilities(uint8_t present, const std::array<int32_t, 6>& payloads, uint8_t capsByte,
                          const std::string& address, int32_t port);
  // The stored set; the result is RtpCapsPresent.
  uint8_t GetRtpCapabilities(tHostAddress& address, std::array<int32_t, 6>& payloads, uint8_t& capsByte) const;

  // Event code of a DTMF character (1-9, 0, *, #, F); 0 for any other.
  static uint8_t DigitCodeOf(char c);

  int32_t Group = 0;
  std::string CallerNumber;
  std::string CalledNumber;
  int32_t CalledCategory = -1;
  int32_t CallerCategory = -1;
  tNumberTypeInfo CallerType;
  tNumberTypeInfo CalledType;
  uint8_t TxMedium = 0;
  uint8_t ExtendedPresent = 0;
  TExtendedKind ExtendedKind = extNone;
  std::string NumberText;
  uint8_t DigitCode = 0;
  std::string FaxTone;
  int32_t ExtendedParam1 = 0;
  int32_t ExtendedParam2 = 0;
  tHostAddress Remote;
  uint8_t DtmfParamsSet = 0;
  uint16_t DtmfTwist = 2;
  uint16_t DtmfRatio = 5;
  uint16_t DtmfNoise = 6;
  uint16_t DtmfSilence = 7;
  TCallState CallState = callStateProceeding;
  uint8_t CapsByte = 0;
  std::array<int32_t, 6> CapsPayloads = {-1, -1, -1, -1, -1, -1};
  tHostAddress CapsAddress;
};

// An RTP stream.
class TRTPMeltarTermination : public TCustomMeltarTermination {
 public:
  // The Kind it is made with: a command of that kind is built from this
  // class alone.
  static constexpr TTermKind ClassKind = termKindRtp;

  TRTPMeltarTermination(int32_t id, int32_t controller, TRefKind refKind);

  // Base, then the RTP parameters of the report.
  void ApplyParams(const tTermStateInfo& info) override;

  std::string DestAddress;
  int32_t DestPort = 0;
  std::string SourceAddress;
  int32_t SourcePort = 0;
  std::string DestName;
  int32_t PacketFactor = 0;  // sent when above 0
  uint8_t Payload = 0;
  uint8_t Vad = 0;
  uint8_t PluginFlag = 0;
  uint8_t JitterSet = 0;
  int32_t JitterStart = 0;
  int32_t JitterMax = 0;
  uint8_t CRateSet = 0;
  int32_t CRate = 0;
  uint8_t EchoSet = 0;
  uint8_t EchoSuppressor = 0;
  uint8_t EchoCanceller = 0;
};

// A modem or fax channel.
class TModemMeltarTermination : public TCustomMeltarTermination {
 public:
  // The Kind it is made with: a command of that kind is built from this
  // class alone.
  static constexpr TTermKind ClassKind = termKindModem;

  TModemMeltarTermination(int32_t id, int32_t controller, TRefKind refKind);

  // Keeps user authentication and accounting, then the base.
  void OnProceeding(const tTermProceedingParams& params) override;

  std::string RemoteAddr;
  std::string Netmask;
  std::string Gateway;
  std::string Dns;
  std::string CallerId;
  std::string CalledId;
  std::string UserName;
  std::string Password;
  std::string FaxFile;
  int32_t Mtu = 0;
  int64_t OctetsOut = 0;
  int64_t OctetsIn = 0;
  int64_t PacketsOut = 0;
  int64_t PacketsIn = 0;
  int64_t AcctTime = 0;
  TFaxDirection FaxDirection = faxNone;
};

// An ISDN operator channel.
class TBRIOperMeltarTermination : public TCustomMeltarTermination {
 public:
  // The Kind it is made with: a command of that kind is built from this
  // class alone.
  static constexpr TTermKind ClassKind = termKindBriOper;

  TBRIOperMeltarTermination(int32_t id, int32_t controller, TRefKind refKind);

  int32_t Slot = 0;
  int32_t Channel = 0;
};

// Owns every termination and finds it by controller (1..4), table (incoming
// or outgoing) and id (0..4095). Storing over an entry deletes its previous
// occupant; storing null deletes the occupant and empties the entry.
class TTermHolder {
 public:
  static constexpr int32_t Controllers = 4;
  static constexpr int32_t IdsPerController = 4096;

  TTermHolder();
  ~TTermHolder();
  TTermHolder(const TTermHolder&) = delete;
  TTermHolder& operator=(const TTermHolder&) = delete;

  // Null when the entry is empty or the position is outside the tables.
  TCustomMeltarTermination* GetIncomingTerm(int32_t controller, int32_t id) const;
  TCustomMeltarTermination* GetOutgoingTerm(int32_t controller, int32_t id) const;
  // False, and nothing changes, for a position outside the tables.
  bool SetIncomingTerm(int32_t controller, int32_t id, TCustomMeltarTermination* term);
  bool SetOutgoingTerm(int32_t controller, int32_t id, TCustomMeltarTermination* term);
  // Deletes every termination of both tables.
  void Clear();

 private:
  static constexpr int32_t TableSize = Controllers * IdsPerController;
  static bool Position(int32_t controller, int32_t id, int32_t& index);
  static bool Store(TCustomMeltarTermination** table, int32_t controller, int32_t id,
                    TCustomMeltarTermination* term);

  std::unique_ptr<TCustomMeltarTermination*[]> incoming_;
  std::unique_ptr<TCustomMeltarTermination*[]> outgoing_;
};
