#include "platform/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(dir);  // another thread made it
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
