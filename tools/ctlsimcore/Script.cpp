/*
 * Turns script text into ScriptStep values. LoadScript reads a file line by line and hands each
 * line to ParseScriptLine, which skips blanks and comments, then offers the line to
 * ParseControllerLine and, if that does not know the keyword, to ParseStep. Packets are encoded or
 * read from hex here, at load time, so a Send step already holds its octets.
 */
#include "tools/ctlsimcore/Script.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/ctlsimcore/ControllerLine.h"

namespace ctlsim {

namespace {
// Also strips the '\r' that getline leaves at the end of a line from a file with CRLF line ends.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ParseStep(const std::string& line, ScriptStep* step, int32_t revision) {
  std::istringstream words(line);
  std::string first, second, extra;
  words >> first >> second >> extra;
  step->text = line;
  // Checked before the keywords, so "sleep 5 6" is tried as hex and refused.
  if (!extra.empty()) {
    // Only a hex packet may have more than two words.
    step->kind = ScriptStep::Send;
    return ParseHex(line, &step->packet);
  }
  if (first == "drop" && second.empty()) {
    step->kind = ScriptStep::Drop;
    return true;
  }
  if (first == "streams" && (second == "hold" || second == "open")) {
    step->kind = ScriptStep::Streams;
    step->holdStreams = second == "hold";
    return true;
  }
  long long n = 0;
  if (first == "sleep" || first == "delay") {
    // At most 3600000 ms, one hour, which fits the 32-bit field.
    if (!ParseNumber(second, 0, 3600000, &n)) return false;
    step->kind = first == "sleep" ? ScriptStep::Sleep : ScriptStep::Delay;
    step->sleepMs = static_cast<uint32_t>(n);
    return true;
  }
  if (first == "read-rate") {
    if (!ParseNumber(second, 0, 1000000000, &n)) return false;
    step->kind = ScriptStep::ReadRate;
    step->readRate = static_cast<uint32_t>(n);
    return true;
  }
  step->kind = ScriptStep::Send;
  // Without a second word n is still 0, so "abort_response" gets seq 0 and "abort_response 7" gets
  // seq 7. A single word that names no built-in, such as 0A1B, goes on to ParseHex.
  if (second.empty() || ParseNumber(second, INT32_MIN, INT32_MAX, &n)) {
    if (BuiltinMessage(first, static_cast<int32_t>(n), &step->packet, revision)) return true;
    if (!second.empty()) return false;
  }
  return ParseHex(line, &step->packet);
}
}  // namespace

LineKind ParseScriptLine(const std::string& raw, ScriptStep* step, std::string* error, int32_t revision) {
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return LineKind::Skip;
  *step = ScriptStep{};
  // Parsed only to check it: the result is dropped and the step keeps the text. The call also
  // clears *error, so a message found afterwards belongs to this line.
  if (ControllerLine parsed; ParseControllerLine(line, &parsed, error)) {
    if (!error->empty()) return LineKind::Error;
    step->kind = ScriptStep::Line;
    step->text = line;
    return LineKind::Step;
  }
  if (!ParseStep(line, step, revision)) {
    *error = "not a packet, a built-in, sleep, delay, read-rate, drop, streams or a far-side line: " + line;
    return LineKind::Error;
  }
  return LineKind::Step;
}

bool LoadScript(const std::string& fileName, std::vector<ScriptStep>* steps, std::string* error,
                int32_t revision) {
  std::ifstream in(fileName);
  if (!in) {
    *error = "cannot read the script " + fileName;
    return false;
  }
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counts skipped lines too, so the number in a message is the line's place in the file.
    ++number;
    ScriptStep step;
    switch (ParseScriptLine(raw, &step, error, revision)) {
      case LineKind::Skip:
        continue;
      case LineKind::Error:
        *error = fileName + ":" + std::to_string(number) + ": " + *error;
        // Stops at the first bad line; the steps before it stay in *steps, which is appended to
        // and never cleared here.
        return false;
      case LineKind::Step:
        steps->push_back(std::move(step));
        break;
    }
  }
  return true;
}

}  // namespace ctlsim
