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

// Makes what is missing above $SCM_ROOT: that is outside the shared state.
int MakeParents(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (path != "/")
    if (int err = MakeParents(Parent(path)); err != 0) return err;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

bool Trusted(const struct stat& st) {
  return S_ISDIR(st.st_mode) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// Opens the entry name of the folder at (made first when create is set) as a
// folder of the shared state; -1 with errno, EACCES for a link or a folder
// that cannot be trusted.
int OpenChecked(int at, const std::string& name, bool create) {
  bool made = false;
  if (create) {
    if (mkdirat(at, name.c_str(), kShared) == 0)
      made = true;
    else if (errno != EEXIST)
      return -1;
  }
  const int fd = openat(at, name.c_str(), kFolderFlags);
  if (fd < 0) {
    struct stat st {};
    if (errno == ELOOP || (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
      errno = EACCES;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // The umask must not narrow a shared folder's mode.
  if (made && st.st_uid == geteuid() && fchmod(fd, kShared) == 0) st.st_mode = S_IFDIR | kShared;
  if (Trusted(st)) return fd;
  close(fd);
  errno = EACCES;
  return -1;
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

int ScmOpenRoot(bool create) {
  const std::string root = ScmRootPath();
  if (create)
    if (int err = MakeParents(Parent(root)); err != 0) {
      errno = err;
      return -1;
    }
  return OpenChecked(AT_FDCWD, root, create);
}

int ScmOpenSharedAt(int root, const std::string& sub, bool create) { return OpenChecked(root, sub, create); }

int ScmOpenShared(const std::string& sub, bool create) {
  const int root = ScmOpenRoot(create);
  if (root < 0) return -1;
  const int fd = ScmOpenSharedAt(root, sub, create);
  const int err = errno;
  close(root);
  errno = err;
  return fd;
}

bool ScmFolderWritable(int folder) { return access(("/proc/self/fd/" + std::to_string(folder)).c_str(), W_OK) == 0; }

std::string ScmExistingAncestor(const std::string& path) {
  std::string at = path;
  struct stat st {};
  while (at != "/" && lstat(at.c_str(), &st) != 0 && errno == ENOENT) at = Parent(at);
  return at;
}

int ScmOwnFolder(const std::string& sub, bool create, TScmUserFolder& folder) {
  const int parent = ScmOpenShared(sub, create);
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
  const int parent = ScmOpenShared(sub, false);
  if (parent < 0) return errno == ENOENT ? ENOENT : EACCES;
  folders = Scan(parent, ScmRootPath() + "/" + sub, onlyUid);
  close(parent);
  return 0;
}

void ScmCloseFolders(std::vector<TScmUserFolder>& folders) {
  for (const TScmUserFolder& f : folders) close(f.fd);
  folders.clear();
}
