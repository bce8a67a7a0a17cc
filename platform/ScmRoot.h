#pragma once
// The folder of the stand-ins' machine-wide state (service database, named
// events): $SCM_ROOT, or /var/tmp/muva-scm when it is not set (on disk, so
// that it outlives a restart of the machine; what processes of an earlier
// boot left there reads as theirs, ended).
//
// It is shared by every user, as /tmp is: the folder and its shared
// sub-folders are world-writable and sticky, so each user can add entries of
// their own and nobody but the folder's owner and root can remove or replace
// another user's. What a user alone may put in place (a control socket, an
// event file) goes in a folder of that user's own below a shared one, which
// only they and root can write. Only what changes the state makes folders: a
// look that finds nothing leaves nothing behind.
#include <functional>
#include <string>
#include <sys/types.h>

constexpr const char* kScmDefaultRoot = "/var/tmp/muva-scm";
std::string ScmRootPath();

// Every path below $SCM_ROOT is reached from a descriptor of it, one openat
// without following a link at each step, so that nothing anybody put there
// leads elsewhere. A folder of the shared state must be trusted: a folder,
// not a link, that only its owner can write to, or that is sticky (nobody can
// remove or replace what another user put in it). For root it must be root's
// too: its owner can remove or replace what others put in it, and anybody
// can make it before root does (the machine's start makes it as root). A
// folder refused so is named with its owner in the log (ScmLog.h), once per
// process.
//
// $SCM_ROOT, opened: the descriptor, or -1 with errno (ENOENT when it does
// not exist, EACCES when it is a link or cannot be trusted). create makes it
// first when missing, as a shared folder (what is missing above it gets mode
// 0755).
int ScmOpenRoot(bool create);
// A shared folder of $SCM_ROOT, reached from its descriptor; the same
// results. create makes it when missing, as a shared folder.
int ScmOpenSharedAt(int root, const std::string& sub, bool create);
// Both steps: create makes $SCM_ROOT too.
int ScmOpenShared(const std::string& sub, bool create);
// True when the caller may make entries in an open folder.
bool ScmFolderWritable(int folder);

// Where the last step of this thread that failed to reach or make a part of
// the shared state failed, and why: "<path> is a link", "<path> cannot be
// made: <reason>". Read it right after the call that failed.
std::string ScmLastFailure();
// Keeps such a failure of a step of the caller's own; an empty path forgets
// the last.
void ScmNoteFailure(const std::string& path, const std::string& why);

// The path itself when it exists, else the nearest existing path above it:
// where making it would start.
std::string ScmExistingAncestor(const std::string& path);

// A user's own folder under the shared folder $SCM_ROOT/<sub>: named by the
// user id ("<uid>", or "<uid>.<suffix>" when another user took that name
// first), a folder, not a link, of that user, that nobody else can write to.
// A folder of that name that is not so is no user's.
struct TScmUserFolder {
  int fd;  // open descriptor of the folder: ScmOwnFolder's for the caller to close
  uid_t uid;
  std::string path;
};

// The calling user's own folder under $SCM_ROOT/<sub>, made (mode 0700, with
// the shared folders above it) when create is set and there is none. 0 with
// folder set, or an errno: ENOENT when there is none, EACCES when the shared
// folder cannot be trusted, or what kept the one that is there from being
// opened.
int ScmOwnFolder(const std::string& sub, bool create, TScmUserFolder& folder);
// The same for the user uid (of group gid): root's look at, or making of,
// another user's own folder. Root makes it under a name no user's folder
// has, gives it to that user and only then moves it to its place without
// replacing anything, so that nobody sees it as anybody else's.
int ScmUserFolder(const std::string& sub, uid_t uid, gid_t gid, bool create, TScmUserFolder& folder);

// Visits every user's own folder under $SCM_ROOT/<sub> (only those of
// *onlyUid when given), one open at a time: the preferred folder of every
// user before the second of any, so that the many folders of one user hold
// up nobody else's. The folder is closed once visit returns; visit returns
// false to end the walk. A folder of its user that is there but could not be
// opened (for want of descriptors, say) goes to fault with the errno. 0,
// ENOENT when the shared folder does not exist, EACCES when it cannot be
// trusted.
using TScmFolderVisit = std::function<bool(const TScmUserFolder& folder)>;
using TScmFolderFault = std::function<void(const TScmUserFolder& folder, int err)>;
int ScmEachUserFolder(const std::string& sub, const uid_t* onlyUid, const TScmFolderVisit& visit,
                      const TScmFolderFault& fault = {});
