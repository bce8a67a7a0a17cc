/*
 * Drives one client link through a transport library loaded at run time. SetConnected loads the
 * library, creates a termination with this object as the user pointer and asks it to connect; the
 * library calls back through the routines below, which forward to the component. Those callbacks,
 * not SetConnected, change the connected flag. Received blocks go to a handler as a copy or,
 * without one, into a ring of length-prefixed records that GetDataFromReceive empties, with a
 * semaphore counting the records. The termination must be destroyed before the library is
 * unloaded.
 */
#include "app/Uclienttransport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/Strings.h"

namespace {

// Routines handed to the library: no exception may reach it.
template <typename Call>
void OnComponent(void* user, Call call) {
  try {
    call(static_cast<TQEN_MUVAClient*>(user));
  } catch (...) {
  }
}

void ClientsReceiveRoutine(int32_t, const void* data, int32_t size, void* user) {
  OnComponent(user, [&](TQEN_MUVAClient* c) { c->AddDataFromReceive(data, size); });
}

void ClientSendRoutine(int32_t, const void* data, int32_t size, void* user) {
  OnComponent(user, [&](TQEN_MUVAClient* c) { c->AddDataFromSend(data, size); });
}

void ClientConnectedRoutine(int32_t, void* user) {
  OnComponent(user, [](TQEN_MUVAClient* c) { c->intOnConnected(); });
}

void ClientDisconnectedRoutine(int32_t, void* user) {
  OnComponent(user, [](TQEN_MUVAClient* c) { c->intOnDisconnected(); });
}

void ClientConnectFailedRoutine(int32_t, uint32_t reason, const char* text, void* user) {
  OnComponent(user, [&](TQEN_MUVAClient* c) { c->intOnConnectFailed(reason, text); });
}

void ClientSendLoadInfoEventRoutine(int32_t, uint32_t limit, uint8_t isUp, void* user) {
  OnComponent(user, [&](TQEN_MUVAClient* c) {
    if (auto h = c->GetOnSendLoadInfo(limit)) h(c, limit, isUp != 0);
  });
}

// Frees a handler's copy on every way out, unless the handler took it (set
// the reference to null).
struct FreeUnlessTaken {
  void*& block;
  ~FreeUnlessTaken() { std::free(block); }
};

// A size that a library reports back is trusted only within the buffer.
int32_t Clamp(int32_t size, int32_t capacity) { return size < 0 ? 0 : (size > capacity ? capacity : size); }

// The handler is given a copy of its own of the block.
void HandOverCopy(const TQEN_MUVAClientData& h, TQEN_MUVAClient* client, const void* data, int32_t size) {
  void* copy = std::malloc(static_cast<size_t>(size));
  if (!copy) return;
  std::memcpy(copy, data, static_cast<size_t>(size));
  // In place before the handler runs, so a throw also frees the copy on its way to the catch in
  // OnComponent.
  FreeUnlessTaken guard{copy};
  h(client, copy, static_cast<uint32_t>(size));
}

}  // namespace

TQEN_MUVAClient::TQEN_MUVAClient(void* AOwner) : Owner(AOwner), ring_(kReceiveCapacity) {}

TQEN_MUVAClient::~TQEN_MUVAClient() {
  {
    // These handlers go first, so callbacks raised by the disconnect below no longer find them
    // while the object is torn down.
    std::lock_guard<std::mutex> lk(eventsLock_);
    onDisconnected_ = nullptr;
    onConnected_ = nullptr;
    onConnectFailed_ = nullptr;
  }
  // With this null, intOnDisconnected skips its call back into the library during teardown.
  getDesconnectReason_ = nullptr;
  SetConnected(false);
  if (termId_ > 0 && destroyTermination_) {
    destroyTermination_(termId_);  // joins the link's thread
    termId_ = -1;
  }
  // Comes last, since the link's thread may run library code until destroyTermination_ has joined
  // it.
  UnloadLibrary();
}

