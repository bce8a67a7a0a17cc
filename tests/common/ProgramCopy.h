#pragma once
// The real program in a scratch folder of the test's own: a copy of the build's
// bin folder (the program keeps its settings and Logs beside itself) and a
// service database of its own (SCM_ROOT).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Scm.h"
#include "tests/common/Q584Port.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitUntil.h"
#include "tests/common/OtherUser.h"

struct TRunResult {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out;  // standard output
};

class TProgramCopy {
 public:
  // owner: the user whose copy it is (it writes its Logs beside itself).
  explicit TProgramCopy(const TUser* owner = nullptr) : folder_("muva-e2e-service") {
    std::filesystem::copy(MUVA_BIN_DIR, Bin(), std::filesystem::copy_options::recursive);
    WriteQ584PortOnly(Bin());
    UseScmRoot(Root() + "/scm");
    if (owner != nullptr) {
      lchown(Root().c_str(), owner->uid, owner->gid);
      for (const auto& e : std::filesystem::recursive_directory_iterator(Root()))
        lchown(e.path().c_str(), owner->uid, owner->gid);
    }
  }

  const std::string& Root() const { return folder_.Path(); }
  std::string Bin() const { return Root() + "/bin"; }
  std::string Program() const { return Bin() + "/MUVABavexSoftswitch"; }
  // The tests and the program they start share this database.
  void UseScmRoot(const std::string& path) { setenv("SCM_ROOT", path.c_str(), 1); }

  // Starts a program of the copy with standard output into outFile, as the
  // user when one is given.
  pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
              const TUser* as = nullptr) const {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (as != nullptr && !BecomeUser(*as)) _exit(126);
      execv(raw[0], raw.data());
      _exit(127);
    }
    return pid;
  }

  // Runs the program to its end.
  TRunResult Run(const std::vector<std::string>& args, const std::string& program = "",
                 const TUser* as = nullptr) const {
    const std::string outFile = Root() + "/run.out";
    const pid_t pid = Start(program.empty() ? Program() : program, args, outFile, as);
    TRunResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(outFile);
    return result;
  }

  // Every line of the module log files, in the order of the files' names.
  std::string LogText() const {
    std::vector<std::string> files;
    const std::string logs = Bin() + "/Logs";
    if (std::filesystem::exists(logs))
      for (const auto& e : std::filesystem::recursive_directory_iterator(logs))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += ReadFile(f);
    return text;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TTempFolder folder_;
};

// A test's name from a case's title: letters and digits kept, anything else "_".
inline std::string CaseNameOf(const std::string& title) {
  std::string name = title;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The printed text without the time stamp at the start of each line.
inline std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
  return std::regex_replace(text, stamp, "$1");
}

// The current state of a service in the database SCM_ROOT names, 0 when there
// is no such service.
inline DWORD ServiceState(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  DWORD state = 0;
  if (SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}
