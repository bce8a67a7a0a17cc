/*
 * Keeps the command line and derives from it the command word, the segment index and the names of
 * the segment's service. SetProgramParameters comes first; until then every parameter reads as
 * empty text. The command word decides which parameter holds the index, and ReadSegmentIndex
 * returns the number without storing it: the caller puts it into SegmentIndex. ServiceName and
 * DisplayName read SegmentIndex at each call, so they are right only after that.
 */
#include "program/Uprogram.h"

#include <vector>

#include "platform/FileUtils.h"
#include "platform/Strings.h"

std::string ProgramDescription = "MUVA Softswitch for Bavex hardware";
std::string ServiceBaseName = "MUVABavexSoftswitch";
std::string ServiceDescription = "Hardware-Software MUVA Bavex adapter service";
int32_t SegmentIndex = 0;
std::string UsageText;

namespace {
std::vector<std::string> Parameters;
}

void SetProgramParameters(int argc, char** argv) {
  Parameters.clear();
  Parameters.push_back(ExecutablePath());
  for (int i = 1; i < argc; ++i) Parameters.emplace_back(argv[i]);
}

// The path at index 0 is not counted: "run -S 3" gives 3. An empty list is tested apart so that it
// gives 0, not -1.
int ParamCount() { return Parameters.empty() ? 0 : static_cast<int>(Parameters.size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Parameters.size())) return {};
  return Parameters[static_cast<std::size_t>(index)];
}

std::string CommandWord() { return UpperCase(ParamStr(1)); }

namespace {
// The parameter that holds the segment index: the one after the command
// word (and "-S"), else the first, for the service control manager starts
// the service with its index alone.
int IndexParameter() {
  // The command word matches in any case, "-S" only as a capital: "run -S 3" reads parameter 3,
  // but "run -s 3" takes "-s" for the index text, which is then refused.
  const std::string command = CommandWord();
  if (command == "UNINSTALL" || command == "INSTALL" || command == "KILL") return 2;
  if (command == "RUN") return ParamStr(2) == "-S" ? 3 : 2;
  return 1;
}
}  // namespace

int32_t ReadSegmentIndex() { return StrToIntDef(Trim(ParamStr(IndexParameter())), 0); }

std::string RefusedSegmentIndex() {
  // Here parameter 1 may be an unknown word as well as an index, so it is not refused; Dispatch
  // decides what becomes of it.
  if (IndexParameter() == 1) return {};
  const std::string text = Trim(ParamStr(IndexParameter()));
  int value = 0;
  return text.empty() || TryStrToInt(text, value) ? std::string() : text;
}

bool OnlyAsksOrSignals() {
  const std::string command = CommandWord();
  return command.empty() || command == "/?" || command == "KILL" || (command == "RUN" && ParamStr(2) == "-S") ||
         !RefusedSegmentIndex().empty();
}

std::string SegmentText() { return IntToStr(SegmentIndex); }

std::string ServiceName() { return ServiceBaseName + "_" + SegmentText(); }

std::string DisplayName() { return ProgramDescription + " (segment " + SegmentText() + ")"; }

std::string ProgramName() { return ChangeFileExt(ExtractFileName(ParamStr(0)), ""); }

std::string BuildUsageText() {
  return ProgramDescription + "\n" + "Usage:\n" + ProgramName() +
         " [install [segment index]] | [uninstall [segment index]] | [/?] | [run [-S] [segment index]] | [kill "
         "[segment index]]\n"
         "\tinstall   - add to system service list and run program as system service,\n"
         "\tuninstall - stop and remove program from system services list,\n"
         "\trun       - run program as application (or as service if -S specified)\n"
         "\tkill      - stop already running service\n"
         "\t            <segment index> is the digital index for local system,\n"
         "\t            default <segment index> is 0\n"
         "\t/?        - show this message\n";
}
