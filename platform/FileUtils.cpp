#include "platform/FileUtils.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// Closes fd keeping errno, and gives -1.
int CloseFailed(int fd, int error) {
  if (fd >= 0) close(fd);
  errno = error;
  return -1;
}

// Opens an absolute path following no link in any of its parts, with one
// descriptor. A kernel without openat2 (before Linux 5.6) gets a walk of
// opens that follow no link, which holds two descriptors at a time.
int OpenFollowingNoLink(const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  int at = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string_view rest(path);
  while (at >= 0) {
    rest.remove_prefix(std::min(rest.find_first_not_of(PathDelim), rest.size()));
    const size_t slash = rest.find(PathDelim);
    const std::string name(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      const int file = openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      if (file < 0) return CloseFailed(at, errno);
      close(at);
      return file;
    }
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return CloseFailed(at, errno);
    close(at);
    at = next;
    rest.remove_prefix(slash + 1);
  }
  return -1;
}

// Opens a plain file of the program's with open(flags, mode): made with
// OwnFileMode when missing; anything but a plain file of one name refused.
template <typename Open>
int OpenPlainFile(const Open& open, int flags) {
  // O_NONBLOCK: a pipe put in its place must not hold the open up; a plain
  // file does not heed it.
  const int kOpen = (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    fd = open(kOpen, 0);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(kOpen | O_CREAT | O_EXCL, OwnFileMode);
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;  // EEXIST: made meanwhile, opened on the next turn
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) return CloseFailed(fd, errno);
  if (!S_ISREG(st.st_mode)) return CloseFailed(fd, EINVAL);
  if (st.st_nlink != 1) return CloseFailed(fd, EMLINK);
  if (made && fchmod(fd, OwnFileMode) != 0) return CloseFailed(fd, errno);  // the umask narrowed it
  // Emptied only once it is known to be the program's own file.
  if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) return CloseFailed(fd, errno);
  return fd;
}

// Makes the folder name in the folder parent (reached without a link) with
// OwnFolderMode; true when it was made or something stands there already
// (which the open below it then judges).
bool MakeFolderFollowingNoLink(const std::string& parent, const std::string& name) {
  const int at = OpenFollowingNoLink(parent, O_RDONLY | O_DIRECTORY, 0);
  if (at < 0) return false;
  const bool made = mkdirat(at, name.c_str(), OwnFolderMode) == 0;
  const int error = errno;
  close(at);
  if (!made) {
    errno = error;
    return error == EEXIST;
  }
  const int fd = OpenFollowingNoLink(parent + name, O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0) {
    fchmod(fd, OwnFolderMode);  // the umask narrowed it
    close(fd);
  }
  return true;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty() || DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  return MakeOwnFolder(dir);
}

bool MakeOwnFolder(const std::string& path) {
  // EEXIST: made before, or by another thread meanwhile.
  if (mkdir(path.c_str(), OwnFolderMode) != 0) return errno == EEXIST && DirectoryExists(path);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, OwnFolderMode);  // the umask narrowed it
    close(fd);
  }
  return true;
}

int OpenOwnFile(const std::string& path, int flags, int folder) {
  return OpenPlainFile([&](int f, mode_t m) { return openat(folder, path.c_str(), f, m); }, flags);
}

std::string ResolvedPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved = real;
  free(real);
  return resolved;
}