bool TQEN_MUVAClient::LoadLibrary() {
  if (lib_.IsLoaded()) return true;
  // The link is down for want of its library: its disconnect says so. A
  // library without its required entry points counts as a missing one.
  auto missing = [this] {
    lastError_ = trNoLibrary;
    lastConnectionErr_ = trNoLibrary;
    if (auto h = Handler(onDisconnected_)) h(this);
    return false;
  };
  // Only the entries named here are required. The three fetched last are optional and may be null,
  // so their users test them before each call.
  if (!LoadRuntimeLibrary(lib_, ClientTransportDllName,
                          {"SendToServer", "ConnectToServer", "DisconnectFromServer", "GetConnectionInfo",
                           "CreateTermination", "DestroyTermination"}))
    return missing();
  sendToServer_ = lib_.EntryAs<TSendToServerProc>("SendToServer");
  connectToServer_ = lib_.EntryAs<TConnectToServerProc>("ConnectToServer");
  disconnectFromServer_ = lib_.EntryAs<TDisconnectFromServerProc>("DisconnectFromServer");
  getConnectionInfo_ = lib_.EntryAs<TGetConnectionInfoProc>("GetConnectionInfo");
  createTermination_ = lib_.EntryAs<TCreateTerminationProc>("CreateTermination");
  destroyTermination_ = lib_.EntryAs<TDestroyTerminationProc>("DestroyTermination");
  setSendLoadInfoEvent_ = lib_.EntryAs<TSetSendLoadInfoEventProc>("SetSendLoadInfoEvent");
  getDesconnectReason_ = lib_.EntryAs<TGetDesconnectReasonProc>("GetDesconnectReason");
  setConnectFailedEvent_ = lib_.EntryAs<TSetConnectFailedEventProc>("SetConnectFailedEvent");
  return true;
}

void TQEN_MUVAClient::UnloadLibrary() {
  lib_.Unload();
  sendToServer_ = nullptr;
  connectToServer_ = nullptr;
  disconnectFromServer_ = nullptr;
  getConnectionInfo_ = nullptr;
  createTermination_ = nullptr;
  destroyTermination_ = nullptr;
  setSendLoadInfoEvent_ = nullptr;
  getDesconnectReason_ = nullptr;
  setConnectFailedEvent_ = nullptr;
}

// Moves the link toward Value and clears both error fields even when nothing is left to do. A
// termination is created only while termId_ is not positive and is otherwise reused, so a changed
// ConnectionParams does not reach an existing one; DoFullReconnect destroys it first.
void TQEN_MUVAClient::SetConnected(bool Value) {
  lastError_ = 0;
  lastConnectionErr_ = 0;
  if (Value == connected_.load()) return;
  if (Value) {
    if (!LoadLibrary()) return;
    if (termId_ <= 0 && createTermination_)
      lastError_ = createTermination_(ConnectionParams.c_str(), ClientsReceiveRoutine, ClientSendRoutine,
                                      ClientDisconnectedRoutine, ClientConnectedRoutine, &termId_, this);
    if (setSendLoadInfoEvent_) {
      bool withHandler = static_cast<bool>(Handler(onSendLoadInfo_));
      setSendLoadInfoEvent_(termId_, sendLoadLimit_, withHandler ? ClientSendLoadInfoEventRoutine : nullptr);
    }
    // Registered before connectToServer_, so a failure of this very attempt already finds the
    // routine.
    if (termId_ > 0 && setConnectFailedEvent_) setConnectFailedEvent_(termId_, ClientConnectFailedRoutine);
    if (termId_ > 0 && connectToServer_) lastError_ = connectToServer_(termId_);
  } else {
    if (setSendLoadInfoEvent_) setSendLoadInfoEvent_(termId_, 0, nullptr);
    if (termId_ > 0 && disconnectFromServer_) lastError_ = disconnectFromServer_(termId_);
  }
}

int32_t TQEN_MUVAClient::TryParams(const std::string& Params) {
  // A termination of its own, made and destroyed unconnected: the library
  // reads the text as it makes one.
  TQEN_MUVAClient probe;
  if (!probe.LoadLibrary()) return trNoLibrary;
  // The id stays local and the probe's own termId_ is left alone, so the probe's destructor does
  // not destroy this termination a second time.
  int32_t id = -1;
  const int32_t result = probe.createTermination_(Params.c_str(), nullptr, nullptr, nullptr, nullptr, &id, nullptr);
  if (id > 0) probe.destroyTermination_(id);
  return result;
}

void TQEN_MUVAClient::SetReceiveCapacity(uint32_t) {
  std::lock_guard<std::mutex> lk(receiveLock_);
}

void TQEN_MUVAClient::SetSendCapacity(uint32_t) {
  std::lock_guard<std::mutex> lk(sendLock_);
}

void TQEN_MUVAClient::SetOnConnected(TQEN_MUVAClientConnectProc h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onConnected_ = std::move(h);
}

void TQEN_MUVAClient::SetOnDisconnected(TQEN_MUVAClientDisconnectedProc h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onDisconnected_ = std::move(h);
}

void TQEN_MUVAClient::SetOnDataSend(TQEN_MUVAClientData h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onDataSend_ = std::move(h);
}

void TQEN_MUVAClient::SetOnDataReceive(TQEN_MUVAClientData h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onDataReceive_ = std::move(h);
}

