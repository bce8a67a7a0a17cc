#pragma once
// The router thread. For now the least of it: it starts, takes reload
// requests, logs them and ends when terminated.
#include <atomic>
#include <string>

#include "platform/Handle.h"
#include "platform/Thread.h"

class tFifoQueue;

// The program's log procedure: one line of text.
typedef void (*TRouterLogProc)(const std::string& text);

// The published log procedure: the program's while its body runs, else null.
// Readers on the router thread test it before each call.
extern TRouterLogProc LogProc;

class TRoutProcessor : public TThread {
 public:
  // Keeps the log procedure for every line of the router and starts the
  // thread at once. Its creator terminates it, waits for it and deletes it.
  explicit TRoutProcessor(TRouterLogProc logProc);
  ~TRoutProcessor() override;

  // The program settings file: the executable's path with the extension ".ini".
  static std::string GetIniFileName();
  // true sets, false resets the auto-reset reload event; no effect before the
  // thread has created it.
  void SetReloadRequest(bool request);

  int ProtocolLevel = 3;

 protected:
  void Execute() override;

 private:
  // Consumes the reload event.
  bool IsReloadRequested();
  void Log(int level, const std::string& text);

  TRouterLogProc logProc_;
  std::atomic<HANDLE> reloadEvent_{nullptr};
  tFifoQueue* queue_ = nullptr;
};
