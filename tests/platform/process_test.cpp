/*
 * Checks that the executable's directory is found and that a detached thread receives its
 * argument.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/module_path.h"
#include "platform/thread.h"

namespace trelvik::platform {
namespace {

TEST(ModulePathTest, ExecutableDirectoryHoldsThisTestProgram) {
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  // The path comes without a trailing separator.
  EXPECT_NE(directory.back(), PathSeparator());
  const std::filesystem::path dir(directory);
  EXPECT_TRUE(std::filesystem::exists(dir / "platform_tests") ||
              std::filesystem::exists(dir / "platform_tests.exe"));
}

TEST(ThreadTest, DetachedThreadRunsWithItsArgument) {
  std::atomic<int> value{0};
  // The lambda captures nothing and reaches value only through the pointer it is given.
  ASSERT_TRUE(StartDetachedThread(
      [](void* argument) -> unsigned {
        static_cast<std::atomic<int>*>(argument)->store(42);
        return 0;
      },
      &value));
  // A detached thread cannot be joined, so its result is polled, for about 500 * 10 ms = 5 s at
  // most.
  for (int i = 0; i < 500 && value.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(value.load(), 42);
}

}  // namespace
}  // namespace trelvik::platform
