#include "platform/ScmRoot.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kShared = 01777;

std::string Parent(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

int MakeFolder(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (path != "/")
    if (int err = MakeFolder(Parent(path), 0755); err != 0) return err;
  if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST ? 0 : errno;
  // The umask must not narrow a shared folder's mode. The folder is set
  // through a descriptor of its own, so that a link put in its place since
  // is not followed.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, mode);
    close(fd);
  }
  return 0;
}
}  // namespace

std::string ScmRootPath() {
  const char* root = std::getenv("SCM_ROOT");
  if (root == nullptr || *root == '\0') return "/dev/shm/muva-scm";
  std::string path = root;
  // A service runs in "/": a relative folder would name another place there.
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int ScmMakeSharedFolder(const std::string& sub) {
  const std::string root = ScmRootPath();
  if (int err = MakeFolder(root, kShared); err != 0) return err;
  return MakeFolder(root + "/" + sub, kShared);
}

bool ScmTrustedFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

std::string ScmExistingAncestor(const std::string& path) {
  std::string at = path;
  struct stat st {};
  while (at != "/" && lstat(at.c_str(), &st) != 0 && errno == ENOENT) at = Parent(at);
  return at;
}
