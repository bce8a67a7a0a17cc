#include "platform/ScmRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/ScmLog.h"
#include "platform/ScmProcess.h"

namespace {
constexpr mode_t kShared = 01777;
constexpr mode_t kOwn = 0700;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// What makes the database's folders as root, from the source tree.
constexpr const char* kRemedy = "systemd-tmpfiles --create \"$PWD/tools/scmboot/muva-scm.tmpfiles\"";

std::string Parent(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

thread_local std::string lastFailure;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Keeps where and why a step failed, with errno kept for the caller.
void Failed(const std::string& path, const std::string& why, int err) {
  lastFailure = path + " " + why;
  errno = err;
}

// Makes what is missing above $SCM_ROOT: that is outside the shared state,
// folders anybody may pass (0755, whatever the umask).
int MakeParents(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    Failed(path, "is not a folder", ENOTDIR);
    return ENOTDIR;
  }
  if (const int err = errno; err != ENOENT) {
    Failed(path, "cannot be reached: " + ErrnoText(err), err);
    return err;
  }
  if (path != "/")
    if (int err = MakeParents(Parent(path)); err != 0) return err;
  if (mkdir(path.c_str(), 0755) != 0) {
    if (errno == EEXIST) return 0;
    const int err = errno;
    Failed(path, "cannot be made: " + ErrnoText(err), err);
    return err;
  }
  if (const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    fchmod(fd, 0755);
    close(fd);
  }
  return 0;
}

bool Trusted(const struct stat& st) {
  return S_ISDIR(st.st_mode) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// A folder of the shared state that is not used: named with its owner in the
// log, once per process, and kept as the failure (errno last: the look-up of
// the owner's name and the log may change it).
void Refused(const std::string& path, uid_t owner, const std::string& failure, const std::string& reason,
             int err) {
  ScmLogOnce("Shared folder " + path + " of user " + UserText(owner) + " refused: " + reason);
  Failed(path, failure, err);
}

// Opens the entry name of the folder at (made first when create is set) as a
// folder of the shared state, shown as path; -1 with errno, EACCES for a link
// or a folder that cannot be trusted. Root takes only folders of its own:
// another user's could have been made by anybody before root made it, and
// its owner could replace what root keeps there.
int OpenChecked(int at, const std::string& name, const std::string& path, bool create) {
  bool made = false;
  if (create) {
    if (mkdirat(at, name.c_str(), kShared) == 0) {
      made = true;
    } else if (const int err = errno; err != EEXIST) {
      Failed(path, "cannot be made: " + ErrnoText(err), err);
      return -1;
    }
  }
  const int fd = openat(at, name.c_str(), kFolderFlags);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    const bool there = fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISLNK(st.st_mode))
      Refused(path, st.st_uid, "is a link", "a link", EACCES);
    else if (err == ELOOP)
      Failed(path, "is a link", EACCES);
    else if (there && err == ENOTDIR)
      Refused(path, st.st_uid, "is not a folder", "not a folder", ENOTDIR);
    else
      Failed(path, err == ENOTDIR ? "is not a folder" : "cannot be opened: " + ErrnoText(err), err);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    Failed(path, "cannot be opened: " + ErrnoText(err), err);
    return -1;
  }
  // The umask must not narrow a shared folder's mode.
  if (made && st.st_uid == geteuid() && fchmod(fd, kShared) == 0) st.st_mode = S_IFDIR | kShared;
  const bool trusted = Trusted(st);
  if (trusted && (geteuid() != 0 || st.st_uid == 0)) return fd;
  close(fd);
  // The machine's rule for the database makes both right: the remedy is named.
  const std::string remedy = "; make the database's folders root's, as root in the source tree: " +
                             std::string(kRemedy) +
                             " (the new machine's first step in docs/operating.md)";
  if (!trusted)
    Refused(path, st.st_uid, "can be written by others and is not sticky",
            "writable by others and not sticky" + remedy, EACCES);
  else
    Refused(path, st.st_uid, "belongs to user " + UserText(st.st_uid) + ", not to root",
            "root uses none of another user's" + remedy, EACCES);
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

// What an own folder of uid is: a folder, not a link, of that user that
// nobody else can write to.
bool OwnFolder(const struct stat& st, uid_t uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens an entry of the shared folder as the own folder of uid: the
// descriptor, or -1 with err 0 when it is none (gone, a link, another's) or
// the errno that kept a folder of that user from being opened.
int OpenUserFolder(int parent, const std::string& name, uid_t uid, int& err) {
  err = 0;
  const int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) {
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) err = errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (OwnFolder(st, uid)) {
    return fd;
  }
  close(fd);
  return -1;
}

struct TCandidate {
  std::string name;
  uid_t uid;
  std::size_t rank;  // among the folders of its user, the preferred one 0
};

// The entries of an open shared folder that are own folders of their user
// (only *onlyUid's when given), as they look without opening any: the
// preferred folder of every user ("<uid>", then by name) before the second
// of any, so that the many folders of one user come after everybody else's.
std::vector<TCandidate> Candidates(int parent, const uid_t* onlyUid) {
  std::vector<TCandidate> found;
  // A description of its own: a listing of the parent's would go on from
  // where the last one ended.
  const int listing = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (const dirent* entry = readdir(dir)) {
      uid_t uid = 0;
      if (!NameOwner(entry->d_name, uid) || (onlyUid != nullptr && uid != *onlyUid)) continue;
      struct stat st {};
      // Looked at again once opened; one that cannot be looked at is tried.
      if (fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? OwnFolder(st, uid) : errno != ENOENT)
        found.push_back({entry->d_name, uid, 0});
    }
    closedir(dir);
  } else if (listing >= 0) {
    close(listing);
  }
  std::sort(found.begin(), found.end(), [](const TCandidate& x, const TCandidate& y) {
    if (x.uid != y.uid) return x.uid < y.uid;
    if (x.name.size() != y.name.size()) return x.name.size() < y.name.size();
    return x.name < y.name;
  });
  for (std::size_t i = 1; i < found.size(); ++i)
    if (found[i].uid == found[i - 1].uid) found[i].rank = found[i - 1].rank + 1;
  std::stable_sort(found.begin(), found.end(),
                   [](const TCandidate& x, const TCandidate& y) { return x.rank < y.rank; });
  return found;
}

