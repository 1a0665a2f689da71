// Detached worker threads.
#pragma once

namespace trelvik::platform {

using ThreadProc = unsigned (*)(void* argument);

// Starts proc(argument) on a new thread with the default stack size and detaches it.
// False when the thread could not be started.
bool StartDetachedThread(ThreadProc proc, void* argument);

}  // namespace trelvik::platform
