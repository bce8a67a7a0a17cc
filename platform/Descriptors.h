#pragma once
// Descriptor accounting: the counts (base/Descriptors.h, which the server
// transport library counts with too), and this process's soft limit raised
// to the hard one.
#include <sys/resource.h>

#include <cerrno>

#include "base/Descriptors.h"

// What RaiseDescriptorLimit found and did: the soft limit before and after,
// and the hard one. After equals before when the soft limit was at the hard
// one already, or could not be raised (error holds errno then).
struct TDescriptorLimitRaise {
  rlim_t before = 0;
  rlim_t after = 0;
  rlim_t hard = 0;
  int error = 0;
};

// Raises this process's soft limit to its hard one: what it may hold is then
// what its user was granted, not a shell's default.
inline TDescriptorLimitRaise RaiseDescriptorLimit() {
  TDescriptorLimitRaise raise;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    raise.error = errno;
    return raise;
  }
  raise.before = raise.after = limit.rlim_cur;
  raise.hard = limit.rlim_max;
  if (limit.rlim_cur >= limit.rlim_max) return raise;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    raise.error = errno;
  else
    raise.after = limit.rlim_cur;
  return raise;
}
