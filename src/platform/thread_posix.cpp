/*
 * Starts detached POSIX threads: the callable is moved to the heap, the new thread's trampoline
 * takes ownership and frees it after running, and the creator frees it only when thread creation
 * fails.
 */
#include <pthread.h>

#include <memory>

#include "platform/thread.h"

namespace tolvanix::platform {

namespace {
void* Trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}
}  // namespace

int StartDetachedThread(std::function<void()> fn, std::size_t stack_size) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return e;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A stack size of 0 leaves the system's default in place.
  if (stack_size > 0) pthread_attr_setstacksize(&attr, stack_size);
  auto* arg = new std::function<void()>(std::move(fn));
  pthread_t thread;
  int e = pthread_create(&thread, &attr, Trampoline, arg);
  pthread_attr_destroy(&attr);
  if (e != 0) delete arg;
  return e;
}

}  // namespace tolvanix::platform
