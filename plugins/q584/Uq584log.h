#pragma once
// The Q584 plug-in's log lines: a level filter in front of the program's log,
// the forms of the lines for received commands and sent messages, hexadecimal
// dumps and critical errors.
#include <cstdint>
#include <functional>
#include <string>

// One finished log line.
using TQ584LogSink = std::function<void(const std::string& text)>;

// Begin every line for a received command and for a sent message.
inline constexpr const char* Q584ReceivedPrefix = "#Q584 SYSTEM# << ";
inline constexpr const char* Q584SentPrefix = "#Q584 SYSTEM# >> ";

class TQ584Log {
 public:
  // The sink gets every line that passes the filter; level is read at every
  // call, so the plug-in hands in its own log level field, which follows the
  // program settings.
  TQ584Log(TQ584LogSink sink, const int32_t& level) : sink_(std::move(sink)), level_(&level) {}

  // The sink that hands lines to the published log procedure while it is set.
  static void PublishedLog(const std::string& text);

  bool Passes(int32_t level) const { return level <= *level_; }

  void Log(int32_t level, const std::string& text) const;
  // text + " [HEX: " + the bytes + "]"; a filtered call builds nothing.
  void LogHex(int32_t level, const std::string& text, const uint8_t* bytes, int32_t count) const;
  // Level 0: "CRITICAL ERROR HAPPENED [Method '<method>', MSG '<message>', ErrPoint <point>]".
  void LogCriticalError(const std::string& message, const std::string& method, int32_t point) const;

  // "#Q584 SYSTEM# << " + text.
  void LogReceived(int32_t level, const std::string& text) const;
  // "#Q584 SYSTEM# >> " + the registered name of the message code + fields.
  void LogSent(int32_t level, uint8_t code, const std::string& fields) const;

 private:
  TQ584LogSink sink_;
  const int32_t* level_;
};
