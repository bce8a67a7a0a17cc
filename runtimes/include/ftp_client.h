// ABI of the FTP client library "ftpClient.so".
// Shared by the library and by its binding (app/Uftpclientdllwrapper,
// app/Usimpleftpconst); another build of the library that follows this header
// can be dropped in beside the program.
//
// The records are packed; pointers have the platform's width, so the sizes
// of the records are taken with sizeof, never written as numbers.
// Credentials reach the server only through the connection's login; they are
// never put into a URL or written anywhere.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tSimpleFTPDSC;   /* connection handle; 0 = none */
typedef int32_t tSimpleFTPResult; /* 0 = success */

/* Size of the error text buffer every call takes: up to 100 characters and a NUL. */
#define FTP_ERROR_TEXT_SIZE 101

/* Proxy modes (tFTPProxyType). */
enum {
  ftpcmNone = 0,
  ftpcmUserSite = 1,
  ftpcmSite = 2,
  ftpcmOpen = 3,
  ftpcmUserPass = 4,
  ftpcmTransparent = 5,
  ftpcmHttpProxyWithFtp = 6
};

/* Object types (TFTPObjectType). A file is what the listing says is one (an MLSD "type=file", a
   Unix line of type '-', a DOS line without "<DIR>"); ftpoOther is any other kind the server names
   (a device, a pipe, a socket, a type of its own system, or none). */
enum { ftpoDirectory = 0, ftpoFile = 1, ftpoSymbolicLink = 2, ftpoOther = 3 };

/* Results of this library other than 0. */
enum {
  FTP_BAD_ARGUMENT = 1000,    /* null or unusable argument, unsafe name */
  FTP_NO_CONNECTION = 1001,   /* unknown connection handle */
  FTP_NOT_SUPPORTED = 1002,   /* proxy mode other than ftpcmNone */
  FTP_LOCAL_FILE = 1003,      /* a local file to upload cannot be read */
  FTP_LISTING_TOO_BIG = 1004, /* the server's listing exceeds FTP_MAX_LISTING */
  FTP_STALLED = 1005,         /* the server took and sent nothing for FTP_NO_PROGRESS_MS */
  FTP_TOO_LONG = 1006,        /* the call was not done within the call limit */
  FTP_STOPPED = 1007          /* ended or refused by StopTransfers */
  /* any other value is a libcurl code (CURLcode) */
};

/* Every call is bounded: an exchange in which the server takes and sends nothing, on the control
   or the data connection, for FTP_NO_PROGRESS_MS ends with FTP_STALLED (octets the kernel still
   holds for the server are not taken: a server that reads an upload slowly moves); a call that is
   not done within the connection's call limit (FTP_CALL_LIMIT_MS unless SetCallLimit set another)
   ends with FTP_TOO_LONG. A call that did not end in step with the server (stalled, too long, an
   answer that makes no sense there, a connection lost) closes the session, so that a late answer
   is never read as the answer to a later command; the next call logs in afresh. A session the
   server ended while it lay idle (a 421, or closed) is opened again once and the call goes on. */
#define FTP_NO_PROGRESS_MS 5000
#define FTP_CALL_LIMIT_MS 30000

#define FTP_MAX_LISTING (16 * 1024 * 1024)

#pragma pack(push, 1)

typedef struct tFTPProxyRecord {
  char *text1; /* proxy texts: not used by this library */
  char *text2;
  char *text3;
  uint16_t value;
  uint8_t mode; /* tFTPProxyType */
  uint8_t zero;
} tFTPProxyRecord;

/* Handed to PostObjects and RemoveObjects: a header, then count items. */
typedef struct tSendHolderHeader {
  uint32_t totalSize;   /* sizeof header + count * sizeof item */
  uint32_t firstOffset; /* sizeof header */
  uint32_t count;
} tSendHolderHeader;

typedef struct tSendHolderItem {
  uint32_t itemSize; /* sizeof(tSendHolderItem) */
  char *path;        /* as the caller gave it: local file to upload, or remote object to remove */
  char *fileName;    /* its file-name part: the remote name of an upload */
  uint8_t zero1;
  uint32_t zero2;
} tSendHolderItem;

typedef struct tContentDetails {
  char *permissions; /* detail text 1, e.g. "drwxr-xr-x" */
  char *owner;       /* detail text 2 */
  uint32_t links;    /* detail value: link count */
  uint8_t type;      /* TFTPObjectType */
  char *group;       /* detail text 3 */
  double dateTime;   /* days since 1899-12-30, local time as listed */
  char *dateText;    /* detail text 4: the date as listed */
  char *linkTarget;  /* detail text 5: target of a symbolic link */
  uint64_t size;
  char *line; /* detail text 6: the listing line */
} tContentDetails;

typedef struct tContentData {
  uint32_t itemSize; /* the next item starts this many bytes after this one */
  char *name;
  tContentDetails *details; /* or null */
} tContentData;

/* Returned by GetObjectList, given back with FreeListHolder. */
typedef struct tContentHolder {
  uint32_t totalSize;
  uint32_t reserved;
  char *directory; /* the listed directory */
  uint8_t reserved2;
  uint32_t firstOffset; /* from the start of the holder */
  uint32_t count;
} tContentHolder;

