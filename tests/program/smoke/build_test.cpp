#include <gtest/gtest.h>
#include <filesystem>

// The program is built beside the tests.
TEST(Build, ProgramIsBuilt) {
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(MUVA_BIN_DIR) / "MUVABavexSoftswitch"));
}
