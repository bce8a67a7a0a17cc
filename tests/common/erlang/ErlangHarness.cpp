/*
 * Sends commands to one long-lived Erlang child process and wraps its answers for tests.
 * CompiledModules turns each operation into an argument list plus input lines; Run passes them to
 * RunHarness and checks the exit code and line count. RunHarness holds one mutex and one Server
 * for the process, so a request and its answer are finished before the next begins. A Server that
 * records a failure is replaced on the next call. ProtocolModules picks the folder compiled by the
 * build if its marker is current, and otherwise compiles through the same path.
 */
#include "tests/common/erlang/ErlangHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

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

// The six X's have to be the last characters: mkostemp and mkdtemp replace them in place to make
// the name unique.
std::string TempPattern(const char* stem) {
  return (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A scratch file for a run's standard error, closed on exec so that runs
// started from other threads do not inherit it, appended to whatever the
// offset of reading; removed with the object.
class TempFile {
 public:
  TempFile() {
    std::string pattern = TempPattern("muva-asn1x-");
    // mkostemp writes the chosen name back into pattern, so path_ can be copied only after the
    // call.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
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

// Each break becomes one blank, so "a\r\nb" turns into "a" and "b" with two blanks between.
// Request relies on this to keep one input entry on one line.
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
  // Evaluated once, on the first call, and kept for the process: a path that appears or loses its
  // execute permission later does not change the answer.
  static const bool found = std::string(MUVA_ESCRIPT).size() > 0 &&
                            std::string(MUVA_ERLC).size() > 0 &&
                            ::access(MUVA_ESCRIPT, X_OK) == 0 &&
                            ::access(MUVA_ERLC, X_OK) == 0;
  return found;
}

namespace {

// One `asn1x serve` run that answers every request of this process: a
// start of Erlang costs seconds on a busy machine, a request milliseconds.
// Its standard input and output are one end of a socket pair (a send to a
// run that has ended fails instead of raising SIGPIPE), its standard error
// a scratch file, read when it ends unexpectedly.
class Server {
 public:
  // err_ is a member and so is already open when this body runs. A failed socketpair throws, while
  // a failed spawn is only recorded in failure_, which makes usable() false and lets Request
  // report it as an ordinary result.
  Server() {
    int pair[2];
    // Close-on-exec matters for both ends. If a child kept a copy of pair[0], closing fd_ in the
    // destructor would not give the run its end of input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) ThrowErrno("socketpair");
    fd_ = pair[0];
    std::vector<std::string> argvText{MUVA_ESCRIPT, MUVA_ASN1X, "serve"};
    // These pointers refer into argvText, which is complete before the first is taken and outlives
    // the spawn. The list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry the close-on-exec flag, so the child keeps
    // descriptors 0, 1 and 2 while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_.fd(), STDERR_FILENO);
    int rc = ::posix_spawn(&pid_, MUVA_ESCRIPT, &actions, nullptr, argv.data(), environ);
    // The parent's copy of pair[1] goes right after this; while it stayed open, recv on fd_ would
    // not see the end of the stream when the run ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // posix_spawn returns the error number instead of setting errno. Resetting pid_ to -1 keeps
    // the destructor from waiting for a child that does not exist.
    if (rc != 0) {
      pid_ = -1;
      failure_ = std::string("cannot start escript: ") + std::strerror(rc);
    }
  }
  ~Server() {
    // A forked copy of the test process leaves the run to its parent.
    if (::getpid() != owner_) return;
    ::close(fd_);  // the end of input ends the run
    // Closing fd_ has to come first, since it is what asks the run to finish. A run still alive
    // after 30 seconds is killed, then waited for again so that it does not stay a zombie.
    if (pid_ > 0 && !Reaped(std::chrono::seconds(30))) {
      ::kill(pid_, SIGKILL);
      Reaped(std::chrono::seconds(30));
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool usable() const { return failure_.empty(); }

  // Writes a header line, the input count and then the arguments separated by tabs, followed by
  // the input lines. With one input and the arguments encode, /d, M the header is
  // "1\tencode\t/d\tM". The answer starts with exit code, output count and error count, also
  // separated by tabs. On failure the result keeps exitCode at -1.
  RunResult Request(const std::vector<std::string>& args, const std::vector<std::string>& input) {
    RunResult result;
    std::string request = std::to_string(input.size());
    for (const auto& a : args) {
      // A tab or line break would shift the fields of the header, so the argument is refused
      // before anything is sent. failure_ stays empty and the run remains usable for the next
      // request.
      if (a.find_first_of("\t\r\n") != std::string::npos) {
        result.errors = "asn1x: an argument holds a tab or a line break: " + OneLine(a);
        return result;
      }
      request += "\t" + a;
    }
    request += "\n";
    for (const auto& line : input) request += OneLine(line) + "\n";
    std::string header;
    if (!usable() || !SendAll(request) || !ReadLine(&header)) return Failed();
    unsigned long rc = 0, outLines = 0, errLines = 0;
    // After a header that cannot be parsed, the place of the next answer in the stream is unknown.
    // Setting failure_ retires this run.
    if (std::sscanf(header.c_str(), "%lu\t%lu\t%lu", &rc, &outLines, &errLines) != 3) {
      failure_ = "asn1x serve: bad answer: " + header;
      return Failed();
    }
    result.exitCode = static_cast<int>(rc);
    std::string line;
    for (unsigned long i = 0; i < outLines + errLines; ++i) {
      if (!ReadLine(&line)) return Failed();
      if (i < outLines)
        result.lines.push_back(line);
      else
        result.errors += line + "\n";
    }
    return result;
  }

 private:
  bool SendAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      // send may take only part of the text, so the loop continues from done until everything is
      // handed over.
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = std::string("asn1x serve: send: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Returns one line without its '\n'. Bytes received beyond it stay in buffer_ for the next call:
  // after "a\nb" arrives, "a" is returned and "b" waits for its line end.
  bool ReadLine(std::string* line) {
    for (;;) {
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = "asn1x serve ended";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The answer to every request once the run has failed, with what it said.
  RunResult Failed() {
    RunResult result;
    result.errors = failure_ + "\n" + err_.ReadAll();
    return result;
  }

  // Polls every 10 ms, because waitpid has no time limit of its own. Returns true once the child
  // is collected, and also on an error other than EINTR, where further waiting would not help;
  // false means that it still runs at the deadline.
  bool Reaped(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pid_t w = ::waitpid(pid_, nullptr, WNOHANG);
      if (w == pid_ || (w < 0 && errno != EINTR)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Taken at construction, so a forked copy sees a different getpid() in the destructor.
  const pid_t owner_ = ::getpid();
  pid_t pid_ = -1;
  int fd_ = -1;
  TempFile err_;
  std::string buffer_;
  std::string failure_;
};

}  // namespace

RunResult RunHarness(const std::vector<std::string>& args,
                     const std::vector<std::string>& input) {
  if (!Available()) {
    RunResult result;
    result.errors = "Erlang not installed";
    return result;
  }
  static std::mutex mutex;
  static std::unique_ptr<Server> server;
  // Held for the whole request, including a restart: interleaved requests would mix their lines on
  // the one socket.
  std::lock_guard<std::mutex> lock(mutex);
  // A run that failed answers nothing more: the next request starts another.
  if (!server || !server->usable()) server = std::make_unique<Server>();
  return server->Request(args, input);
}

std::vector<std::string> ProtocolAsnFiles() {
  std::vector<std::string> files;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception; CompiledModules then reports that no files were given.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(MUVA_ASN1_DIR, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".asn")
      files.push_back(entry.path().string());
  }
  // PrebuiltIsCurrent compares this list element by element with a sorted one, so the order is
  // needed and not just cosmetic.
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

// Sets ok_ without looking at the folder; ProtocolModules calls it only after PrebuiltIsCurrent
// has accepted it.
CompiledModules::CompiledModules(Prebuilt, std::string dir)
    : dir_(std::move(dir)), owned_(false), ok_(true) {}

CompiledModules::~CompiledModules() {
  if (!owned_) return;
  // The error code keeps a failed removal from throwing out of the destructor.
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
  // The marker may list the paths in any order, but sources must arrive sorted. An added, removed
  // or renamed source makes the lists differ.
  std::sort(listed.begin(), listed.end());
  if (listed != sources) return false;
  for (const auto& s : sources) {
    auto t = fs::last_write_time(s, ec);
    // A source with the same time as the marker still counts as current; only a later one, or one
    // whose time cannot be read, rejects the folder.
    if (ec || t > stamp) return false;
  }
  return true;
}

}  // namespace

const CompiledModules& ProtocolModules() {
  // Initialized once even with several threads calling. A failed compile is kept as well, so ok()
  // then stays false for the rest of the process.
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
  // An "ERR" answer counts as a line like any other, so a refused value does not throw here; a
  // missing or surplus line does, as answers could no longer be matched to inputs by index.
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
  // Returns before the cast below, which would turn -1 into a huge expected line count.
  if (n <= 0) return {};
  return Run({"gen", dir_, module, type, std::to_string(n), std::to_string(seed)}, {},
             static_cast<std::size_t>(n));
}

std::string CompiledModules::Encode(const std::string& module, const std::string& type,
                                    const std::string& erlangTerm) const {
  // Run has checked for exactly one line, so front() has an element. A line break within the term
  // is sent as a blank and does not split the input.
  return Run({"encode", dir_, module}, {type + " " + erlangTerm}, 1).front();
}

std::string CompiledModules::Decode(const std::string& module, const std::string& type,
                                    const std::string& hex) const {
  return Run({"decode", dir_, module}, {type + " " + hex}, 1).front();
}

}  // namespace muva::erlang
