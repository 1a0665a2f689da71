// Windows threads: _beginthreadex, the handle closed at once.
#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <memory>

namespace trelvik::platform {
namespace {

struct Start {
  ThreadProc proc;
  void* argument;
};

unsigned __stdcall Trampoline(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  return start->proc(start->argument);
}

}  // namespace

bool StartDetachedThread(ThreadProc proc, void* argument) {
  auto start = std::make_unique<Start>(Start{proc, argument});
  // Default security and stack size, running at once; the handle is not kept, which detaches it.
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, Trampoline, start.get(), 0, nullptr);
  if (handle == 0) return false;
  start.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace trelvik::platform
