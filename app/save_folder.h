// Where the window saves the sent stream when "SaveFile" is checked.
#pragma once

#include <string>

namespace trelvik::app {

// Windows: the executable's folder, as the dialog has always saved. Elsewhere an installed
// program lives in a folder no user may write: the executable's folder when this process may
// write there, else the user's data folder's trelvik/ ($XDG_DATA_HOME/trelvik or
// ~/.local/share/trelvik), made when missing. Falls back to the executable's folder when no
// data folder is known.
std::string WindowSaveFolder(const std::string& executableDirectory);

}  // namespace trelvik::app
