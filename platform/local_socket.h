// Whether something accepts connections on a local (Unix domain) stream socket, such as a
// display server's, asked before a library that would abort on a dead one (POSIX only: nothing
// on Windows needs it).
#pragma once

#include <string>

namespace trelvik::platform {

// Connects to the socket at path and closes the connection again. Empty when that worked,
// else the system's reason (a path too long for a socket address is named as such).
std::string ProbeLocalSocket(const std::string& path);

}  // namespace trelvik::platform
