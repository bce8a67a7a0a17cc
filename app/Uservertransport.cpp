/*
 * Runs a TPKT server that lives in a runtime library, and hands the library's events to the
 * handlers of the wrapper that started it. The library knows a server by its number alone, so its
 * C callbacks look the wrapper up in the process-wide registry, TPKTServerWrapperHolder, and run
 * the handler under the registry's lock. A start loads the library, starts the server and
 * registers the wrapper; a stop goes the other way round. Bounds and the send-load handler must be
 * set before the start that is to use them. The admission settings are checked and turned into the
 * start parameters separately.
 */
#include "app/Uservertransport.h"

#include <cerrno>
#include <cstring>

#include "app/Icommontransport.h"
#include "app/Ulog.h"
#include "platform/Networks.h"
#include "platform/Strings.h"

tTPKTServerWrapperHolder TPKTServerWrapperHolder;

bool tServerAdmission::Read(const std::string& listenAddress, const std::string& allowedClients, std::string& why) {
  const std::string address = Trim(listenAddress);
  uint32_t parsed = 0;
  if (!address.empty() && !ParseIPv4Address(address, parsed)) {
    why = "ListenAddress <" + listenAddress + "> is not an IPv4 address";
    return false;
  }
  std::vector<std::string> clients;
  std::string bad;
  if (!SplitNetworkList(allowedClients, clients, bad)) {
    why = "AllowedClients <" + allowedClients + "> holds <" + bad + ">, which is not an IPv4 address or network";
    return false;
  }
  ListenAddress = address;
  AllowedClients = std::move(clients);
  return true;
}

std::string tServerAdmission::Params(bool raw) const {
  std::string params = ListenAddress;
  if (raw) params += ",NOTPKT=YES";
  for (const std::string& client : AllowedClients) params += ",ALLOW=" + client;
  return params;
}

std::string tServerAdmission::Describe(uint32_t port) const {
  std::string clients;
  for (const std::string& client : AllowedClients) clients += (clients.empty() ? "" : ", ") + client;
  return (ListenAddress.empty() ? std::string("0.0.0.0") : ListenAddress) + ":" + std::to_string(port) +
         ", clients: " + (clients.empty() ? std::string("any") : clients);
}

namespace {
// What makes a file the server library: one without them is never mapped
// (a library once mapped stays, and would stand in for the right one put
// there later).
const std::vector<const char*> kServerEntries = {"SendToClient", "DisconnectClient", "StopTPKTServer",
                                                 "StartTPKTServer", "SendToAll"};

// Every handler of the process runs under the registry lock. An exception
// from a handler is dropped here: it must not unwind into the library's C
// frames.
template <typename Call>
void Dispatch(int32_t serverId, Call call) {
  // Held over the lookup and the call, so another thread cannot unregister the wrapper while its
  // handler runs. An id no longer registered finds null and its event is dropped.
  std::lock_guard<tTPKTServerWrapperHolder> lk(TPKTServerWrapperHolder);
  try {
    if (tTPKTServerWrapper* w = TPKTServerWrapperHolder.GetServer(serverId)) call(w);
  } catch (...) {
  }
}

void OnServerDataSentStub(int32_t serverId, int32_t clientId, const void* data, int32_t size) {
  Dispatch(serverId, [&](tTPKTServerWrapper* w) {
    if (w->OnDataSent()) w->OnDataSent()(w, clientId, const_cast<void*>(data), size);
  });
}

void OnServerDataReceivedStub(int32_t serverId, int32_t clientId, const void* data, int32_t size) {
  Dispatch(serverId, [&](tTPKTServerWrapper* w) {
    if (w->OnDataReceived()) w->OnDataReceived()(w, clientId, const_cast<void*>(data), size);
  });
}

void OnServerNewClientStub(int32_t serverId, int32_t clientId, const char* ip, uint32_t port) {
  Dispatch(serverId, [&](tTPKTServerWrapper* w) {
    if (w->OnNewClient()) w->OnNewClient()(w, clientId, ip, port);
  });
}

void OnServerClientGoneStub(int32_t serverId, int32_t clientId, const char* ip, uint32_t port) {
  Dispatch(serverId, [&](tTPKTServerWrapper* w) {
    if (w->OnClientGone()) w->OnClientGone()(w, clientId, ip, port);
  });
}

// The library's third argument is not passed on; the handler learns the client and whether the
// load went up (any value but 0) or down.
void OnServerSendLoadStub(int32_t serverId, int32_t clientId, uint32_t, uint8_t isUp) {
  Dispatch(serverId, [&](tTPKTServerWrapper* w) {
    if (w->OnSendLoad()) w->OnSendLoad()(w, clientId, isUp != 0);
  });
}

// The library's own lines (a client dropped, a listener that cannot accept)
// go to the module log; no handler lock is taken for them.
void OnServerLogStub(int32_t, const char* text) {
  if (text != nullptr) ModuleLog(text);
}

}  // namespace

