#pragma once
// The boot of the service control manager stand-in: what the machine's own
// service manager runs once at its start (tools/scmboot), as the Windows
// service control manager starts the services of automatic start.
#include <functional>
#include <string>

#include "platform/LastError.h"

// The bound of the whole step: reading the database, the starts, a start's
// wait for the lock of its user's records and for its dispatcher to connect. Past it the
// step names what it could not start and ends, so the unit that runs it
// needs a start time-out only a little longer (muva-scmboot.service).
constexpr int kScmBootBoundMs = 60000;
// The bound in use: kScmBootBoundMs, or a shorter one that the environment
// variable MUVA_TEST_BOOT_BOUND_MS names (for the tests only: it can only
// shorten the bound, so that a test shows in seconds what takes a minute).
int ScmBootBoundMs();
// How many of one user's files that are no records, and of one user's
// records that the bound left unlaunched, it names; the rest it counts.
constexpr int kScmBootNamedPerUser = 3;

// One line of what the step did or met, as it goes.
using TScmBootReport = std::function<void(const std::string& line)>;

// Starts every installed service of start type SERVICE_AUTO_START that reads
// as stopped and is not marked for deletion, each as the user who installed
// it (only root can start another user's), and skips, naming it, one whose
// user has no account any more. The services start side by side and their
// waits for their dispatchers run together, each user's first service before
// anybody's second, so that no service, user or failed start holds up the
// others beyond the step's bound; a start that meets the lock of its user's
// records held waits for it, within that bound, and holds up the starts of
// nobody else. Tells each service's outcome as it comes, and the files that
// are no records, through report; what the bound left unlaunched is told as
// such.
// ERROR_SUCCESS once it has read the database and tried every record,
// whatever the starts gave (none at all is no failure: nothing is
// installed); the code for a database that cannot be opened.
// boundMs is the step's bound (tests give a shorter one).
DWORD ScmStartAutomaticServices(const TScmBootReport& report, int boundMs = ScmBootBoundMs());
