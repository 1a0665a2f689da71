#include "app/save_folder.h"

#include "platform/folders.h"
#include "platform/module_path.h"

namespace trelvik::app {

std::string WindowSaveFolder(const std::string& executableDirectory) {
#ifdef _WIN32
  return executableDirectory;
#else
  if (platform::IsWritableDirectory(executableDirectory)) return executableDirectory;
  const std::string dataHome = platform::UserDataHome();
  if (dataHome.empty()) return executableDirectory;
  const std::string folder = dataHome + platform::PathSeparator() + "trelvik";
  // A folder that cannot be made is reported by the save that then fails.
  platform::MakeDirectories(folder);
  return folder;
#endif
}

}  // namespace trelvik::app
