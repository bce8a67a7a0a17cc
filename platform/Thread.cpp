#include "platform/Thread.h"

#include <chrono>

TThread::~TThread() {
  Terminate();
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) thread_.join();
}

void TThread::Resume() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread(&TThread::Run, this);
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    FatalException = std::current_exception();
  }
  finished_ = true;
}

int TThread::WaitFor() {
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) thread_.join();
  return ReturnValue;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
