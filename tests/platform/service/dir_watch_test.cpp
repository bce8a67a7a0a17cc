/*
 * Checks folder change notification against a real scratch folder. The fixture arms one watch for
 * attribute changes and closes it in TearDown; most cases alter the folder and then call Turn,
 * which consumes the signal. A long wait therefore expects a change, and a following zero or short
 * wait expects nothing left over.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <sys/stat.h>

#include "TestFolder.h"
#include "platform/DirWatch.h"

namespace {
void WriteFile(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text, f);
  std::fclose(f);
}

class DirWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = FindFirstChangeNotificationA((folder.Path() + "/").c_str(), false, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { EXPECT_TRUE(FindCloseChangeNotification(handle)); }
  // One turn of the program's loop: true when a change was seen, then re-armed
  // twice at most.
  bool Turn(DWORD waitMs) {
    if (WaitForSingleObject(handle, waitMs) != WAIT_OBJECT_0) return false;
    FindNextChangeNotification(handle);
    // One save can raise several changes, so a signal still pending after the first re-arm is
    // absorbed here; a further one stays for the next turn.
    if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) FindNextChangeNotification(handle);
    return true;
  }

  TTestFolder folder;
  HANDLE handle = INVALID_HANDLE_VALUE;
};
}  // namespace

TEST_F(DirWatch, WritesMovesAndModeChangesCountAsAttributeChanges) {
  const std::string file = folder.Path() + "/settings.ini";
  EXPECT_FALSE(Turn(0));
  WriteFile(file, "[Common]\n");  // a save sets the archive attribute on Windows
  EXPECT_TRUE(Turn(20000));
  EXPECT_FALSE(Turn(0));

  chmod(file.c_str(), 0600);
  EXPECT_TRUE(Turn(20000));
  EXPECT_FALSE(Turn(0));

  const std::string outside = folder.Scm() + ".new";
  WriteFile(outside, "x");
  std::rename(outside.c_str(), (folder.Path() + "/moved.ini").c_str());
  EXPECT_TRUE(Turn(20000));
}

TEST_F(DirWatch, ABurstWithinOneTurnGivesOneSignal) {
  // The mode alternates 0750, 0700, 0750, 0700, 0750, so consecutive calls differ, and the owner
  // keeps full access for the writes below.
  for (int i = 0; i < 5; ++i) chmod(folder.Path().c_str(), i % 2 ? 0700 : 0750);
  for (int i = 0; i < 5; ++i) WriteFile(folder.Path() + "/f" + std::to_string(i), "x");
  EXPECT_TRUE(Turn(20000));
  EXPECT_FALSE(Turn(50));
}

TEST_F(DirWatch, StaysSignalledUntilRearmed) {
  WriteFile(folder.Path() + "/a", "x");
  EXPECT_EQ(WaitForSingleObject(handle, 20000), WAIT_OBJECT_0);
  // Waiting does not reset the signal; only the re-arm below does.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(FindNextChangeNotification(handle));
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
}

TEST(DirWatchOpen, MissingFolderFails) {
  TTestFolder folder;
  EXPECT_EQ(FindFirstChangeNotificationA((folder.Path() + "/none/").c_str(), false, FILE_NOTIFY_CHANGE_ATTRIBUTES),
            INVALID_HANDLE_VALUE);
  // Read before the next call, which may replace the error code.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindNextChangeNotification(INVALID_HANDLE_VALUE));
}
