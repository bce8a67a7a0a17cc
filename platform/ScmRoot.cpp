#include "platform/ScmRoot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

int ScmMakeFolder(const std::string& path, unsigned mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int err = ScmMakeFolder(path.substr(0, slash), 0755);
    if (err != 0) return err;
  }
  if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST ? 0 : errno;
  // The umask must not narrow a shared folder's mode.
  chmod(path.c_str(), mode);
  return 0;
}

bool ScmTrustedFolder(const std::string& path, bool shared) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (shared && (st.st_mode & S_ISVTX) != 0);
}
