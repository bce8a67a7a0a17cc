#include "platform/ScmBoot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/TestBound.h"
#include "platform/Scm.h"
#include "platform/ScmDatabase.h"
#include "platform/ScmProcess.h"
#include "platform/ScmStart.h"

namespace {
using Clock = std::chrono::steady_clock;

// A launch waits this long for the lock: what a command's change holds it
// for, not what a holder that keeps it costs every round.
constexpr int kLaunchLockWaitMs = 100;
// A lock held this long is no passing change: its holder is named.
constexpr auto kLockNoteAfter = std::chrono::seconds(1);
// How often the records of the services that are starting are looked at.
constexpr auto kRoundPeriod = std::chrono::milliseconds(20);

struct TBootStart {
  std::string key;
  std::string name;
  uid_t owner = 0;
  pid_t pid = 0;
  Clock::time_point waitEnd;  // its dispatcher's connect is waited for until then
};

std::string CodeText(DWORD code) { return SystemMessageText(code) + " (" + std::to_string(code) + ")"; }

// Of each user's, the first few are named and the rest counted.
class TFewNamed {
 public:
  // True when this one of the user's is to be named.
  bool Named(uid_t owner) { return ++counts_[owner] <= kScmBootNamedPerUser; }
  // For each user with more than were named: how many more.
  template <typename F>
  void EachRest(F rest) const {
    for (const auto& [owner, count] : counts_)
      if (count > kScmBootNamedPerUser) rest(owner, count - kScmBootNamedPerUser);
  }

 private:
  std::map<uid_t, int> counts_;
};

// The records of services to start, in the order of their keys; what is no
// record is named or counted, a service of a deleted user skipped.
std::vector<TBootStart> ReadAutomatic(const TScmDatabase& database, Clock::time_point deadline,
                                      const TScmBootReport& report) {
  std::vector<TBootStart> found;
  TFewNamed refused;
  std::map<uid_t, bool> hasAccount;
  const std::vector<std::string> keys = database.Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (Clock::now() >= deadline) {
      report(std::to_string(keys.size() - i) + " files in " + ScmServicesFolder() +
             " not read: the step's time ran out");
      break;
    }
    const std::string& key = keys[i];
    TServiceRecord record;
    TScmRefusal refusal;
    if (!database.Load(key, record, &refusal)) {
      // The first few of each user named, the rest counted.
      if (!refusal.why.empty() && refused.Named(refusal.owner)) report(ScmRefusalText(key, refusal));
      continue;
    }
    // What processes of an earlier boot left reads as theirs, ended.
    if (!database.Refresh(key, record, false) || record.startType != SERVICE_AUTO_START || record.deletePending ||
        record.currentState != SERVICE_STOPPED)
      continue;
    // A deleted user's service would run as a bare id, and a later account
    // of that id would take it over.
    const auto account = hasAccount.try_emplace(record.owner, false);
    if (account.second) account.first->second = !AccountName(record.owner).empty();
    if (!account.first->second) {
      report(record.name + " skipped: its user " + std::to_string(record.owner) + " has no account");
      continue;
    }
    found.push_back({key, record.name, record.owner, 0, {}});
  }
  refused.EachRest([&](uid_t owner, int more) {
    report(std::to_string(more) + " more files of user " + UserText(owner) + " in " + ScmServicesFolder() +
           " refused: they are no records");
  });
  return found;
}

// Each user's first service, then each user's second, and so on, each
// user's in the order of their keys: what one user has installed holds up
// nobody else's.
std::deque<TBootStart> InTurns(const std::vector<TBootStart>& starts) {
  std::map<uid_t, std::vector<const TBootStart*>> byUser;
  for (const TBootStart& start : starts) byUser[start.owner].push_back(&start);
  std::deque<TBootStart> order;
  for (std::size_t turn = 0; order.size() < starts.size(); ++turn)
    for (const auto& [owner, own] : byUser)
      if (turn < own.size()) order.push_back(*own[turn]);
  return order;
}

// What the bound left unlaunched, each user's first few by name and the rest
// counted: they waited for their user's lock, or for the launches before them.
void ReportUnlaunched(const std::deque<TBootStart>& pending, const std::map<uid_t, Clock::time_point>& lockedSince,
                      int boundMs, const TScmBootReport& report) {
  // Each user's cause, the holder of their lock asked once.
  std::map<uid_t, std::string> whys;
  const auto why = [&](uid_t owner) -> const std::string& {
    const auto [at, added] = whys.try_emplace(owner);
    if (!added) return at->second;
    if (lockedSince.contains(owner)) {
      const std::string holder = ScmLockHolderText(owner);
      at->second = CodeText(ERROR_SERVICE_DATABASE_LOCKED) + (holder.empty() ? "" : ", its lock held by " + holder);
    } else {
      at->second = "not launched within the step's bound of " + std::to_string(boundMs / 1000) + " s";
    }
    return at->second;
  };
  TFewNamed unlaunched;
  for (const TBootStart& start : pending)
    if (unlaunched.Named(start.owner)) report(start.name + " not started: " + why(start.owner));
  unlaunched.EachRest([&](uid_t owner, int more) {
    report(std::to_string(more) + " more services of user " + UserText(owner) + " not started: " + why(owner));
  });
}

