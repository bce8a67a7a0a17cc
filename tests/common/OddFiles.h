#pragma once
// What a careless or hostile local user may put in place of a file the
// program reads: a FIFO (an open for reading waits for a writer), a unix
// socket, a device that never ends (/dev/zero, through a link) or a folder.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/common/WaitUntil.h"

enum class TOddFile { Fifo, Socket, EndlessDevice, Folder };

inline const char* OddFileName(TOddFile kind) {
  switch (kind) {
    case TOddFile::Fifo: return "a FIFO";
    case TOddFile::Socket: return "a socket";
    case TOddFile::EndlessDevice: return "a device";
    default: return "a folder";
  }
}

// Puts one at path (nothing may be there yet); false when it could not.
inline bool PutOddFile(const std::string& path, TOddFile kind) {
  switch (kind) {
    case TOddFile::Fifo: return mkfifo(path.c_str(), 0666) == 0;
    case TOddFile::EndlessDevice: return symlink("/dev/zero", path.c_str()) == 0;
    case TOddFile::Folder: return mkdir(path.c_str(), 0777) == 0;
    case TOddFile::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) close(fd);  // the socket file stays
      return bound;
    }
  }
  return false;
}

// Runs work on a thread of its own and waits for it with the generous
// deadline. When it has not ended by then (held by a FIFO at fifoPath), a
// writer opens the FIFO so that the thread can end, and the answer is false.
inline bool EndsInTime(const std::function<void()>& work, const std::string& fifoPath = "") {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread worker([work, done] {
    work();
    done->set_value();
  });
  const bool inTime = WaitUntil(
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kEventWaitMs);
  if (inTime) {
    worker.join();
    return true;
  }
  const int writer = fifoPath.empty() ? -1 : open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) {
    close(writer);
    worker.join();
  } else {
    worker.detach();
  }
  return false;
}