void TQEN_MUVAClient::SetOnConnectFailed(TQEN_MUVAClientConnectFailedProc h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onConnectFailed_ = std::move(h);
}

void TQEN_MUVAClient::SetOnSendLoadInfo(uint32_t Limit, TQEN_MUVAClientSendLoadInfoProc h) {
  std::lock_guard<std::mutex> lk(eventsLock_);
  onSendLoadInfo_ = std::move(h);
  sendLoadLimit_ = Limit;
}

TQEN_MUVAClientSendLoadInfoProc TQEN_MUVAClient::GetOnSendLoadInfo(uint32_t) const { return Handler(onSendLoadInfo_); }

// Asks with 60 octets first; on trBufferTooSmall the library has put the size needed into size,
// and one second call uses it. A size above 65536 is not followed, which bounds the allocation. A
// failure gives an empty string.
std::string TQEN_MUVAClient::GetConnectionInfo() const {
  if (!getConnectionInfo_) return {};
  int32_t size = 60;
  std::string text(60, '\0');
  int32_t r = getConnectionInfo_(termId_, text.data(), &size);
  if (r == trBufferTooSmall && size > 0 && size <= 65536) {
    text.assign(static_cast<size_t>(size), '\0');
    r = getConnectionInfo_(termId_, text.data(), &size);
  }
  if (r != trOK) return {};
  KeepLibraryText(text, size);
  return text;
}

// Works on the last item of the comma list: "a:1,srv:80" gives "srv:80", colon 4 and host "srv",
// which the library's lookup may replace by its own answer. While unconnected, ConnectionParams
// comes back whole; an item without a colon comes back as it is.
std::string TQEN_MUVAClient::GetConnectedServerWS() const {
  std::string result = ConnectionParams;
  if (!connected_.load()) return result;
  std::vector<std::string> items = CommaTextToList(ConnectionParams);
  if (items.empty()) return result;
  std::string item = items.back();
  int colon = Pos(":", item);
  if (colon == 0) return item;
  std::string host = Copy(item, 1, colon - 1);
  // Looked up at each use: the library may lack it.
  auto resolve = lib_.EntryAs<TGetDNSFistServerNameProc>("GetDNSFistServerName");
  if (!resolve) return host;
  char buf[101] = {};
  int32_t size = 101;
  if (!resolve(host.c_str(), buf, &size)) return host;
  return std::string(buf, static_cast<size_t>(Clamp(size, 100)));
}

int32_t TQEN_MUVAClient::SendPtr(const void* Data, int32_t Size) {
  return sendToServer_ ? sendToServer_(termId_, Data, Size) : trNoLibrary;
}

void TQEN_MUVAClient::SendStr(const std::string& S) {
  if (sendToServer_ && !S.empty()) sendToServer_(termId_, S.data(), static_cast<int32_t>(S.size()));
}

// Each stored record adds one to the semaphore, so a successful wait stands for one record in the
// ring. Size is the room of Dest on entry and the record's size on trOK. On trBufferTooSmall it
// holds the size needed and the record stays, so the caller can retry with a larger buffer.
int32_t TQEN_MUVAClient::GetDataFromReceive(void* Dest, int32_t& Size, uint32_t Timeout) {
  if (!receiveSem_.try_acquire_for(std::chrono::milliseconds(Timeout))) return trTimeout;
  int32_t r;
  {
    std::lock_guard<std::mutex> lk(receiveLock_);
    r = EstimateTakeMsgANDGet(readPos_, writePos_, Size, kReceiveCapacity, ring_.data(), Dest);
  }
  if (r == trBufferTooSmall) receiveSem_.release();  // the record stays counted
  return r;
}

int32_t TQEN_MUVAClient::GetDataFromSend(void*, int32_t&, uint32_t) {
  std::lock_guard<std::mutex> lk(sendLock_);
  return trNotAvailable;
}

// Destroying the termination makes SetConnected create a new one from the present
// ConnectionParams. Inside the disconnect handler run by intOnDisconnected, connected_ is still
// true, so a call from there returns at once.
void TQEN_MUVAClient::DoFullReconnect() {
  if (connected_.load()) return;
  if (termId_ > 0 && destroyTermination_) {
    destroyTermination_(termId_);
    termId_ = -1;
  }
  SetConnected(true);
}

