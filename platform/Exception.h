#pragma once
// The exception family of the system: every failure inside the units travels as
// one of these. Each records its type name and where it was thrown, since the
// handlers that catch them write exactly that into the log.
#include <exception>
#include <string>
#include <typeinfo>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, const char* file = "", int line = 0)
      : Exception("Exception", std::move(message), file, line) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The class name of the thrown object, for example "EConvertError".
  const std::string& TypeName() const noexcept { return typeName_; }
  // Source file name (without folder) and line of the throw; empty and 0 when
  // the thrower did not say (no THROW_EXC).
  const std::string& File() const noexcept { return file_; }
  int Line() const noexcept { return line_; }

 protected:
  Exception(const char* typeName, std::string message, const char* file, int line);

 private:
  std::string typeName_;
  std::string message_;
  std::string file_;
  int line_;
};

// Declares a kind of the family; the type name is the class name.
#define MUVA_DECLARE_EXCEPTION(Name, Base)                                              \
  class Name : public Base {                                                            \
   public:                                                                              \
    explicit Name(std::string message, const char* file = "", int line = 0)             \
        : Base(#Name, std::move(message), file, line) {}                                \
                                                                                        \
   protected:                                                                           \
    Name(const char* typeName, std::string message, const char* file, int line)         \
        : Base(typeName, std::move(message), file, line) {}                             \
  }

MUVA_DECLARE_EXCEPTION(EConvertError, Exception);    // text that is not a number
MUVA_DECLARE_EXCEPTION(EInOutError, Exception);      // file or folder operation failed
MUVA_DECLARE_EXCEPTION(EListError, Exception);       // list index out of bounds
MUVA_DECLARE_EXCEPTION(EIniFileException, Exception);  // an ini file cannot be written

// Throws Type with the message and the place of the throw.
#define THROW_EXC(Type, message) throw Type((message), __FILE__, __LINE__)

// The readable (demangled) name of a type, for exceptions outside the family.
std::string DemangledTypeName(const std::type_info& type);

// What the run time tells of the exception being handled: its type name, its
// text, where it was thrown ("unknown" and 0 where it does not say), and
// whether it is of the system's own family.
struct tCaughtException {
  std::string TypeName = "unknown";
  std::string Text;
  std::string File = "unknown";
  int Line = 0;
  bool Family = false;

  // ", File='<file>', StrNumber=<line>]": the close of the handlers' log lines.
  std::string WhereTail() const;
};
// Call it inside a catch block.
tCaughtException CaughtException();
