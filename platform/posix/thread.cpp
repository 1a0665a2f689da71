// POSIX threads: detached pthreads.
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

#include <memory>

#include "platform/detail/system.h"

namespace trelvik::platform {
namespace {

struct Start {
  ThreadProc proc;
  void* argument;
  sigset_t mask;  // the starting thread's, which the new one takes once it is ready
};

void* Trampoline(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  detail::SystemReadyThreadForSignals();
  pthread_sigmask(SIG_SETMASK, &start->mask, nullptr);
  start->proc(start->argument);
  return nullptr;
}

}  // namespace

bool StartDetachedThread(ThreadProc proc, void* argument) {
  auto start = std::make_unique<Start>(Start{proc, argument, {}});
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The new thread starts with every signal blocked, so none reaches it before it is ready;
  // one that comes meanwhile waits for another thread or for the mask to open.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &start->mask);
  const sigset_t mask = start->mask;  // the thread may free start before this one goes on
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, Trampoline, start.get());
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  start.release();  // the thread owns it now
  return true;
}

}  // namespace trelvik::platform
