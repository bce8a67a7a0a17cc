#pragma once
// One simulated controller without its link: it takes the packets the
// program sends and hands its answers to an outbox, keeps a model of its
// terminations and media contexts, answers like a controller (the response
// with the command's seq, then the reports a controller makes), plays calls
// from the far side and injects faults by rule. The host owns the link, the
// record and the threads; a controller is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/ctlsimcore/ControllerLine.h"
#include "tools/ctlsimcore/Messages.h"

namespace ctlsim {

// How the members of a context report that they joined it.
enum class ReportStyle {
  One,     // one report per member with its stream
  Joined,  // every member first with stream 0, then every member with its stream
};

struct ControllerConfig {
  // Answer termination, context and management commands; otherwise only
  // version commands are answered (the tool's plain mode).
  bool answer = false;
  ReportStyle style = ReportStyle::Joined;
  int32_t revision = 1;  // of the version answers
  // The state read (state1_first, state1_next) is answered with the
  // built-in resource picture; off when the host plays files instead.
  bool builtinState = true;
  std::string boardName = "BX1";
  std::string boardHost = "127.0.0.1";  // the board's address in the picture
  int32_t boardLines = 8;               // lines of the extension board in slot 1
};

// Where the controller's answers go. Called while the controller works.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // One packet to the program.
  virtual void Send(const uint8_t* data, size_t size) = 0;
  // Close the link now.
  virtual void Drop() = 0;
  // A player was activated: read its stream from host:port.
  virtual void OpenStream(int32_t playerId, const std::string& host, int32_t port) = 0;
  // A line of the simulator's own report.
  virtual void Note(const std::string& line) = 0;
};

// What a received packet was, for the host.
struct Received {
  bool decoded = false;
  int32_t seq = 0;
  bool version = false;    // a version command
  std::optional<AcpCommand_Alternative> acpCommand;  // of a management command, none for any other message
};

class Controller {
 public:
  explicit Controller(const ControllerConfig& config);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // One packet from the program.
  Received Receive(const uint8_t* data, size_t size, Outbox& out);
  // A far-side or fault line (see ControllerLineHelp); false with a message
  // for a line that is none.
  bool Apply(const std::string& line, Outbox& out, std::string* error);
  // The link went: a fresh link meets a controller without terminations or
  // contexts.
  void LinkDown();

  // Counts for the tool's report and the tests.
  size_t Terminations() const;
  size_t Contexts() const;
  uint64_t Commands() const { return counted_; }

 private:
  struct Term;
  struct Media;

  Term* Find(bool incoming, int32_t id) const;
  void Remove(bool incoming, int32_t id);
  void LeaveContext(Term& term);
  void OnTermCommand(const Message& m, Outbox& out);
  void OnMediaCommand(const Message& m, Outbox& out);
  void OnAcpCommand(const Message& m, Outbox& out);
  // The fault rule that takes this command, if one does.
  std::optional<FaultRule> Match(CommandKind kind, const Message& m);
  // Drops the link or leaves the command (what names it) unanswered as the
  // rule says; false for a refusal, which the caller answers.
  bool DropOrIgnore(const FaultRule& rule, const std::string& what, Outbox& out);
  // The result that answers the command.
  void SendTermResult(int32_t seq, bool incoming, int32_t id, TermCommand_Alternative command, int32_t error,
                      Outbox& out);
  void SendMediaResult(int32_t ref, MediaCommand_Alternative command, int32_t mediaError, Outbox& out);
  void SendMediaTermErrors(int32_t ref, MediaCommand_Alternative command,
                           const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out);
  void Report(TermSignal_Alternative signal, bool incoming, int32_t id, const Term& term, Stream media,
              Outbox& out);
  void ReportMembers(const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out);
  void Activate(const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out);
  void SendResourceStatus(const ResourceId& id, Outbox& out);
  void SendVersion(int32_t seq, Outbox& out);
  void SendAbort(int32_t seq, Outbox& out);
  void Send(Message& m, Outbox& out);
  bool ApplyLine(const ControllerLine& line, Outbox& out, std::string* error);

  ControllerConfig config_;
  Coder coder_;
  InMessage in_;
  std::vector<std::unique_ptr<Term>> incoming_, outgoing_;
  std::vector<std::unique_ptr<Media>> contexts_;
  std::vector<FaultRule> rules_;
  uint64_t counted_ = 0;  // commands other than version, for the rules of the Nth command
  // The state read, in two parts.
  enum PicturePart { kAfterStateFirst, kAfterStateNext };
  std::vector<Bytes> picture_[2];
  struct Resource {
    std::string name;
    ResourceType type;
    bool blocked;
  };
  std::vector<Resource> resources_;
  // The resource the controller keeps for that id, added unblocked at first.
  Resource& ResourceOf(const ResourceId& id);
  OwnedValue<AllowedStreams, AllowedStreams_Free> allowed_;
  // Texts of the version answers, lent to each.
  OwnedValue<Charstring, Charstring_Free> versionText_;
  OwnedValue<Charstring, Charstring_Free> dateText_;
};

}  // namespace ctlsim