// The first own folder of the user, opened: 0, ENOENT when there is none,
// or the errno that kept one that is there from being opened (it is not made
// anew then).
int FirstOwnFolder(int parent, const std::string& path, uid_t self, TScmUserFolder& folder) {
  for (const TCandidate& candidate : Candidates(parent, &self)) {
    int err = 0;
    const int fd = OpenUserFolder(parent, candidate.name, self, err);
    if (fd >= 0) {
      folder = {fd, self, path + "/" + candidate.name};
      return 0;
    }
    if (err != 0) {
      Failed(path + "/" + candidate.name, "cannot be opened: " + ErrnoText(err), err);
      return err;
    }
  }
  return ENOENT;
}
}  // namespace

std::string ScmRootPath() {
  const char* root = std::getenv("SCM_ROOT");
  // On disk, so that installed services outlive a restart of the machine.
  if (root == nullptr || *root == '\0') return kScmDefaultRoot;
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
  return OpenChecked(AT_FDCWD, root, root, create);
}

int ScmOpenSharedAt(int root, const std::string& sub, bool create) {
  return OpenChecked(root, sub, ScmRootPath() + "/" + sub, create);
}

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

std::string ScmLastFailure() { return lastFailure; }

void ScmNoteFailure(const std::string& path, const std::string& why) {
  lastFailure = path.empty() ? "" : path + " " + why;
}

std::string ScmExistingAncestor(const std::string& path) {
  std::string at = path;
  struct stat st {};
  while (at != "/" && lstat(at.c_str(), &st) != 0 && errno == ENOENT) at = Parent(at);
  return at;
}

int ScmOwnFolder(const std::string& sub, bool create, TScmUserFolder& folder) {
  return ScmUserFolder(sub, geteuid(), getegid(), create, folder);
}

int ScmUserFolder(const std::string& sub, uid_t uid, gid_t gid, bool create, TScmUserFolder& folder) {
  const int parent = ScmOpenShared(sub, create);
  if (parent < 0) return errno;
  const bool own = uid == geteuid();
  const std::string path = ScmRootPath() + "/" + sub;
  int err = ENOENT;
  for (int attempt = 0; attempt < 100; ++attempt) {
    err = FirstOwnFolder(parent, path, uid, folder);
    if (err != ENOENT || !create) break;
    // "<uid>" first; when another user took that name, one of a random
    // suffix, which nobody can take ahead of its maker.
    std::string name = std::to_string(uid);
    if (attempt > 0) name += "." + std::to_string(std::random_device{}() & 0xFFFFFFu);
    // Another user's is made aside, under a name that is nobody's folder.
    const std::string made = own ? name : ".new." + std::to_string(std::random_device{}() & 0xFFFFFFu);
    if (mkdirat(parent, made.c_str(), kOwn) != 0) {
      if (errno != EEXIST) {
        err = errno;
        Failed(path + "/" + made, "cannot be made: " + ErrnoText(err), err);
        break;
      }
      continue;  // made by this user meanwhile, or taken: look again
    }
    if (const int fd = openat(parent, made.c_str(), kFolderFlags); fd >= 0) {
      const bool given = fchmod(fd, kOwn) == 0 && (own || fchown(fd, uid, gid) == 0);
      close(fd);
      if (!own && (!given || renameat2(parent, made.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0)) {
        const int kept = errno;
        unlinkat(parent, made.c_str(), AT_REMOVEDIR);
        if (given && kept == EEXIST) continue;  // taken meanwhile: look again
        err = kept;
        Failed(path + "/" + name, "cannot be made: " + ErrnoText(err), err);
        break;
      }
    }
  }
  close(parent);
  return err;
}

int ScmEachUserFolder(const std::string& sub, const uid_t* onlyUid, const TScmFolderVisit& visit,
                      const TScmFolderFault& fault) {
  const int parent = ScmOpenShared(sub, false);
  if (parent < 0) return errno == ENOENT ? ENOENT : EACCES;
  const std::string path = ScmRootPath() + "/" + sub;
  for (const TCandidate& candidate : Candidates(parent, onlyUid)) {
    int err = 0;
    const TScmUserFolder folder{OpenUserFolder(parent, candidate.name, candidate.uid, err), candidate.uid,
                                path + "/" + candidate.name};
    if (folder.fd < 0) {
      if (err != 0 && fault) fault(folder, err);
      continue;
    }
    const bool more = visit(folder);
    close(folder.fd);
    if (!more) break;
  }
  close(parent);
  return 0;
}
