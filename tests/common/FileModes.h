#pragma once
// The umask of a test's scope and the modes of what it finds, for tests of
// the modes the program gives what it makes.
#include <sys/stat.h>

#include <cstdio>
#include <string>

// Sets the process's umask for one scope: a program started meanwhile
// inherits it.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : saved_(umask(mask)) {}
  ~TUmask() { umask(saved_); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t saved_;
};

// The permission bits of what stands at the path, in octal ("0644"), without
// following a link; "none" when nothing does.
inline std::string ModeText(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

// A test name part for a umask: "Umask077".
inline std::string UmaskName(mode_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "Umask%03o", static_cast<unsigned>(mask));
  return text;
}