#pragma pack(pop)

typedef tSimpleFTPResult (*TInitializeLibraryProc)(void);
typedef tSimpleFTPResult (*TFinalizeLibraryProc)(void);
/* Logs in at once: a refused login fails here. timeoutMs bounds the connect. */
typedef tSimpleFTPResult (*TCreateConnectionProc)(tSimpleFTPDSC *handle, const char *host, uint16_t port,
                                                  const char *user, const char *password,
                                                  tFTPProxyRecord *proxy, int32_t timeoutMs, char *errorText);
typedef tSimpleFTPResult (*TDestroyConnectionProc)(tSimpleFTPDSC handle, int32_t reserved);
/* detailed != 0: with details (MLSD where the server offers it, else LIST in the Unix or the DOS
   form); 0: names only. dir relative to the current directory. The listing is read as the server
   sent it, its lines ending at CR LF, so a CR or LF inside a name stays in it. Names are as the
   server gave them and may hold control characters: check one before sending it back. A line of
   no known form costs only its own entry, and the entry before it when there is one: a name that
   holds a line end reads as several lines, its first part as a name of its own. So an entry
   followed by an empty or an unreadable line is left out, and so is a name listed twice, with the
   entry before it. A detailed listing is read against the names alone of the same folder: an
   entry is taken only where both list it, a line that names nothing the other lists is the rest
   of the entry before it, and the lines one listing shows a name to run on are its rest in the
   other too (a name holding a line end and a whole well-formed line adds no entry); where the
   server refuses the names alone, the detailed listing counts by itself. A refused listing names
   the command refused and the server's answer. The
   call still gives 0 with the other objects, and errorText then names what was skipped (the
   unreadable lines by the first and their number, the entries left out by name as many as fit,
   control characters as '?'), else it is left as given. */
typedef tSimpleFTPResult (*TGetObjectListProc)(tSimpleFTPDSC handle, const char *dir, uint8_t detailed,
                                               tContentHolder **holder, char *errorText);
/* Removes each item's path (a file, or an empty folder), going on past the ones it cannot remove;
   a failure gives the last one's text, which names it with the server's answer, and names the
   others that remain. */
typedef tSimpleFTPResult (*TRemoveObjectsProc)(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText);
/* Uploads each item's path under its file name; nothing is sent unless every path is a readable
   regular file. */
typedef tSimpleFTPResult (*TPostObjectsProc)(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText);
typedef tSimpleFTPResult (*TChangeCurrentDirProc)(tSimpleFTPDSC handle, const char *dir, char *errorText);
typedef void (*TFreeListHolderProc)(tContentHolder *holder);
/* Optional (a binding goes on without it): callable from any thread, ends every transfer in
   progress at once and makes every later call fail with FTP_STOPPED. For the program's stop. */
typedef void (*TStopTransfersProc)(void);
/* Optional: the longest one later call of the connection may take, in milliseconds (more than 0);
   without it every call is bounded by FTP_CALL_LIMIT_MS. */
typedef tSimpleFTPResult (*TSetCallLimitProc)(tSimpleFTPDSC handle, int32_t limitMs, char* errorText);
/* Optional: every name a line of the connection's last successful listing gave, in either listing
   of a detailed one, whether GetObjectList took its entry or left it out (and such an entry's name
   with the lines read as its rest): what the server may hold under a name. A holder of names
   without details, given back with FreeListHolder. */
typedef tSimpleFTPResult (*TGetListedNamesProc)(tSimpleFTPDSC handle, tContentHolder** holder, char* errorText);

#ifdef FTP_BUILDING_LIBRARY
#define FTP_EXPORT __attribute__((visibility("default")))
FTP_EXPORT tSimpleFTPResult InitializeLibrary(void);
FTP_EXPORT tSimpleFTPResult FinalizeLibrary(void);
FTP_EXPORT tSimpleFTPResult CreateConnection(tSimpleFTPDSC *handle, const char *host, uint16_t port, const char *user,
                                             const char *password, tFTPProxyRecord *proxy, int32_t timeoutMs,
                                             char *errorText);
FTP_EXPORT tSimpleFTPResult DestroyConnection(tSimpleFTPDSC handle, int32_t reserved);
FTP_EXPORT tSimpleFTPResult GetObjectList(tSimpleFTPDSC handle, const char *dir, uint8_t detailed,
                                          tContentHolder **holder, char *errorText);
FTP_EXPORT tSimpleFTPResult RemoveObjects(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText);
FTP_EXPORT tSimpleFTPResult PostObjects(tSimpleFTPDSC handle, tSendHolderHeader *holder, char *errorText);
FTP_EXPORT tSimpleFTPResult ChangeCurrentDir(tSimpleFTPDSC handle, const char *dir, char *errorText);
FTP_EXPORT void FreeListHolder(tContentHolder *holder);
FTP_EXPORT void StopTransfers(void);
FTP_EXPORT tSimpleFTPResult SetCallLimit(tSimpleFTPDSC handle, int32_t limitMs, char* errorText);
FTP_EXPORT tSimpleFTPResult GetListedNames(tSimpleFTPDSC handle, tContentHolder** holder, char* errorText);
#endif

#ifdef __cplusplus
}
#endif
