#pragma once
// Every test that starts the program gives the default plug-in (Q584) a
// settings file of its own with a free loopback port, so its port server
// never takes the fixed default port and runs in parallel never meet there.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/transport/NetTestUtil.h"

// Writes "Q584Params.conf" (the name the default settings give) into the
// program's folder with only the port.
inline void WriteQ584PortOnly(const std::filesystem::path& bin) {
  std::ofstream(bin / "Q584Params.conf", std::ios::binary | std::ios::trunc)
      << "[Common]\nPort=" << nettest::FreePort() << "\n";
}
