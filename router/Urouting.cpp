#include "router/Urouting.h"

#include "app/Uqueue.h"
#include "platform/Event.h"
#include "platform/FileUtils.h"

TRouterLogProc LogProc = nullptr;

namespace {
constexpr uint32_t kQueueWaitMs = 200;
}

TRoutProcessor::TRoutProcessor(TRouterLogProc logProc) : logProc_(logProc) {
  ProtocolLevel = 3;
  Resume();
}

TRoutProcessor::~TRoutProcessor() {
  Terminate();
  WaitFor();
}

std::string TRoutProcessor::GetIniFileName() { return ChangeFileExt(ExecutablePath(), ".ini"); }

void TRoutProcessor::SetReloadRequest(bool request) {
  HANDLE event = reloadEvent_.load();
  if (event == nullptr) return;
  if (request)
    SetEvent(event);
  else
    ResetEvent(event);
}

bool TRoutProcessor::IsReloadRequested() {
  HANDLE event = reloadEvent_.load();
  return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void TRoutProcessor::Log(int level, const std::string& text) {
  if (logProc_ != nullptr && level <= ProtocolLevel) logProc_(text);
}

void TRoutProcessor::Execute() {
  queue_ = new tFifoQueue;
  reloadEvent_ = CreateEventA(nullptr, false, false, nullptr);
  while (!Terminated()) {
    if (tQueueElement* element = queue_->GetElement(kQueueWaitMs)) FreeQueueElement(element);
    if (IsReloadRequested()) Log(1, "Settings reload requested");
  }
  while (tQueueElement* element = queue_->GetElement(0)) FreeQueueElement(element);
  delete queue_;
  queue_ = nullptr;
  // The main thread only sets the event while the thread runs; it has ended
  // its requests before asking the thread to terminate.
  CloseHandle(reloadEvent_.exchange(nullptr));
}
