// Threads with a chosen stack size, so that thousands of idle connection workers fit in little
// memory. The thread runs detached; whoever needs to know when it ended must arrange that itself.
#pragma once

#include <cstddef>
#include <functional>

namespace tolvanix::platform {

// Starts fn on a new detached thread with the given stack size. Returns 0, or the error number
// when the thread could not be created (fn is then not run).
int StartDetachedThread(std::function<void()> fn, std::size_t stack_size);

}  // namespace tolvanix::platform
