#include <windows.h>
#include <process.h>

#include <memory>

#include "platform/thread.h"

namespace tolvanix::platform {

namespace {
unsigned __stdcall Trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}
}  // namespace

int StartDetachedThread(std::function<void()> fn, std::size_t stack_size) {
  auto* arg = new std::function<void()>(std::move(fn));
  // The stack size is the reservation; pages are committed as the thread uses them.
  const uintptr_t handle =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), Trampoline, arg,
                       stack_size > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) {
    // The system's code, so that the caller's message gets the system's text for it.
    const DWORD error = ::GetLastError();
    delete arg;
    return static_cast<int>(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));  // detached: nobody waits for it
  return 0;
}

}  // namespace tolvanix::platform
