/*
 * Runs WindowSaveFolder on real folders in a fresh temporary tree and checks both the path it
 * returns and that the folder exists afterwards. A row says whether the executable's folder can be
 * written and what XDG_DATA_HOME holds, while HOME points into the tree, so a fallback stays out
 * of the user's real home. The environment is shared by the whole process, so the old values come
 * back when the test body ends, before TearDown deletes the tree. On Windows no test is compiled.
 */
#include "app/save_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace trelvik::app {
namespace {

namespace fs = std::filesystem;

// The window on Windows saves beside the executable, as it always did: nothing to choose.
#if !defined(_WIN32)

// An environment variable set for one test and put back after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer getenv gave. An unset
    // variable leaves old_ without a value, so it is unset again later rather than set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive this object; a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

struct FolderCase {
  const char* name;
  bool executableWritable;
  std::optional<std::string> xdgDataHome;  // "{tmp}" stands for the test's folder
  std::string expected;                    // under the test's folder

  friend void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }
};

class WindowSaveFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    std::random_device seed;
    folder_ = fs::temp_directory_path() / ("trelvik-folder-" + std::to_string(seed()));
    fs::create_directories(folder_ / "home");
  }
  void TearDown() override {
    std::error_code ignored;
    // Rows with a writable executable folder make no "bin", so this can fail; the error code keeps
    // it from throwing.
    fs::permissions(folder_ / "bin", fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  // A folder this process may not write; as root, where modes do not bind, a name that is
  // not a folder at all.
  std::string ReadOnlyFolder() const {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
    // A path below a regular file cannot be created even by root, so the fallback is still forced
    // there.
    if (access(bin.c_str(), W_OK) != 0) return bin.string();
    const fs::path file = folder_ / "bin-file";
    std::ofstream(file) << "x";
    return file.string();
  }

  fs::path folder_;
};

TEST_P(WindowSaveFolderTest, IsBesideTheExecutableOnlyWhenItMayWriteThere) {
  const FolderCase& row = GetParam();
  std::optional<std::string> xdg = row.xdgDataHome;
  // rfind from position 0 matches only a leading "{tmp}", whose length is 5: "{tmp}/new/data"
  // becomes the test's folder plus "/new/data". A plain "data" stays relative.
  if (xdg && xdg->rfind("{tmp}", 0) == 0) xdg = folder_.string() + xdg->substr(5);
  const ScopedVariable data("XDG_DATA_HOME", xdg);
  const ScopedVariable home("HOME", (folder_ / "home").string());
  std::string executable = (folder_ / "writable-bin").string();
  if (row.executableWritable) {
    fs::create_directories(executable);
  } else {
    executable = ReadOnlyFolder();
  }

  const std::string chosen = WindowSaveFolder(executable);

  // "{exe}" means the executable's folder itself; other rows name a path below the test's folder.
  const fs::path expected = row.expected == "{exe}" ? fs::path(executable) : folder_ / row.expected;
  EXPECT_EQ(fs::path(chosen), expected);
  // In the fallback rows nothing has made this folder yet, so the call must have created it with
  // its missing parents.
  EXPECT_TRUE(fs::is_directory(chosen)) << chosen;
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowSaveFolderTest,
                         ::testing::Values(FolderCase{"writable_executable_folder", true,
                                                      "{tmp}/data", "{exe}"},
                                           FolderCase{"xdg_data_home_made_when_missing", false,
                                                      "{tmp}/new/data", "new/data/trelvik"},
                                           FolderCase{"no_xdg_data_home", false, std::nullopt,
                                                      "home/.local/share/trelvik"},
                                           FolderCase{"relative_xdg_data_home_is_ignored", false,
                                                      "data", "home/.local/share/trelvik"}),
                         [](const auto& row) { return std::string(row.param.name); });

#endif

}  // namespace
}  // namespace trelvik::app
