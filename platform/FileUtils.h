#pragma once
// File-name handling and file and folder tests. The path delimiter is '/'.
#include <string>
#include <string_view>

constexpr char PathDelim = '/';

bool FileExists(const std::string& path);       // exists and is not a folder
bool DirectoryExists(const std::string& path);  // exists and is a folder
// Creates the folder and its missing parents; true when it exists afterwards.
// An empty path gives false.
bool ForceDirectories(const std::string& path);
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

// Full path of the running executable (command-line parameter 0 as the system
// reports it for the running module), from /proc/self/exe.
std::string ExecutablePath();
// Its folder, with the trailing '/'.
std::string ExecutableDir();