namespace {

// The base folder with every link followed, with its trailing '/'; "" with
// errno when it leads to nothing.
std::string ResolvedBase(const std::string& base) {
  char* real = realpath(base.empty() ? "." : base.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved = IncludeTrailingPathDelimiter(real);
  free(real);
  return resolved;
}

// Makes the folders of sub (each part before a '/') that are missing, each in
// the one above it, below the resolved base.
bool MakeFoldersBelow(std::string parent, std::string_view sub) {
  for (size_t slash; (slash = sub.find(PathDelim)) != std::string_view::npos; sub.remove_prefix(slash + 1)) {
    if (slash == 0) continue;
    const std::string name(sub.substr(0, slash));
    if (!MakeFolderFollowingNoLink(parent, name)) return false;
    parent += name + PathDelim;
  }
  return true;
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

int OpenOwnFileBelow(const std::string& base, std::string_view sub, int flags) {
  const std::string resolved = ResolvedBase(base);
  if (resolved.empty()) return -1;
  const std::string path = resolved + std::string(sub);
  const auto open = [&](int f, mode_t m) { return OpenFollowingNoLink(path, f, m); };
  const int fd = OpenPlainFile(open, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (!MakeFoldersBelow(resolved, sub)) return -1;  // a folder is missing
  return OpenPlainFile(open, flags);
}

bool TOwnFolderBelow::IsPathOf(const std::string& base, std::string_view folder) const {
  // path_ is base, a '/' when base has none and folder follows, and folder
  // without its trailing '/'.
  std::string_view rest(path_);
  if (!rest.starts_with(base)) return false;
  rest.remove_prefix(base.size());
  if (folder.empty()) return rest.empty();
  if (!base.empty() && base.back() != PathDelim) {
    if (!rest.starts_with(PathDelim)) return false;
    rest.remove_prefix(1);
  }
  return rest == folder.substr(0, folder.size() - 1);
}

bool TOwnFolderBelow::Holds(const std::string& base, std::string_view folder) {
  looked_ = false;
  if (fd_ < 0 || !IsPathOf(base, folder)) return false;
  struct stat st {};
  // The base is followed as it stands; a link put in the place of a folder
  // below it is not the folder held.
  const char* path = path_.empty() ? "." : path_.c_str();
  if (fstatat(AT_FDCWD, path, &st, folder.empty() ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  looked_ = S_ISDIR(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
  return looked_;
}

int TOwnFolderBelow::Open(const std::string& base, std::string_view sub, int flags) {
  const size_t slash = sub.rfind(PathDelim);
  const size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view folder = sub.substr(0, nameAt);
  const bool held = (looked_ && IsPathOf(base, folder)) || Holds(base, folder);
  looked_ = false;
  if (held) {
    const int fd = OpenOwnFile(std::string(sub.substr(nameAt)), flags, fd_);
    if (fd >= 0 || errno != ENOENT) return fd;  // ENOENT: the folder went meanwhile
  }
  return Take(base, sub, nameAt, flags);
}

int TOwnFolderBelow::Take(const std::string& base, std::string_view sub, size_t nameAt, int flags) {
  Release();
  const std::string resolved = ResolvedBase(base);
  if (resolved.empty()) return -1;
  const std::string_view folder = sub.substr(0, nameAt);
  const std::string folderPath = resolved + std::string(folder);
  int dir = OpenFollowingNoLink(folderPath, O_RDONLY | O_DIRECTORY, 0);
  if (dir < 0 && errno == ENOENT) {
    if (!MakeFoldersBelow(resolved, folder)) return -1;
    dir = OpenFollowingNoLink(folderPath, O_RDONLY | O_DIRECTORY, 0);
  }
  if (dir < 0) return OutOfDescriptors(errno) ? OpenOwnFileBelow(base, sub, flags) : -1;
  struct stat st {};
  if (fstat(dir, &st) != 0) return CloseFailed(dir, errno);
  const int fd = OpenOwnFile(std::string(sub.substr(nameAt)), flags, dir);
  if (fd < 0 && OutOfDescriptors(errno)) {
    close(dir);
    return OpenOwnFileBelow(base, sub, flags);
  }
  const int error = errno;
  fd_ = dir;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  path_ = base;
  if (!folder.empty()) {
    if (!path_.empty() && path_.back() != PathDelim) path_ += PathDelim;
    path_.append(folder.substr(0, folder.size() - 1));
  }
  errno = error;
  return fd;
}

void TOwnFolderBelow::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  looked_ = false;
}

bool IsRefusedInTheWay(int error) {
  return error == ELOOP || error == ENOTDIR || error == EISDIR || error == EMLINK || error == ENXIO ||
         error == EINVAL;
}

bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

namespace {
TFileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return fkRegular;
  if (S_ISDIR(mode)) return fkFolder;
  if (S_ISFIFO(mode)) return fkFifo;
  if (S_ISSOCK(mode)) return fkSocket;
  return fkDevice;
}
}  // namespace

TFileKind FileKindOf(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 ? KindOfMode(st.st_mode) : fkMissing;
}

const char* FileKindText(TFileKind kind) {
  switch (kind) {
    case fkMissing: return "nothing";
    case fkRegular: return "a regular file";
    case fkFolder: return "a folder";
    case fkFifo: return "a FIFO";
    case fkSocket: return "a socket";
    default: return "a device";
  }
}

int OpenRegularFile(const std::string& path, TFileKind* kind) {
  if (kind != nullptr) *kind = fkMissing;
  // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a
  // writer; on a regular file it changes nothing.
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = path.empty() ? ENOENT : errno;
    // A socket cannot be opened at all: say what stands there.
    if (kind != nullptr && error != ENOENT) *kind = FileKindOf(path);
    errno = error;
    return -1;
  }
  struct stat st {};
  const TFileKind found = fstat(fd, &st) == 0 ? KindOfMode(st.st_mode) : fkDevice;
  if (kind != nullptr) *kind = found;
  if (found != fkRegular) {
    close(fd);
    errno = found == fkFolder ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

bool ReadRegularFile(const std::string& path, std::string& text, TFileKind* kind) {
  text.clear();
  const int fd = OpenRegularFile(path, kind);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) text.clear();
  return ok;
}

std::string ExtractFilePath(std::string_view path) {
  size_t p = path.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t p = path.rfind(PathDelim);
  if (p == std::string_view::npos) return {};
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string ExtractFileName(std::string_view path) {
  size_t p = path.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind(PathDelim);
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind(PathDelim);
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(path) + std::string(ext);
  return std::string(path.substr(0, dot)) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  if (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDir() { return ExtractFilePath(ExecutablePath()); }
