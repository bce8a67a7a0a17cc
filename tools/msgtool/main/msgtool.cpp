// msgtool print      one packet as hex on standard input -> value notation
// msgtool roundtrip  hex lines, one packet each -> re-encoded hex or ERR <code>
// Exit status 0 only when every packet decoded (and, for roundtrip, encoded).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/msgtool/HexText.h"
#include "tools/msgtool/Packet.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: msgtool print       (one packet as hex on standard input)\n"
               "       msgtool roundtrip   (hex lines, one packet each)\n");
  return 2;
}

int PrintCommand() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto packet = msgtool::ParseHex(text);
  if (!packet) {
    std::fprintf(stderr, "msgtool: the input is not hex\n");
    return 2;
  }
  msgtool::Result r = msgtool::Print(*packet, stdout);
  if (r.code != 0) {
    std::printf("ERR %d\n", r.code);
    return 1;
  }
  return 0;
}

int RoundtripCommand() {
  int failed = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (msgtool::IsBlank(line)) continue;
    auto packet = msgtool::ParseHex(line);
    if (!packet) {
      std::printf("ERR hex\n");
      ++failed;
      continue;
    }
    msgtool::Result r = msgtool::Reencode(*packet);
    if (r.code != 0) {
      std::printf("ERR %d\n", r.code);
      ++failed;
    } else {
      std::printf("%s\n", r.hex.c_str());
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "print") == 0) return PrintCommand();
  if (std::strcmp(argv[1], "roundtrip") == 0) return RoundtripCommand();
  return Usage();
}
