#pragma once
// The frames of RELP, the reliable event logging protocol, as a client sends
// and reads them: TXNR SP COMMAND SP DATALEN [SP DATA] LF, with TXNR and
// DATALEN of at most 9 digits and COMMAND of 1 to 32 letters.
#include <cstddef>
#include <string>

namespace logclient::relp {

// The transaction numbers run from 1 to this and then begin at 1 again.
constexpr unsigned kMaxTxnr = 999999999;
// A server's frames are answers: far shorter than this.
constexpr size_t kMaxServerData = 128 * 1024;

unsigned NextTxnr(unsigned txnr);

std::string Frame(unsigned txnr, const char* command, const std::string& data);

struct TFrame {
  unsigned txnr = 0;
  std::string command, data;
};

// Cuts the frames a server sends out of its bytes as they come. A frame that
// breaks the rules above or is longer than kMaxServerData ends the reading:
// the stream cannot be trusted after it.
class TReader {
 public:
  enum class TResult { Frame, More, Bad };

  void Feed(const char* bytes, size_t count) { buf_.append(bytes, count); }
  // The next whole frame; More while it has not all come; Bad with why.
  TResult Next(TFrame& frame, std::string& why);

 private:
  std::string buf_;
};

// The data of an answer ("rsp"): "CODE[ SP text][ LF offers]".
struct TAnswer {
  int code = 0;
  std::string text, offers;
};
bool ParseAnswer(const std::string& data, TAnswer& answer);

// Whether an answer's offers name the command in "commands=a,b,...".
bool OffersCommand(const std::string& offers, const std::string& command);

// Text a peer sent, fit for a log line: printable US-ASCII, at most max
// characters.
std::string Printable(const std::string& text, size_t max);

}  // namespace logclient::relp
