// Folders the tool saves into, and whether it may write there.
#pragma once

#include <string>

namespace trelvik::platform {

// The process's current folder; empty when it cannot be read.
std::string CurrentDirectory();

// Whether path is a folder this process may create files in.
bool IsWritableDirectory(const std::string& path);

// Where per-user data lives: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (Windows: %LOCALAPPDATA%); empty when none of them is set.
std::string UserDataHome();

// Makes path and its missing parents (new ones for the user alone, where the system has
// modes); true when path is a folder afterwards.
bool MakeDirectories(const std::string& path);

}  // namespace trelvik::platform