void tTPKTServerWrapperHolder::RegisterServer(tTPKTServerWrapper* Server) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  for (tTPKTServerWrapper* s : servers_)
    if (s == Server) return;
  // ids_ and servers_ run in parallel: one index means one server in both. The id is copied here,
  // so the wrapper must have its number before it registers.
  ids_.push_back(Server->ServerId());
  servers_.push_back(Server);
}

void tTPKTServerWrapperHolder::UnregisterServer(tTPKTServerWrapper* Server) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  for (size_t i = 0; i < servers_.size(); ++i)
    if (servers_[i] == Server) {
      // Both lists lose the same index; otherwise GetServer would pair the later ids with the
      // wrong wrappers.
      servers_.erase(servers_.begin() + static_cast<std::ptrdiff_t>(i));
      ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

tTPKTServerWrapper* tTPKTServerWrapperHolder::GetServer(int32_t ServerId) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  for (size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == ServerId) return servers_[i];
  return nullptr;
}

// Stopping also unregisters, so no later event can find the destroyed wrapper.
tTPKTServerWrapper::~tTPKTServerWrapper() {
  if (active_) StopServer();
}

bool tTPKTServerWrapper::StartServer(const std::string& Params, uint32_t Port, intOnDataTransferProc H1,
                                     intOnDataTransferProc H2, intOnNewClientProc H3, intOnNewClientProc H4) {
  // A running server is stopped before its handlers are replaced, and the start goes on whatever
  // that stop returned.
  if (active_) StopServer();
  params_ = Params;
  port_ = Port;
  onDataSent_ = std::move(H1);
  onDataReceived_ = std::move(H2);
  onNewClient_ = std::move(H3);
  onClientGone_ = std::move(H4);
  return intStartTPKTServer() == 0;
}

// False when nothing was running, but also when the library's stop gave a code other than 0; the
// wrapper is inactive and unloaded even then.
bool tTPKTServerWrapper::StopServer() {
  if (!active_) return false;
  return intStopTPKTServer() == 0;
}

int32_t tTPKTServerWrapper::intStartTPKTServer() {
  active_ = false;
  startFailure_.clear();
  libraryFailed_ = false;
  portTaken_ = false;
  std::vector<const char*> entries = kServerEntries;
  // A bounded start calls its entry without a null check, so the entry is made a condition of
  // loading.
  if (bounded_) entries.insert(entries.end(), {"StartBoundedTPKTServer", "ClientDataHandled"});
  if (!LoadRuntimeLibrary(lib_, ServerTransportDllName, entries)) {
    startFailure_ = lib_.LastError().empty() ? std::string("the server library cannot be loaded") : lib_.LastError();
    libraryFailed_ = true;
    return -1;
  }
  sendToClient_ = lib_.EntryAs<TSendToClientProc>("SendToClient");
  disconnectClient_ = lib_.EntryAs<TDisconnectClientProc>("DisconnectClient");
  stopServer_ = lib_.EntryAs<TStopTPKTServerProc>("StopTPKTServer");
  startServer_ = lib_.EntryAs<TStartTPKTServerProc>("StartTPKTServer");
  sendToAll_ = lib_.EntryAs<TSendToAllProc>("SendToAll");
  // Not among the required entries: a library without it still serves, and SendTo then returns
  // false.
  sendTo_ = lib_.EntryAs<TSendToProc>("SendTo");
  startBoundedServer_ = lib_.EntryAs<TStartBoundedTPKTServerProc>("StartBoundedTPKTServer");
  dataHandled_ = lib_.EntryAs<TClientDataHandledProc>("ClientDataHandled");
  // Set before the start, so that lines logged while starting reach the module log too.
  if (auto setLog = lib_.EntryAs<TSetLogRoutineProc>("SetLogRoutine")) setLog(OnServerLogStub);
  getServerPort_ = lib_.EntryAs<TGetServerPortProc>("GetServerPort");
  // The library never receives a routine whose handler is empty.
  sentSlot_ = onDataSent_ ? OnServerDataSentStub : nullptr;
  receivedSlot_ = onDataReceived_ ? OnServerDataReceivedStub : nullptr;
  newClientSlot_ = onNewClient_ ? OnServerNewClientStub : nullptr;
  goneSlot_ = onClientGone_ ? OnServerClientGoneStub : nullptr;
  // Events of the new id wait for the registry until it is registered.
  std::lock_guard<tTPKTServerWrapperHolder> lk(TPKTServerWrapperHolder);
  // Cleared so that an errno left by some earlier call is not taken for the reason of a refused
  // start.
  errno = 0;
  serverId_ = bounded_ ? startBoundedServer_(params_.c_str(), port_, sentSlot_, receivedSlot_, newClientSlot_,
                                             goneSlot_, &bounds_)
                       : startServer_(params_.c_str(), port_, sentSlot_, receivedSlot_, newClientSlot_, goneSlot_);
  if (serverId_ > 0) {
    active_ = true;
    // Takes the registry lock a second time on this thread, which its recursive mutex allows.
    TPKTServerWrapperHolder.RegisterServer(this);
    // Needs the new server's number, hence after the start. When the library lacks the entry, the
    // server runs without load events.
    auto setSendLoad = lib_.EntryAs<TSetSendLoadEventProc>("SetSendLoadEvent");
    if (onSendLoad_ && sendLoadMark_ > 0 && setSendLoad) setSendLoad(serverId_, sendLoadMark_, OnServerSendLoadStub);
    return 0;
  }
  // The library leaves the system's reason in errno.
  const int reason = errno;
  startFailure_ = reason != 0 ? std::string(std::strerror(reason)) : "refused by the server library";
  portTaken_ = reason == EADDRINUSE;
  // Leaves no entry pointer behind; the next start loads the library afresh.
  UnloadLibrary();
  return -1;
}

