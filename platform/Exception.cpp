/*
 * Records where family exceptions were thrown, and turns the exception in flight into one plain
 * record for log lines.
 */
#include "platform/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

Exception::Exception(const char* typeName, std::string message, const char* file, int line)
    : typeName_(typeName), message_(std::move(message)), line_(line) {
  // Keep the file name only: the build folder says nothing to the reader of a log.
  const char* name = file ? file : "";
  const char* slash = std::strrchr(name, '/');
  file_ = slash ? slash + 1 : name;
}

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string tCaughtException::WhereTail() const {
  return ", File='" + File + "', StrNumber=" + std::to_string(Line) + "]";
}

tCaughtException CaughtException() {
  tCaughtException caught;
  try {
    // Rethrown only to sort it by type; with no exception in flight this calls std::terminate.
    throw;
  } catch (const Exception& e) {
    // This handler must stay ahead of the std::exception one, which would catch the family too.
    caught.Family = true;
    caught.TypeName = e.TypeName();
    caught.Text = e.Message();
    caught.File = e.File();
    caught.Line = e.Line();
  } catch (const std::exception& e) {
    // typeid on the reference gives the thrown object's own class, not std::exception.
    caught.TypeName = DemangledTypeName(typeid(e));
    caught.Text = e.what();
  } catch (...) {
  }
  return caught;
}
