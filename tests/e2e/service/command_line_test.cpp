// The program's command line, run on the real executable against a service
// database of the test's own.
#include <gtest/gtest.h>
#include <csignal>

#include "tests/common/ProgramCopy.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"

namespace {
const std::vector<std::string> kUsageTexts = {
    "MUVA Softswitch for Bavex hardware",
    "\n",
    "Usage:\n",
    "MUVABavexSoftswitch",
    " [install [segment index]] | [uninstall [segment index]] | [/?] | [run [-S] [segment index]] | [kill [segment "
    "index]]\n",
    "\tinstall   - add to system service list and run program as system service,\n",
    "\tuninstall - stop and remove program from system services list,\n",
    "\trun       - run program as application (or as service if -S specified)\n",
    "\tkill      - stop already running service\n",
    "\t            <segment index> is the digital index for local system,\n",
    "\t            default <segment index> is 0\n",
    "\t/?        - show this message\n",
};

std::string Usage() {
  std::string text;
  for (const auto& t : kUsageTexts) text += t;
  return text;
}

// What printing the usage shows once the stamp is taken off: an empty first line.
std::string PrintedUsage() { return "\n" + Usage() + "\n"; }

std::string Display(const std::string& n) { return "MUVA Softswitch for Bavex hardware (segment " + n + ")"; }

// Records the segment's service as installed and stopped, with the command
// line the program itself installs.
void InstallRecord(const TProgramCopy& copy, const std::string& segment) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::string name = "MUVABavexSoftswitch_" + segment;
  const std::string commandLine = "\"" + copy.Program() + "\" " + segment;
  SC_HANDLE service =
      CreateServiceA(manager, name.c_str(), Display(segment).c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

bool Installed(const std::string& segment) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, ("MUVABavexSoftswitch_" + segment).c_str(), SERVICE_QUERY_STATUS);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

struct TCase {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::string> installed;  // segments whose service exists
  std::string printed;                 // standard output without stamps
  std::string logged = "";             // text the log must hold besides
  std::string gone = "";               // a segment whose service must be gone after
  std::string kept = "";               // a segment whose service must still be there after
  int status = 0;                      // the exit status
};

// A case is named by its title in gtest's messages.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.title; }

const std::string kNoSuchService = "The specified service does not exist as an installed service";

// What a segment index that is not a number gets: a line naming it, the usage.
std::string Refused(const std::string& index) {
  return "Segment index <" + index + "> is not a number\n" + PrintedUsage();
}

std::vector<TCase> Cases() {
  return {
      {"no parameter", {}, {}, PrintedUsage()},
      {"no parameter, installed", {}, {"0"}, PrintedUsage()},
      {"help", {"/?"}, {"0"}, PrintedUsage()},
      {"install while installed", {"install", "2"}, {"2"}, Display("2") + " is already installed\n"},
      {"Install while installed", {"Install", "2"}, {"2"}, Display("2") + " is already installed\n"},
      {"INSTALL while installed", {"INSTALL", "2"}, {"2"}, Display("2") + " is already installed\n"},
      {"uninstall", {"uninstall", "4"}, {"4"}, "Service was successfully uninstalled\n", "", "4"},
      {"uninstall while not installed", {"UnInstall", "4"}, {}, Display("4") + " is not installed\n"},
      {"run -S while not installed", {"run", "-S", "4"}, {}, Display("4") + " is not installed\n" + PrintedUsage()},
      {"kill alone while not installed", {"kill"}, {}, "Stop service - FAIL <" + kNoSuchService + ">\n"},
      {"kill with an index while not installed", {"kill", "2"}, {}, PrintedUsage()},
      {"kill while stopped", {"KILL", "2"}, {"2"}, "Stop service - FAIL <Service is not running>\n"},
      {"unknown word", {"abc"}, {}, PrintedUsage()},
      // Installed: it tries the control dispatcher, which refuses a process the
      // service control manager did not start; the usage goes to the log only.
      {"unknown word while installed", {"abc"}, {"0"}, "", Usage()},
      {"index 7", {"uninstall", "7"}, {"7"}, "Service was successfully uninstalled\n", "", "7"},
      {"index with blanks", {"uninstall", " 3 "}, {"3"}, "Service was successfully uninstalled\n", "", "3"},
      // An index that is not a number is no segment: refused, and segment 0
      // left as it is.
      {"install abc", {"install", "abc"}, {}, Refused("abc"), "", "0", "", 2},
      {"uninstall abc", {"uninstall", "abc"}, {"0"}, Refused("abc"), "", "", "0", 2},
      {"kill abc", {"kill", "abc"}, {"0"}, Refused("abc"), "", "", "0", 2},
      {"run abc", {"run", "abc"}, {}, Refused("abc"), "", "", "", 2},
      {"run -S abc", {"run", "-S", "abc"}, {"0"}, Refused("abc"), "", "", "0", 2},
      {"run -s", {"run", "-s"}, {}, Refused("-s"), "", "", "", 2},
      {"index beyond 32 bits", {"uninstall", "2147483648"}, {"0"}, Refused("2147483648"), "", "", "0", 2},
      {"index 1x", {"install", "1x"}, {}, Refused("1x"), "", "1", "", 2},
      // What the conversion takes is a number: hexadecimal too, and an empty
      // text is no index (segment 0).
      {"hexadecimal index", {"uninstall", "0x7"}, {"7"}, "Service was successfully uninstalled\n", "", "7"},
      {"empty index", {"uninstall", ""}, {"0"}, "Service was successfully uninstalled\n", "", "0"},
      {"index -1", {"uninstall", "-1"}, {"-1"}, "Service was successfully uninstalled\n", "", "-1"},
      {"lone index, installed", {" 3 "}, {"3"}, "", Usage()},
      {"lone index, not installed", {"7"}, {"0"}, PrintedUsage()},
  };
}
}  // namespace

