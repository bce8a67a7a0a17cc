#include "runtimes/logclient/RelpFrames.h"

#include <sstream>

namespace logclient::relp {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class TNumber { Done, More, Bad };

// Reads 1 to 9 digits at buf[at]; at is left on the character after them.
TNumber ReadNumber(const std::string& buf, size_t& at, size_t& value) {
  const size_t start = at;
  value = 0;
  while (at < buf.size() && IsDigit(buf[at])) {
    if (at - start == 9) return TNumber::Bad;
    value = value * 10 + static_cast<size_t>(buf[at] - '0');
    ++at;
  }
  if (at == buf.size()) return TNumber::More;
  return at == start ? TNumber::Bad : TNumber::Done;
}

}  // namespace

unsigned NextTxnr(unsigned txnr) { return txnr >= kMaxTxnr ? 1 : txnr + 1; }

std::string Frame(unsigned txnr, const char* command, const std::string& data) {
  std::string frame = std::to_string(txnr);
  frame.append(" ").append(command).append(" ").append(std::to_string(data.size()));
  if (!data.empty()) frame.append(" ").append(data);
  frame += '\n';
  return frame;
}

TReader::TResult TReader::Next(TFrame& frame, std::string& why) {
  const auto bad = [&](const char* what) {
    why = what;
    return TResult::Bad;
  };
  size_t at = 0, txnr = 0, length = 0;
  switch (ReadNumber(buf_, at, txnr)) {
    case TNumber::More: return TResult::More;
    case TNumber::Bad: return bad("bad transaction number");
    case TNumber::Done: break;
  }
  if (buf_[at] != ' ') return bad("no blank after the transaction number");
  const size_t command = ++at;
  while (at < buf_.size() && IsLetter(buf_[at]) && at - command < 32) ++at;
  if (at == buf_.size()) return TResult::More;
  if (at == command || buf_[at] != ' ') return bad("bad command");
  const size_t commandEnd = at++;
  switch (ReadNumber(buf_, at, length)) {
    case TNumber::More: return TResult::More;
    case TNumber::Bad: return bad("bad data length");
    case TNumber::Done: break;
  }
  if (length > kMaxServerData) return bad("data too long");
  if (length > 0 && buf_[at++] != ' ') return bad("no blank before the data");
  if (buf_.size() - at < length + 1) return TResult::More;
  if (buf_[at + length] != '\n') return bad("no line end after the data");
  frame.txnr = static_cast<unsigned>(txnr);
  frame.command = buf_.substr(command, commandEnd - command);
  frame.data = buf_.substr(at, length);
  buf_.erase(0, at + length + 1);
  return TResult::Frame;
}

bool ParseAnswer(const std::string& data, TAnswer& answer) {
  if (data.size() < 3 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2])) return false;
  if (data.size() > 3 && data[3] != ' ' && data[3] != '\n') return false;
  answer.code = std::stoi(data.substr(0, 3));
  const size_t lineEnd = data.find('\n');
  const size_t textAt = data.size() > 3 && data[3] == ' ' ? 4 : 3;
  answer.text = data.substr(textAt, lineEnd == std::string::npos ? std::string::npos : lineEnd - textAt);
  answer.offers = lineEnd == std::string::npos ? std::string() : data.substr(lineEnd + 1);
  return true;
}

bool OffersCommand(const std::string& offers, const std::string& command) {
  std::istringstream lines(offers);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 9, "commands=") != 0) continue;
    std::istringstream names(line.substr(9));
    for (std::string name; std::getline(names, name, ',');)
      if (name == command) return true;
  }
  return false;
}

std::string Printable(const std::string& text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    out += c >= 32 && c <= 126 ? c : '_';
  }
  return out;
}

}  // namespace logclient::relp
