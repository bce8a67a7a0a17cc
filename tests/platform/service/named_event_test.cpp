#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFolder.h"
#include "platform/Event.h"
#include "platform/NamedEvent.h"
#include "tests/common/DescriptorLimit.h"

namespace {
const char* const kName = "Test_Stop_Event";

// Runs action in a child process; returns its exit status.
template <typename F>
int InChild(F action) {
  const pid_t pid = fork();
  if (pid == 0) _exit(action());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(NamedEvent, SignalFromAnotherProcessReachesWaiter) {
  TTestFolder folder;
  HANDLE event = CreateEventA(nullptr, true, false, kName);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  struct stat st {};
  ASSERT_EQ(stat(TNamedEvent::FilePath(kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const pid_t signaller = fork();
  if (signaller == 0) {
    usleep(100000);
    HANDLE other = OpenEventA(EVENT_MODIFY_STATE, false, kName);
    _exit(other != nullptr && SetEvent(other) && CloseHandle(other) ? 0 : 1);
  }
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
  int status = 0;
  waitpid(signaller, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Manual reset: it stays signalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(NamedEvent, LivesOnlyWhileAHandleIsOpen) {
  TTestFolder folder;
  // Nobody holds it: there is nothing to open.
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, false, kName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE first = CreateEventA(nullptr, true, false, kName);
  ASSERT_NE(first, nullptr);
  // A second creator gets the same event, signalled state included.
  EXPECT_EQ(InChild([] {
              HANDLE second = CreateEventA(nullptr, true, false, kName);
              const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
              return second != nullptr && existed && SetEvent(second) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  CloseHandle(first);

  // A signal left by handles that are all closed does not reach a new event.
  HANDLE fresh = CreateEventA(nullptr, true, false, kName);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST(NamedEvent, AutoResetIsConsumedByOneWait) {
  TTestFolder folder;
  HANDLE event = CreateEventA(nullptr, false, true, kName);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(NamedEvent, BadNamesAndFolders) {
  TTestFolder folder;
  EXPECT_EQ(CreateEventA(nullptr, true, false, "a/b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateEventA(nullptr, true, false, ".."), nullptr);
  // An event folder that cannot be made (a file stands in the way).
  std::FILE* f = std::fopen((folder.Path() + "/file").c_str(), "w");
  std::fclose(f);
  setenv("SCM_ROOT", (folder.Path() + "/file/scm").c_str(), 1);
  EXPECT_EQ(CreateEventA(nullptr, true, false, kName), nullptr);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(LocalEvent, WaitsAcrossThreads) {
  HANDLE event = CreateEventA(nullptr, false, false, nullptr);
  ASSERT_NE(event, nullptr);
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto reset
  setter.join();
  CloseHandle(event);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(NamedEvent, AnEventFileOfAnotherUserOrALinkIsRefused) {
  TTestFolder folder;
  HANDLE mine = CreateEventA(nullptr, true, false, "Mine");  // makes the folder
  ASSERT_NE(mine, nullptr);
  CloseHandle(mine);
  const std::string planted = TNamedEvent::FilePath(kName);
  ASSERT_EQ(symlink(TNamedEvent::FilePath("Mine").c_str(), planted.c_str()), 0);
  EXPECT_EQ(CreateEventA(nullptr, true, false, kName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  unlink(planted.c_str());

  if (geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
  std::FILE* f = std::fopen(planted.c_str(), "w");
  std::fclose(f);
  chmod(planted.c_str(), 0666);
  ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
  EXPECT_EQ(CreateEventA(nullptr, true, false, kName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// What a sanitizer build needs of the descriptors: the first time its type
// check meets an object of a class (the stop event is closed once, at the
// stop), it reads the object's vtable through a pipe, and with no descriptor
// left for one it calls the sound object's vptr invalid and ends the process
// ("invalid vptr ... <memory cannot be printed>"). With a pipe's two free the
// same close is clean. Each case runs in a fresh process: what the check
// once found of a class it keeps, and does not look again.
TEST(NamedEventAtTheLimit, ASanitizerBuildClosesTheEventOnlyWithAPipesWorthOfDescriptorsFree) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "only a sanitizer build checks types";
#endif
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TTestFolder folder;
  auto closeWithFree = [](int free) {
    HANDLE event = CreateEventA(nullptr, true, false, kName);
    if (event == nullptr) _exit(2);
    TDescriptorLimit limit(free);
    if (!limit.Set()) _exit(3);
    CloseHandle(event);
    _exit(0);
  };
  EXPECT_EXIT(closeWithFree(2), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(closeWithFree(0), ::testing::ExitedWithCode(1), "invalid vptr");
  GTEST_FLAG_SET(death_test_style, style);
}
