// POSIX threads: detached pthreads.
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

namespace trelvik::platform {
namespace {

struct Start {
  ThreadProc proc;
  void* argument;
};

void* Trampoline(void* raw) {
  // The new thread takes over the heap block here, so it is deleted once proc returns.
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  start->proc(start->argument);
  return nullptr;
}

}  // namespace

bool StartDetachedThread(ThreadProc proc, void* argument) {
  auto start = std::make_unique<Start>(Start{proc, argument});
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The heap block outlives this call, which a local Start would not. If creation fails, no thread
  // took the block and the unique_ptr frees it on return.
  const int error = pthread_create(&thread, &attributes, Trampoline, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  start.release();  // the thread owns it now
  return true;
}

}  // namespace trelvik::platform