TEST(CommandLine, UsageTextsHaveTheirLengths) {
  // The fixed texts after the description and after the program name.
  const std::vector<std::size_t> lengths = {1, 7, 0, 118, 75, 64, 72, 42, 68, 42, 31};
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 0) {
      EXPECT_EQ(kUsageTexts[i + 1].size(), lengths[i]) << i;
    }
}

// One test per case, each with a copy of the program of its own, so that
// ctest runs them side by side.
class CommandLineDispatch : public ::testing::TestWithParam<TCase> {};

TEST_P(CommandLineDispatch, DispatchTable) {
  const TCase& c = GetParam();
  TProgramCopy copy;
  for (const auto& segment : c.installed) InstallRecord(copy, segment);
  const TRunResult run = copy.Run(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(WithoutStamps(run.out), c.printed);
  if (!c.logged.empty()) {
    EXPECT_NE(copy.LogText().find(c.logged), std::string::npos);
  }
  if (!c.gone.empty()) {
    EXPECT_FALSE(Installed(c.gone));
  }
  if (!c.kept.empty()) {
    EXPECT_TRUE(Installed(c.kept));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineDispatch, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) { return CaseNameOf(info.param.title); });

TEST(CommandLine, EveryPrintedLineStartsWithItsStamp) {
  TProgramCopy copy;
  const TRunResult run = copy.Run({"/?"});
  // The usage's stamp stands alone on the first line.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \n")));
  const TRunResult kill = copy.Run({"kill"});
  EXPECT_TRUE(std::regex_match(kill.out, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} Stop service - FAIL <.*>\n")));
  // The log file holds the same lines, ending in CR LF.
  EXPECT_NE(copy.LogText().find("Stop service - FAIL <" + kNoSuchService + ">\r\n"), std::string::npos);
}

TEST(CommandLine, InstallWithoutAccessToTheServiceDatabase) {
  TProgramCopy copy;
  // A database folder that cannot be made: a file stands where its parent
  // should be (root passes any file mode, so modes would prove nothing).
  std::ofstream(copy.Root() + "/file") << "x";
  copy.UseScmRoot(copy.Root() + "/file/scm");
  const TRunResult run = copy.Run({"install"});
  EXPECT_EQ(run.status, 0);
  // The code of the call that failed, not that of the description step after it.
  EXPECT_EQ(WithoutStamps(run.out), "Failed to install service, code 5\n");
}
