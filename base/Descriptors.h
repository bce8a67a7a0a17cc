#pragma once
// Descriptor counts: what a process holds, and what this one may still open
// (RLIMIT_NOFILE). Header only, on the C library alone: the server transport
// library weighs its newcomers by it, and the platform's descriptor header
// brings it to the program and the plug-ins.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace descriptors_detail {
// The descriptors listed in a /proc fd folder whose numbers lie below
// `below`; -1 when it cannot be listed (errno set).
inline long CountEntries(const std::string& folder, unsigned long below = ULONG_MAX) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  long entries = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::strtoul(entry->d_name, nullptr, 10) < below) ++entries;
  closedir(dir);
  return entries;
}
}  // namespace descriptors_detail

// The descriptors process pid holds; -1 when that cannot be read.
inline long OpenDescriptors(pid_t pid) {
  return descriptors_detail::CountEntries("/proc/" + std::to_string(pid) + "/fd");
}

// Descriptors this process may still open: the numbers below its soft limit
// that it holds no descriptor on. None when it has no descriptor left to
// look; LONG_MAX when it has no bound or the system does not tell.
inline long FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  const long held = descriptors_detail::CountEntries("/proc/self/fd", static_cast<unsigned long>(limit.rlim_cur));
  if (held < 0) return errno == EMFILE || errno == ENFILE ? 0 : LONG_MAX;
  return static_cast<long>(limit.rlim_cur) - (held - 1);  // the listing's own descriptor is closed again
}
