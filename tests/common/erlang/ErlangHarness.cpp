#include "tests/common/erlang/ErlangHarness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

extern char** environ;

#ifndef MUVA_ESCRIPT
#define MUVA_ESCRIPT ""
#endif
#ifndef MUVA_ERLC
#define MUVA_ERLC ""
#endif
#ifndef MUVA_ERLANG_PREBUILT_DIR
#define MUVA_ERLANG_PREBUILT_DIR ""
#endif

namespace muva::erlang {
namespace {

namespace fs = std::filesystem;

std::string TempPattern(const char* stem) {
  return (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A scratch file of one run, closed on exec so that runs started from other
// threads do not inherit it; removed with the object.
class TempFile {
 public:
  TempFile() {
    std::string pattern = TempPattern("muva-asn1x-");
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("mkostemp");
    path_ = pattern;
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }

  void WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("write " + path_);
      done += static_cast<std::size_t>(n);
    }
    Rewind();
  }

  std::string ReadAll() {
    Rewind();
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("read " + path_);
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void Rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) ThrowErrno("lseek " + path_);
  }

  int fd_ = -1;
  std::string path_;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "asn1x";
  for (const auto& a : args) text += " " + a;
  return text;
}

}  // namespace

bool Available() {
  static const bool found = std::string(MUVA_ESCRIPT).size() > 0 &&
                            std::string(MUVA_ERLC).size() > 0 &&
                            ::access(MUVA_ESCRIPT, X_OK) == 0 &&
                            ::access(MUVA_ERLC, X_OK) == 0;
  return found;
}

RunResult RunHarness(const std::vector<std::string>& args,
                     const std::vector<std::string>& input) {
  RunResult result;
  if (!Available()) {
    result.errors = "Erlang not installed";
    return result;
  }
  TempFile in, out, err;
  std::string text;
  for (const auto& line : input) text += OneLine(line) + "\n";
  in.WriteAll(text);

  std::vector<std::string> argvText{MUVA_ESCRIPT, MUVA_ASN1X};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, MUVA_ESCRIPT, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.errors = std::string("cannot start escript: ") + std::strerror(rc);
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.lines = SplitLines(out.ReadAll());
  result.errors = err.ReadAll();
  return result;
}

std::vector<std::string> ProtocolAsnFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(MUVA_ASN1_DIR, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".asn")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

CompiledModules::CompiledModules(const std::vector<std::string>& asnFiles) {
  std::string pattern = TempPattern("muva-erlasn1-");
  if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp");
  dir_ = pattern;
  if (asnFiles.empty()) {
    compileErrors_ = "no ASN.1 files given";
    return;
  }
  std::vector<std::string> args{"compile", dir_};
  args.insert(args.end(), asnFiles.begin(), asnFiles.end());
  RunResult run = RunHarness(args);
  ok_ = run.exitCode == 0;
  if (!ok_) {
    compileErrors_ = run.errors;
    for (const auto& line : run.lines) compileErrors_ += line + "\n";
  }
}

CompiledModules::CompiledModules(Prebuilt, std::string dir)
    : dir_(std::move(dir)), owned_(false), ok_(true) {}

CompiledModules::~CompiledModules() {
  if (!owned_) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

namespace {

// The build's compile is usable when it succeeded for exactly the current
// sources and none of them changed after it.
bool PrebuiltIsCurrent(const fs::path& dir, const std::vector<std::string>& sources) {
  std::error_code ec;
  const fs::path marker = dir / "asn1x.ok";
  auto stamp = fs::last_write_time(marker, ec);
  if (ec) return false;
  std::ifstream in(marker);
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) listed.push_back(line);
  std::sort(listed.begin(), listed.end());
  if (listed != sources) return false;
  for (const auto& s : sources) {
    auto t = fs::last_write_time(s, ec);
    if (ec || t > stamp) return false;
  }
  return true;
}

}  // namespace

const CompiledModules& ProtocolModules() {
  static const auto modules = [] {
    const auto sources = ProtocolAsnFiles();
    if (Available() && PrebuiltIsCurrent(MUVA_ERLANG_PREBUILT_DIR, sources))
      return std::make_unique<CompiledModules>(CompiledModules::Prebuilt{},
                                               MUVA_ERLANG_PREBUILT_DIR);
    return std::make_unique<CompiledModules>(sources);
  }();
  return *modules;
}

std::vector<std::string> CompiledModules::Run(const std::vector<std::string>& args,
                                              const std::vector<std::string>& input,
                                              std::size_t expectedLines) const {
  if (!ok_) throw std::runtime_error("modules not compiled: " + compileErrors_);
  RunResult run = RunHarness(args, input);
  if (run.exitCode != 0 || run.lines.size() != expectedLines) {
    throw std::runtime_error(Describe(args) + " failed (exit " + std::to_string(run.exitCode) +
                             ", " + std::to_string(run.lines.size()) + " of " +
                             std::to_string(expectedLines) + " lines): " + run.errors);
  }
  return run.lines;
}

std::vector<std::string> CompiledModules::Roundtrip(
    const std::string& module,
    const std::vector<std::pair<std::string, std::string>>& typeHex) const {
  std::vector<std::string> input;
  for (const auto& [type, hex] : typeHex) input.push_back(type + " " + hex);
  if (input.empty()) return {};
  return Run({"roundtrip", dir_, module}, input, input.size());
}

std::vector<std::string> CompiledModules::Generate(const std::string& module,
                                                   const std::string& type, int n,
                                                   unsigned seed) const {
  if (n <= 0) return {};
  return Run({"gen", dir_, module, type, std::to_string(n), std::to_string(seed)}, {},
             static_cast<std::size_t>(n));
}

std::string CompiledModules::Encode(const std::string& module, const std::string& type,
                                    const std::string& erlangTerm) const {
  return Run({"encode", dir_, module}, {type + " " + erlangTerm}, 1).front();
}

std::string CompiledModules::Decode(const std::string& module, const std::string& type,
                                    const std::string& hex) const {
  return Run({"decode", dir_, module}, {type + " " + hex}, 1).front();
}

}  // namespace muva::erlang
