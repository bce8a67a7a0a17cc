/*
 * Builds the text of log lines and hands those that pass the level check to the sink; the
 * critical, received and sent forms go through Log, while LogHex calls the sink itself.
 */
#include "plugins/q584/Uq584log.h"

#include "plugins/q584/Ouprot84.h"
#include "router/model/Urouterlog.h"

void TQ584Log::PublishedLog(const std::string& text) { PublishLog(text); }

void TQ584Log::Log(int32_t level, const std::string& text) const {
  if (Passes(level) && sink_) sink_(text);
}

void TQ584Log::LogHex(int32_t level, const std::string& text, const uint8_t* bytes,
                      int32_t count) const {
  if (!Passes(level) || !sink_) return;
  sink_(text + " [HEX: " + BytesToHexText(bytes, count) + "]");
}

void TQ584Log::LogCriticalError(const std::string& message, const std::string& method,
                                int32_t point) const {
  Log(0, "CRITICAL ERROR HAPPENED [Method '" + method + "', MSG '" + message + "', ErrPoint " +
             std::to_string(point) + "]");
}

void TQ584Log::LogReceived(int32_t level, const std::string& text) const {
  if (Passes(level)) Log(level, Q584ReceivedPrefix + text);
}

void TQ584Log::LogSent(int32_t level, uint8_t code, const std::string& fields) const {
  // Stops before the name lookup and the joining of strings. A code without a registered name
  // leaves just the prefix and the fields.
  if (!Passes(level)) return;
  const std::string* name = PortMessageName(code);
  Log(level, Q584SentPrefix + (name != nullptr ? *name : std::string()) + fields);
}