// The library's answer counts when it is above 0: started with port 0 and told 40123, this returns
// 40123. Otherwise it is the port asked for.
uint32_t tTPKTServerWrapper::ListeningPort() const {
  if (!active_ || getServerPort_ == nullptr) return port_;
  const int32_t port = getServerPort_(serverId_);
  return port > 0 ? static_cast<uint32_t>(port) : port_;
}

// The pointers lead into the library, so they are cleared along with it; the calls that test them
// then return false.
void tTPKTServerWrapper::UnloadLibrary() {
  lib_.Unload();
  sendToClient_ = nullptr;
  disconnectClient_ = nullptr;
  stopServer_ = nullptr;
  startServer_ = nullptr;
  startBoundedServer_ = nullptr;
  dataHandled_ = nullptr;
  sendToAll_ = nullptr;
  sendTo_ = nullptr;
  getServerPort_ = nullptr;
}

int32_t tTPKTServerWrapper::intStopTPKTServer() {
  // First, so that events raised during the stop find no wrapper. The registry lock is free again
  // before stopServer_ runs, so a callback waiting for it can finish.
  TPKTServerWrapperHolder.UnregisterServer(this);
  int32_t r = stopServer_ ? stopServer_(serverId_) : -1;
  serverId_ = -1;
  active_ = false;
  UnloadLibrary();
  return r;
}

// The library answers 0 for success. An inactive server gives false without a call, as in the
// other sending methods.
bool tTPKTServerWrapper::SendToClient(int32_t ClientID, const void* Data, int32_t Size) {
  return active_ && sendToClient_ && sendToClient_(serverId_, ClientID, Data, Size) == 0;
}

bool tTPKTServerWrapper::SendToAll(const void* Data, int32_t Size) {
  return active_ && sendToAll_ && sendToAll_(serverId_, Data, Size) == 0;
}

bool tTPKTServerWrapper::SendTo(const std::string& Host, uint16_t Port, const void* Data, int32_t Size) {
  return active_ && sendTo_ && sendTo_(serverId_, Host.c_str(), Port, Data, Size) == 0;
}

bool tTPKTServerWrapper::DisconnectClient(int32_t ClientID) {
  return active_ && disconnectClient_ && disconnectClient_(serverId_, ClientID) == 0;
}

// Read at the next start; a server already running keeps the way it was started. StartServer does
// not reset it, so later starts are bounded too.
void tTPKTServerWrapper::SetBounds(const TSrvBounds& Bounds) {
  bounds_ = Bounds;
  bounded_ = true;
}

// Takes effect at the next start, and only with a handler and a mark above 0.
void tTPKTServerWrapper::SetSendLoad(uint32_t Mark, intOnSendLoadProc Handler) {
  sendLoadMark_ = Mark;
  onSendLoad_ = std::move(Handler);
}

// Only a bounded start insists on this entry; after a plain one the result is false if the library
// has none.
bool tTPKTServerWrapper::DataHandled(int32_t ClientID, int32_t Size) {
  return active_ && dataHandled_ && dataHandled_(serverId_, ClientID, Size) == 0;
}

// S holds the address on true and an error text on false, so the result must be checked before S
// is used. The library is loaded through a handle of its own, apart from any wrapper's.
bool GetFirstLocalIP(std::string& S) {
  S.clear();
  TDynamicLibrary lib;
  if (!LoadRuntimeLibrary(lib, ServerTransportDllName, kServerEntries)) {
    S = "Error <DLL \"srv_MUVA_TPKT_Transport.dll\" not found>";
    return false;
  }
  auto list = lib.EntryAs<TGetListAccessibleInterfacesProc>("GetListAccessibleInterfaces");
  if (!list) {
    S = "Error <Too old DLL \"srv_MUVA_TPKT_Transport.dll\" was found>";
    return false;
  }
  std::string buf(2049, '\0');
  int32_t size = 2049;
  int32_t r = list(0, buf.data(), &size);
  if (r != 0) {
    S = "Error <GetListAccessibleInterfaces> code=" + IntToStr(r);
    return false;
  }
  KeepLibraryText(buf, size);
  std::vector<std::string> items = CommaTextToList(buf);
  if (items.empty()) {
    S = "Error <No one net interface found>";
    return false;
  }
  S = items.front();
  return true;
}
