// A TPKT server in a process that has used up its descriptors, for the test
// of accepting under a shortage.
//
//   tpkt_fd_shortage LIBRARY-FOLDER LOG-EXECUTABLE [SPARE]
//
// The module log is the one of LOG-EXECUTABLE. Prints "port P" once the
// server listens on 127.0.0.1:P and "full" once the process has no
// descriptor left; then "new" for each client the server accepts, or, with
// SPARE (the server keeps that many descriptors free), "new F" with the
// descriptors F free once it has. Each line "free N" on standard input
// closes N of its descriptors and answers "freed". Ends at the end of its
// input.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Icommontransport.h"
#include "app/Ulog.h"
#include "app/Uservertransport.h"
#include "tests/common/LoopbackPort.h"

namespace {

// Written straight to descriptor 1: a stream could want a descriptor or memory.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t w = write(1, text.data(), text.size());
  (void)w;
}

// Reads one line from standard input; false at its end.
bool ReadLine(std::string& line) {
  line.clear();
  char c;
  for (;;) {
    ssize_t got = read(0, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// The descriptors the process may still open; the listing's own is closed again.
long FreeDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  long open = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++open;
  closedir(dir);
  return static_cast<long>(limit.rlim_cur) - (open - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tpkt_fd_shortage LIBRARY-FOLDER LOG-EXECUTABLE [SPARE]\n");
    return 2;
  }
  const int32_t spare = argc == 4 ? std::stoi(argv[3]) : 0;
  SetRuntimeLibraryFolder(argv[1]);
  InitializeModuleLogFor(argv[2]);
  // A first line while descriptors are plenty: the sanitizers' first check of
  // the log's types takes descriptors of its own.
  ModuleLog("tpkt_fd_shortage started");
  tTPKTServerWrapper server;
  if (spare > 0) server.SetBounds({0, spare, 0, 0});
  uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && !server.Active(); ++attempt) {
    port = FreePort();
    server.StartServer("127.0.0.1", port, nullptr, nullptr,
                       [spare](tTPKTServerWrapper*, int32_t, const char*, uint32_t) {
                         Say(spare > 0 ? "new " + std::to_string(FreeDescriptors()) : "new");
                       },
                       nullptr);
  }
  if (!server.Active()) return 1;
  Say("port " + std::to_string(port));

  // A low limit, then every descriptor below it taken.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  std::vector<int> taken;
  taken.reserve(limit.rlim_cur);
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  if (errno != EMFILE) return 1;
  Say("full");

  for (std::string line; ReadLine(line);) {
    if (line.rfind("free ", 0) != 0) continue;
    for (int n = std::stoi(line.substr(5)); n > 0 && !taken.empty(); --n) {
      close(taken.back());
      taken.pop_back();
    }
    Say("freed");
  }
  server.StopServer();
  return 0;
}
