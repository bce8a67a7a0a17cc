#include "platform/ScmRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kShared = 01777;
constexpr mode_t kOwn = 0700;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Parent(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder and what is missing above it. At the root of the shared
// state and below it (own set) a link is not followed but refused: anybody
// may have put one where the state is to go.
int MakeFolder(const std::string& path, mode_t mode, bool own) {
  struct stat st {};
  if ((own ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) == 0) {
    if (S_ISLNK(st.st_mode)) return EACCES;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) return errno;
  if (path != "/")
    if (int err = MakeFolder(Parent(path), 0755, false); err != 0) return err;
  if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST ? MakeFolder(path, mode, own) : errno;
  // The umask must not narrow a shared folder's mode. The folder is set
  // through a descriptor of its own, so that a link put in its place since
  // is not followed.
  const int fd = open(path.c_str(), kFolderFlags);
  if (fd >= 0) {
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, mode);
    close(fd);
  }
  return 0;
}

bool Trusted(const struct stat& st) {
  return S_ISDIR(st.st_mode) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The user id a folder name gives ("<uid>" or "<uid>.<suffix>"), or false.
bool NameOwner(const std::string& name, uid_t& uid) {
  std::size_t i = 0;
  unsigned long long value = 0;
  while (i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9') value = value * 10 + (name[i++] - '0');
  if (i == 0 || (i < name.size() && name[i] != '.') || (name[0] == '0' && i > 1)) return false;
  if (value >= static_cast<uid_t>(-1)) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

// Opens an entry of the shared folder as the own folder of uid, or -1.
int OpenUserFolder(int parent, const std::string& name, uid_t uid) {
  const int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return fd;
  close(fd);
  return -1;
}

// The shared folder $SCM_ROOT/<sub>, opened; -1 with errno (EACCES when it
// cannot be trusted).
int OpenShared(const std::string& sub) {
  const int fd = open((ScmRootPath() + "/" + sub).c_str(), kFolderFlags);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && Trusted(st)) return fd;
  close(fd);
  errno = EACCES;
  return -1;
}

// The own folders under an open shared folder, the preferred one of each
// user ("<uid>", then by name) first.
std::vector<TScmUserFolder> Scan(int parent, const std::string& path, const uid_t* onlyUid) {
  std::vector<std::pair<std::string, uid_t>> names;
  // A description of its own: a listing of the parent's would go on from
  // where the last one ended.
  const int listing = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (const dirent* entry = readdir(dir)) {
      uid_t uid = 0;
      if (NameOwner(entry->d_name, uid) && (onlyUid == nullptr || uid == *onlyUid))
        names.emplace_back(entry->d_name, uid);
    }
    closedir(dir);
  } else if (listing >= 0) {
    close(listing);
  }
  std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second < y.second;
    if (x.first.size() != y.first.size()) return x.first.size() < y.first.size();
    return x.first < y.first;
  });
  std::vector<TScmUserFolder> folders;
  for (const auto& [name, uid] : names)
    if (const int fd = OpenUserFolder(parent, name, uid); fd >= 0) folders.push_back({fd, uid, path + "/" + name});
  return folders;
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
  if (int err = MakeFolder(root, kShared, true); err != 0) return err;
  return MakeFolder(root + "/" + sub, kShared, true);
}

bool ScmTrustedFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && Trusted(st);
}

std::string ScmExistingAncestor(const std::string& path) {
  std::string at = path;
  struct stat st {};
  while (at != "/" && lstat(at.c_str(), &st) != 0 && errno == ENOENT) at = Parent(at);
  return at;
}

int ScmOwnFolder(const std::string& sub, bool create, TScmUserFolder& folder) {
  if (create)
    if (int err = ScmMakeSharedFolder(sub); err != 0) return err;
  const int parent = OpenShared(sub);
  if (parent < 0) return errno;
  const uid_t self = geteuid();
  const std::string path = ScmRootPath() + "/" + sub;
  int err = ENOENT;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<TScmUserFolder> found = Scan(parent, path, &self);
    if (!found.empty()) {
      folder = found.front();
      found.erase(found.begin());
      ScmCloseFolders(found);
      err = 0;
      break;
    }
    if (!create) break;
    // "<uid>" first; when another user took that name, one of a random
    // suffix, which nobody can take ahead of its maker.
    std::string name = std::to_string(self);
    if (attempt > 0) name += "." + std::to_string(std::random_device{}() & 0xFFFFFFu);
    if (mkdirat(parent, name.c_str(), kOwn) != 0) {
      if (errno != EEXIST) {
        err = errno;
        break;
      }
      continue;  // made by this user meanwhile, or taken: look again
    }
    if (const int fd = openat(parent, name.c_str(), kFolderFlags); fd >= 0) {
      fchmod(fd, kOwn);
      close(fd);
    }
  }
  close(parent);
  return err;
}

int ScmUserFolders(const std::string& sub, const uid_t* onlyUid, std::vector<TScmUserFolder>& folders) {
  folders.clear();
  const int parent = OpenShared(sub);
  if (parent < 0) return errno == ENOENT ? ENOENT : EACCES;
  folders = Scan(parent, ScmRootPath() + "/" + sub, onlyUid);
  close(parent);
  return 0;
}

void ScmCloseFolders(std::vector<TScmUserFolder>& folders) {
  for (const TScmUserFolder& f : folders) close(f.fd);
  folders.clear();
}
