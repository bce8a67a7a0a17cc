#pragma once
// TQEN_MUVAClient: one link to one hardware controller through the client
// transport library. The library's threads raise the link events; received
// blocks reach the owner as private heap copies, or wait in a 1 MiB ring
// when no data handler is set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "app/Iclienttransport.h"
#include "app/Icommontransport.h"
#include "platform/DynLib.h"

class TQEN_MUVAClient;

using TQEN_MUVAClientConnectProc = std::function<void(TQEN_MUVAClient* Sender)>;
using TQEN_MUVAClientDisconnectedProc = std::function<void(TQEN_MUVAClient* Sender)>;
// Data is passed by reference: a receive handler that keeps the block sets it
// to null and frees it later with free().
using TQEN_MUVAClientData = std::function<void(TQEN_MUVAClient* Sender, void*& Data, uint32_t Size)>;
using TQEN_MUVAClientSendLoadInfoProc = std::function<void(TQEN_MUVAClient* Sender, uint32_t Limit, bool IsUp)>;
// An attempt to connect failed for another reason than the one before it:
// the library's reason code and its text.
using TQEN_MUVAClientConnectFailedProc =
    std::function<void(TQEN_MUVAClient* Sender, uint32_t Reason, const std::string& Text)>;

class TQEN_MUVAClient {
 public:
  static constexpr uint32_t kReceiveCapacity = 1048576;
  // A ring record's 16-bit length counts its own 2 bytes.
  static constexpr int32_t kMaxRecordData = 65533;

  explicit TQEN_MUVAClient(void* Owner = nullptr);
  virtual ~TQEN_MUVAClient();
  TQEN_MUVAClient(const TQEN_MUVAClient&) = delete;
  TQEN_MUVAClient& operator=(const TQEN_MUVAClient&) = delete;

  // Component part.
  void* Owner = nullptr;
  std::string Name;
  intptr_t Tag = 0;

  // Properties.
  std::string ConnectionParams;
  bool GetConnected() const { return connected_.load(); }
  void SetConnected(bool Value);
  int32_t GetLastError() const { return lastError_.load(); }
  void SetLastError(int32_t v) { lastError_ = v; }
  uint32_t GetReceiveCapacity() const { return kReceiveCapacity; }
  void SetReceiveCapacity(uint32_t);
  uint32_t GetSendCapacity() const { return 0; }
  void SetSendCapacity(uint32_t);
  void SetOnConnected(TQEN_MUVAClientConnectProc h);
  void SetOnDisconnected(TQEN_MUVAClientDisconnectedProc h);
  void SetOnDataSend(TQEN_MUVAClientData h);
  void SetOnDataReceive(TQEN_MUVAClientData h);
  // Handed to the library at the next connect when it takes one.
  void SetOnConnectFailed(TQEN_MUVAClientConnectFailedProc h);
  // Indexed by the limit: stored with the handler, handed to the library at
  // the next connect.
  void SetOnSendLoadInfo(uint32_t Limit, TQEN_MUVAClientSendLoadInfoProc h);
  TQEN_MUVAClientSendLoadInfoProc GetOnSendLoadInfo(uint32_t /*Limit*/) const;
  // No window system here: the handle is kept, nothing is posted.
  uint32_t WindowHwnd = 0;
  std::string GetConnectionInfo() const;
  std::string GetConnectedServerWS() const;
  uint32_t GetLastConnectionErr() const { return lastConnectionErr_.load(); }

  // Operations.
  // The library's result for the block (0: taken for sending), trNoLibrary
  // when the library is not loaded.
  int32_t SendPtr(const void* Data, int32_t Size);
  void SendStr(const std::string& S);
  int32_t GetDataFromReceive(void* Dest, int32_t& Size, uint32_t Timeout);
  int32_t GetDataFromSend(void* Dest, int32_t& Size, uint32_t Timeout);
  void DoFullReconnect();
  void LockReceiveBuffer() { receiveLock_.lock(); }
  void UnLockReceiveBuffer() { receiveLock_.unlock(); }
  void LockSendBuffer() { sendLock_.lock(); }
  void UnLockSendBuffer() { sendLock_.unlock(); }

  // Called from the library's routines.
  void AddDataFromReceive(const void* Data, int32_t Size);
  void AddDataFromSend(const void* Data, int32_t Size);
  void intOnConnected();
  void intOnDisconnected();
  void intOnConnectFailed(uint32_t Reason, const char* Text);

  // Ring primitives (records: 16-bit length L = size + 2, low byte first,
  // then the data; both wrap at the end of the array).
  static bool EstimateAddMsgANDPut(uint32_t R, uint32_t& W, int32_t S, uint32_t C, uint8_t* Ring, const void* Data);
  static int32_t EstimateTakeMsgANDGet(uint32_t& R, uint32_t W, int32_t& Size, uint32_t C, const uint8_t* Ring,
                                       void* Dest);

  // What the library says of a parameter text, without connecting: trOK
  // when a link can be made with it, trNoLibrary when the library cannot be
  // loaded, else the library's code for the text.
  static int32_t TryParams(const std::string& Params);

  int32_t TerminationId() const { return termId_; }
  // The library is loaded with its required entry points.
  bool LibraryLoaded() const { return lib_.IsLoaded(); }

 private:
  bool LoadLibrary();
  void UnloadLibrary();
  void Post(uint32_t msg, uintptr_t wparam);
  template <typename F>
  F Handler(const F& slot) const {
    std::lock_guard<std::mutex> lk(eventsLock_);
    return slot;
  }

  int32_t termId_ = -1;
  std::atomic<bool> connected_{false};
  TDynamicLibrary lib_;
  std::counting_semaphore<kReceiveCapacity> receiveSem_{0};
  uint32_t readPos_ = 0;
  uint32_t writePos_ = 0;
  std::vector<uint8_t> ring_;
  std::mutex receiveLock_;
  std::mutex sendLock_;

  TSendToServerProc sendToServer_ = nullptr;
  TConnectToServerProc connectToServer_ = nullptr;
  TDisconnectFromServerProc disconnectFromServer_ = nullptr;
  TGetConnectionInfoProc getConnectionInfo_ = nullptr;
  TCreateTerminationProc createTermination_ = nullptr;
  TDestroyTerminationProc destroyTermination_ = nullptr;
  TSetSendLoadInfoEventProc setSendLoadInfoEvent_ = nullptr;
  TSetConnectFailedEventProc setConnectFailedEvent_ = nullptr;
  std::atomic<TGetDesconnectReasonProc> getDesconnectReason_{nullptr};

  std::atomic<int32_t> lastError_{0};
  // Guards the handler slots: the library's threads copy a handler under it
  // and call the copy without it.
  mutable std::mutex eventsLock_;
  TQEN_MUVAClientConnectProc onConnected_;
  TQEN_MUVAClientDisconnectedProc onDisconnected_;
  TQEN_MUVAClientConnectFailedProc onConnectFailed_;
  TQEN_MUVAClientSendLoadInfoProc onSendLoadInfo_;
  TQEN_MUVAClientData onDataSend_;
  TQEN_MUVAClientData onDataReceive_;
  uint32_t sendLoadLimit_ = 0;
  std::atomic<uint32_t> lastConnectionErr_{0};
};
