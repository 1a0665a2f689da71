/*
 * Expects the test executable's file version, as ExecutableFileVersion reads it, to be exactly
 * 7.6.5.4.
 */
#include "platform/version_info.h"

#include <gtest/gtest.h>

namespace trelvik::platform {
namespace {

TEST(VersionInfoTest, ReadsTheStringTableOfTheBlocksOwnTranslation) {
  EXPECT_EQ(ExecutableFileVersion(), "7.6.5.4");
}

}  // namespace
}  // namespace trelvik::platform
