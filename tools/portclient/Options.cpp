/*
 * Walks argv once, splits each option into a name and a value, and checks the value before storing
 * it. The first error ends the walk with a message, while options stored earlier stay in the
 * caller's struct. Help ends it too, but with success and without the port check, so the caller
 * must test the help flag before using the port.
 */
#include "tools/portclient/Options.h"

#include <charconv>
#include <string_view>

namespace portclient {

namespace {

bool ParseNumber(std::string_view text, long low, long high, long& value) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "80x";
  // empty text already fails through ec.
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  bool havePort = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    // Both "--name value" and "--name=value".
    std::string_view name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // Tested before a value is taken, so an unknown last argument is reported as unknown, not as
    // lacking a value.
    if (name != "--port" && name != "--host" && name != "--wait" && name != "--expect") {
      error = "unknown option " + std::string(arg);
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // Taken as it stands, even when it begins with dashes.
      value = argv[++i];
    }
    long number = 0;
    if (name == "--port") {
      if (!ParseNumber(value, 1, 65535, number)) {
        error = "bad port " + std::string(value);
        return false;
      }
      options.port = static_cast<int>(number);
      havePort = true;
    } else if (name == "--host") {
      if (value.empty()) {
        error = "empty host";
        return false;
      }
      options.host = std::string(value);
    } else if (name == "--wait") {
      if (!ParseNumber(value, 0, 24L * 3600 * 1000, number)) {
        error = "bad wait " + std::string(value);
        return false;
      }
      options.waitMs = number;
    } else {
      if (!ParseNumber(value, 1, 1000000000L, number)) {
        error = "bad count " + std::string(value);
        return false;
      }
      options.expect = number;
    }
  }
  if (!havePort) {
    error = "--port is required";
    return false;
  }
  return true;
}

}  // namespace portclient
