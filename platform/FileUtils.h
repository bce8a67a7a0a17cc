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
