#include "platform/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Closes fd keeping errno, and gives -1.
int CloseFailed(int fd, int error) {
  if (fd >= 0) close(fd);
  errno = error;
  return -1;
}

// The folder name at the folder descriptor, made with OwnFolderMode when
// missing; never through a link.
int OpenOwnFolderAt(int at, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name.c_str(), kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  const bool made = mkdirat(at, name.c_str(), OwnFolderMode) == 0;
  if (!made && errno != EEXIST) return -1;
  fd = openat(at, name.c_str(), kFlags);
  // The umask narrowed it.
  if (fd >= 0 && made) fchmod(fd, OwnFolderMode);
  return fd;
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
  // O_NONBLOCK: a pipe put in its place must not hold the open up.
  const int kOpen = (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  bool made = false;
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    fd = openat(folder, path.c_str(), kOpen);
    if (fd >= 0 || errno != ENOENT) break;
    fd = openat(folder, path.c_str(), kOpen | O_CREAT | O_EXCL, OwnFileMode);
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
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

int OpenOwnFolder(const std::string& base, std::string_view sub) {
  int fd = open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && !sub.empty()) {
    const size_t slash = sub.find(PathDelim);
    const std::string name(sub.substr(0, slash));
    sub = slash == std::string_view::npos ? std::string_view() : sub.substr(slash + 1);
    if (name.empty()) continue;
    const int next = OpenOwnFolderAt(fd, name);
    if (next < 0) return CloseFailed(fd, errno);
    close(fd);
    fd = next;
  }
  return fd;
}

bool IsRefusedInTheWay(int error) {
  return error == ELOOP || error == ENOTDIR || error == EISDIR || error == EMLINK || error == ENXIO ||
         error == EINVAL;
}

bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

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
