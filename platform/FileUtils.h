#pragma once
// File-name handling and file and folder tests. The path delimiter is '/'.
#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

constexpr char PathDelim = '/';

// What the program makes beside itself (its logs, trace file, node table,
// settings, voice prompts) gets these modes whatever the umask.
constexpr mode_t OwnFolderMode = 0755;
constexpr mode_t OwnFileMode = 0644;

bool FileExists(const std::string& path);       // exists and is not a folder
bool DirectoryExists(const std::string& path);  // exists and is a folder
// Creates the folder and its missing parents (with OwnFolderMode); true when
// it exists afterwards. An empty path gives false.
bool ForceDirectories(const std::string& path);
// Makes one folder with OwnFolderMode; true when a folder stands there
// afterwards, also one made before.
bool MakeOwnFolder(const std::string& path);

// Opens a file of the program's for writing: flags hold O_WRONLY or O_RDWR
// and O_APPEND or O_TRUNC as wanted; path is taken relative to the folder
// descriptor when it is not absolute. A missing file is made with
// OwnFileMode. No link in the last part of the path is followed, and only a
// plain file with one name is taken; anything else standing there is refused
// untouched (not even emptied), -1 with errno ELOOP (a link), EMLINK (a file
// with another name), EISDIR, ENXIO or EINVAL (a folder, a pipe or another
// kind of file). Any other failure gives -1 with its errno too.
int OpenOwnFile(const std::string& path, int flags, int folder = AT_FDCWD);
// The same for the file base/sub: base ("" for the current folder) is
// followed as it stands, no link in sub is (ELOOP, or ENOTDIR for a file in
// the way of a folder), and each missing folder of sub is made with
// OwnFolderMode. One descriptor at a time, so that a process out of
// descriptors but one can still write its log.
int OpenOwnFileBelow(const std::string& base, std::string_view sub, int flags);
// True for the errno values by which the two above refuse what stands in the
// way (a link, something other than a plain file or a folder).
bool IsRefusedInTheWay(int error);

// The folder of OpenOwnFileBelow's files kept open from file to file, so that
// a file in it costs one look at the folder's path and one open relative to
// it (a log's line, for one). The folder is taken again, as OpenOwnFileBelow
// reaches it, whenever its path leads elsewhere: another folder asked for,
// or the one held removed or replaced. Out of descriptors, the files are
// opened as OpenOwnFileBelow opens them, one descriptor at a time.
class TOwnFolderBelow {
 public:
  TOwnFolderBelow() = default;
  ~TOwnFolderBelow() { Release(); }
  TOwnFolderBelow(const TOwnFolderBelow&) = delete;
  TOwnFolderBelow& operator=(const TOwnFolderBelow&) = delete;

  // True when base/folder (folder "" or ending in '/') still leads to the
  // folder held, base followed as it stands, folder's last part not
  // followed: one look at the path.
  bool Holds(const std::string& base, std::string_view folder);
  // OpenOwnFileBelow(base, sub, flags), through the folder held when it
  // stands at sub's folder: looked at here unless Holds has just said so.
  int Open(const std::string& base, std::string_view sub, int flags);
  void Release();

 private:
  bool IsPathOf(const std::string& base, std::string_view folder) const;
  int Take(const std::string& base, std::string_view sub, size_t nameAt, int flags);

  int fd_ = -1;
  std::string path_;  // base/folder as asked for, without the trailing '/'
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool looked_ = false;  // Holds said so, and no file was opened since
};
bool DeleteFile(const std::string& path);  // removes a file (not a folder)

// What stands at a path, links followed.
enum TFileKind : unsigned char { fkMissing, fkRegular, fkFolder, fkFifo, fkSocket, fkDevice };
TFileKind FileKindOf(const std::string& path);
// "a folder", "a FIFO", "a socket", "a device"; "a regular file", "nothing".
const char* FileKindText(TFileKind kind);
// Opens path for reading only when it is a regular file, and without waiting
// on what stands there otherwise: a FIFO would hold the reader until a writer
// comes, a device may feed it without end. -1 otherwise, with errno (ENOENT
// and the like from the open; EINVAL for another kind of file) and, when
// kind is given, what stands there.
int OpenRegularFile(const std::string& path, TFileKind* kind = nullptr);
// The whole of a regular file (OpenRegularFile); false with text empty
// otherwise, also when a read fails.
bool ReadRegularFile(const std::string& path, std::string& text, TFileKind* kind = nullptr);

// Folder part with its trailing '/' ("" when there is none).
std::string ExtractFilePath(std::string_view path);
// Folder part without the trailing '/' (except for the root "/").
std::string ExtractFileDir(std::string_view path);
std::string ExtractFileName(std::string_view path);
// Extension with its dot ("" when the name has none).
std::string ExtractFileExt(std::string_view path);
// Replaces the extension (ext with its dot), or appends it when there is none.
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// The path with every link on the way and at its end followed, as the file
// it leads to is named; "" when it leads to nothing.
std::string ResolvedPath(const std::string& path);

// Full path of the running executable (command-line parameter 0 as the system
// reports it for the running module), from /proc/self/exe.
std::string ExecutablePath();
// Its folder, with the trailing '/'.
std::string ExecutableDir();
