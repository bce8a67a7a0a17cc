#include "platform/ScmRoot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

std::string ScmRootPath() {
  const char* root = std::getenv("SCM_ROOT");
  if (root == nullptr || *root == '\0') return "/dev/shm/muva-scm";
  std::string path = root;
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
