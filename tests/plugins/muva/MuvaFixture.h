#pragma once
// What the tests of the MUVA plug-in share: a settings file of their own, the
// plug-in's log lines, and the router's side of PostToRouter (a queue that the
// test thread drains into ProcessPostedData, as the router thread does).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Icommontransport.h"
#include "app/Uservertransport.h"
#include "plugins/muva/Umuvanewprot.h"
#include "router/Urouting.h"
#include "tests/common/MuvaControl.h"
#include "tests/common/NetTestUtil.h"

namespace muvatest {

inline std::mutex logMutex;
inline std::vector<std::string> logLines;

inline void CaptureLog(const std::string& text) {
  std::lock_guard<std::mutex> lk(logMutex);
  logLines.push_back(text);
}

inline bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> lk(logMutex);
  for (const auto& l : logLines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class MuvaFixture : public ::testing::Test {
 protected:
  static constexpr const char* PeerAddress = "127.0.0.2";

  void SetUp() override {
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    ASSERT_FALSE(folder_.Path().empty());
    {
      std::lock_guard<std::mutex> lk(logMutex);
      logLines.clear();
    }
    LogProc = CaptureLog;
  }
  void TearDown() override {
    plugin_.reset();
    LogProc = nullptr;
  }

  std::string WriteSettings(const std::string& body) {
    const std::string path = folder_.Path() + "/MUVAParams.conf";
    std::ofstream(path) << body;
    return path;
  }

  // The plug-in with the control peer 127.0.0.2 on a free port of 127.0.0.1,
  // posting into the test's queue.
  void StartPlugin() {
    for (int attempt = 0; attempt < 5 && (plugin_ == nullptr || !plugin_->ServerActive()); ++attempt) {
      plugin_.reset();
      port_ = nettest::FreePort();
      const std::string file = WriteSettings("[Control]\nPeerAddress=" + std::string(PeerAddress) +
                                             "\nPort=" + std::to_string(port_) + "\nListenAddress=127.0.0.1\n");
      plugin_ = std::make_unique<TMUVANewProtSoftSwitch>(file, nullptr, nullptr, nullptr);
      // The server's handlers read the closure under the registry lock.
      std::lock_guard<tTPKTServerWrapperHolder> lk(TPKTServerWrapperHolder);
      plugin_->PostToRouter = [this](int32_t id, const void* data, int32_t length) {
        const auto* b = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lk(queueMutex_);
        queue_.push_back({id, std::vector<uint8_t>(b, b + length)});
      };
    }
    ASSERT_TRUE(plugin_->ServerActive());
  }

  // As the router thread: hands every posted event to the plug-in until cond
  // holds or the time-out passes.
  bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
    return nettest::WaitFor(
        [&] {
          for (;;) {
            Posted p;
            {
              std::lock_guard<std::mutex> lk(queueMutex_);
              if (queue_.empty()) break;
              p = std::move(queue_.front());
              queue_.pop_front();
            }
            plugin_->ProcessPostedData(p.id, p.data.data(), static_cast<int32_t>(p.data.size()));
          }
          return cond();
        },
        timeoutMs);
  }

  // Router-side shortcuts that skip the server.
  void Connected(int32_t client, uint32_t port, const std::string& address, bool connected = true) {
    const std::string r = TMUVANewProtSoftSwitch::ConnectionRecord(client, port, address.c_str());
    plugin_->ProcessPostedData(connected ? -1 : -2, r.data(), static_cast<int32_t>(r.size()));
  }
  void Data(int32_t client, const std::vector<uint8_t>& bytes) {
    plugin_->ProcessPostedData(client, bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  struct Posted {
    int32_t id = 0;
    std::vector<uint8_t> data;
  };

  TTempFolder folder_{"muva-plugin"};
  std::unique_ptr<TMUVANewProtSoftSwitch> plugin_;
  uint16_t port_ = 0;
  std::mutex queueMutex_;
  std::deque<Posted> queue_;
};

}  // namespace muvatest