void TQEN_MUVAClient::AddDataFromReceive(const void* Data, int32_t Size) {
  if (!Data && Size > 0) return;  // a block the library could not have read
  // A handler takes the place of the ring: its blocks are not stored and do not touch the
  // semaphore. A block of size 0 goes to the ring even so, as a bare two-octet length.
  if (auto h = Handler(onDataReceive_); h && Size > 0) {
    HandOverCopy(h, this, Data, Size);
    return;
  }
  bool stored;
  uint32_t w;
  {
    std::lock_guard<std::mutex> lk(receiveLock_);
    stored = EstimateAddMsgANDPut(readPos_, writePos_, Size, kReceiveCapacity, ring_.data(), Data);
    w = writePos_;
  }
  if (stored) {
    // Released only after the record is in the ring, so a taker woken by it finds one.
    receiveSem_.release();
    Post(WM_QEN_DATA_RECEIVED, w);
  } else {
    Post(WM_QEN_RECEIVE_OVERFLOW, 0);
  }
}

void TQEN_MUVAClient::AddDataFromSend(const void* Data, int32_t Size) {
  auto h = Handler(onDataSend_);
  if (!h || Size <= 0 || !Data) return;
  HandOverCopy(h, this, Data, Size);
}

void TQEN_MUVAClient::intOnConnected() {
  connected_ = true;
  if (auto h = Handler(onConnected_)) h(this);
  Post(WM_QEN_CONNECTED, 0);
}

// The reason is fetched first, so the handler can read it from the error fields; connected_ falls
// only after the handler returns.
void TQEN_MUVAClient::intOnDisconnected() {
  if (auto reason = getDesconnectReason_.load()) {
    uint32_t why = 0;
    lastError_ = reason(termId_, &why);
    lastConnectionErr_ = why;
  }
  if (auto h = Handler(onDisconnected_)) h(this);
  connected_ = false;
  Post(WM_QEN_DISCONNECTED, 0);
}

void TQEN_MUVAClient::intOnConnectFailed(uint32_t Reason, const char* Text) {
  if (auto h = Handler(onConnectFailed_)) h(this, Reason, Text != nullptr ? std::string(Text) : std::string());
}

void TQEN_MUVAClient::Post(uint32_t, uintptr_t) {
  // There is no window message queue on this platform; a set WindowHwnd is
  // kept for the owner but receives nothing.
}

// Writes a two-octet length, low octet first, that counts itself, then the data, wrapping at the
// ring's end. With C 10, R 5, W 7 and S 3, L is 5 and 8 octets are free: the length goes to 7 and
// 8, one data octet to 9, two to 0 and 1, and W becomes 2. A refusal comes before the first write
// and changes nothing.
bool TQEN_MUVAClient::EstimateAddMsgANDPut(uint32_t R, uint32_t& W, int32_t S, uint32_t C, uint8_t* Ring,
                                           const void* Data) {
  // A record of a size below 0 or above 65533 would overflow its 16-bit
  // length and corrupt every record after it.
  if (S < 0 || S > kMaxRecordData || C < 3 || R >= C || W >= C) return false;
  uint32_t L = static_cast<uint32_t>(S) + 2;
  uint32_t freeBytes = W < R ? R - W : C - (W - R);
  // W must not catch up with R, because R == W means empty; a record of exactly the free size is
  // therefore refused.
  if (L >= C || freeBytes <= L) return false;  // never fill the last byte
  Ring[W] = static_cast<uint8_t>(L & 0xFF);
  Ring[(W + 1) % C] = static_cast<uint8_t>(L >> 8);
  uint32_t at = (W + 2) % C;
  uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(S), C - at);
  const auto* src = static_cast<const uint8_t*>(Data);
  if (first) std::memcpy(Ring + at, src, first);
  if (static_cast<uint32_t>(S) > first) std::memcpy(Ring, src + first, static_cast<uint32_t>(S) - first);
  W = (W + L) % C;
  return true;
}

// Takes the oldest record. With C 10, R 7, W 2 and a stored length of 5, S is 3: one octet comes
// from 9, two from 0 and 1, and R becomes 2, equal to W, so the ring is empty. Had Size been 2, it
// would become 3 and R would stay at 7.
int32_t TQEN_MUVAClient::EstimateTakeMsgANDGet(uint32_t& R, uint32_t W, int32_t& Size, uint32_t C,
                                               const uint8_t* Ring, void* Dest) {
  if (R == W) return trTimeout;
  uint32_t L = Ring[R] | (static_cast<uint32_t>(Ring[(R + 1) % C]) << 8);
  int32_t S = static_cast<int32_t>(L) - 2;
  if (Size < S) {
    Size = S;
    return trBufferTooSmall;
  }
  uint32_t at = (R + 2) % C;
  uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(S), C - at);
  auto* dst = static_cast<uint8_t*>(Dest);
  if (first) std::memcpy(dst, Ring + at, first);
  if (static_cast<uint32_t>(S) > first) std::memcpy(dst + first, Ring, static_cast<uint32_t>(S) - first);
  R = (R + L) % C;
  Size = S;
  return trOK;
}
