#pragma once
// The class library's thread class on std::thread. A thread is always created
// suspended (a derived object is not complete before its constructor ends) and
// starts with Resume; Execute runs on the new thread; Terminate only sets the flag that Execute polls; WaitFor blocks until
// Execute has returned. An exception that escapes Execute ends the thread, not
// the process, and is kept in FatalException.
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/LastError.h"

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Terminates and waits for a thread that still runs.
  virtual ~TThread();

  // Starts a thread created suspended; a second call does nothing.
  void Resume();
  void Terminate() { terminated_ = true; }
  // Blocks until Execute has returned; returns ReturnValue.
  int WaitFor();
  bool Finished() const { return finished_; }

  std::exception_ptr FatalException;
  int ReturnValue = 0;

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return terminated_; }

 private:
  void Run();

  std::mutex lock_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
};

void Sleep(DWORD milliseconds);