// The launches and the waits for the dispatchers, in rounds, until each
// start has an outcome or the step's time has run out. A round launches for
// a while, at least as long as its look at the waits took, and then looks at
// them: each outcome is told as it comes, not once every launch is done.
void StartAll(std::deque<TBootStart> pending, Clock::time_point deadline, int boundMs,
              const TScmBootReport& report) {
  std::vector<TBootStart> waiting;
  // Since when the lock of a user's records was met held, and whom the step
  // named as its holders.
  std::map<uid_t, Clock::time_point> lockedSince;
  std::map<uid_t, std::set<std::string>> namedHolders;
  Clock::duration looked{};
  for (;;) {
    // Launches in order while the locks let them: a user whose lock is met
    // held has the rest of the round's launches of theirs put off, each
    // user's in order, and nobody else's.
    std::set<uid_t> lockedNow;
    bool tried = false;
    // The time a launch spent on a held lock is no launching: the round's end
    // moves by it, so that one user's held lock holds up nobody else's launches.
    Clock::time_point roundEnd = Clock::now() + std::max<Clock::duration>(kRoundPeriod, looked);
    for (auto at = pending.begin();
         at != pending.end() && Clock::now() < deadline && (!tried || Clock::now() < roundEnd);) {
      TBootStart& start = *at;
      if (lockedNow.contains(start.owner)) {
        ++at;
        continue;
      }
      const Clock::time_point launchStart = Clock::now();
      const DWORD code = ScmLaunchService(start.key, kLaunchLockWaitMs, start.pid);
      if (code == ERROR_SERVICE_DATABASE_LOCKED) {
        lockedNow.insert(start.owner);
        lockedSince.try_emplace(start.owner, Clock::now());
        roundEnd += Clock::now() - launchStart;
        ++at;
        continue;
      }
      tried = true;
      lockedSince.erase(start.owner);
      if (code == ERROR_SUCCESS) {
        start.waitEnd = std::min(Clock::now() + std::chrono::milliseconds(kScmStartTimeoutMs), deadline);
        waiting.push_back(start);
      } else {
        report(start.name + " not started: " + CodeText(code));
      }
      at = pending.erase(at);
    }
    for (const uid_t owner : lockedNow) {
      if (Clock::now() - lockedSince[owner] < kLockNoteAfter) continue;
      // Once for each holder: a holder named before is not named again when
      // it is seen anew, nor is a holder that cannot be read (a look at the
      // kernel's list between two holders) once one was named.
      const std::string holder = ScmLockHolderText(owner);
      std::set<std::string>& named = namedHolders[owner];
      if (named.contains(holder) || (holder.empty() && !named.empty())) continue;
      named.insert(holder);
      report("the services of user " + UserText(owner) + " are locked" +
             (holder.empty() ? std::string() : " by " + holder) +
             ": their starts wait for it, within the step's bound of " + std::to_string(boundMs / 1000) + " s");
    }

    const Clock::time_point lookStart = Clock::now();
    std::erase_if(waiting, [&](const TBootStart& start) {
      const TScmLaunchState state = ScmLaunchStateOf(start.key, start.pid);
      if (state == TScmLaunchState::kConnected) {
        report(start.name + " started");
      } else if (state == TScmLaunchState::kFailed || Clock::now() >= start.waitEnd) {
        report(start.name + " not started: " + CodeText(ERROR_SERVICE_REQUEST_TIMEOUT));
      } else {
        return false;
      }
      return true;
    });
    looked = Clock::now() - lookStart;

    if (pending.empty() && waiting.empty()) return;
    if (Clock::now() >= deadline && waiting.empty()) {
      ReportUnlaunched(pending, lockedSince, boundMs, report);
      return;
    }
    // Nothing to launch now: the waits are looked at again a little later.
    const bool launchable = std::any_of(pending.begin(), pending.end(),
                                        [&](const TBootStart& start) { return !lockedNow.contains(start.owner); });
    if (!launchable || Clock::now() >= deadline) std::this_thread::sleep_for(kRoundPeriod);
  }
}
}  // namespace

int ScmBootBoundMs() { return static_cast<int>(ShortenedForTests("MUVA_TEST_BOOT_BOUND_MS", kScmBootBoundMs)); }

DWORD ScmStartAutomaticServices(const TScmBootReport& report, int boundMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  std::vector<TBootStart> automatic;
  {
    const TScmDatabase database;
    if (database.Error() == ENOENT) return ERROR_SUCCESS;
    if (database.Error() != 0) return ERROR_ACCESS_DENIED;
    automatic = ReadAutomatic(database, deadline, report);
  }
  StartAll(InTurns(automatic), deadline, boundMs, report);
  return ERROR_SUCCESS;
}
