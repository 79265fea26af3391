/*
 * WaitUntil calls check at least once, then every 10 ms until it returns true or timeout_ms has
 * passed, and returns false on timeout.
 */
#pragma once

#include <chrono>
#include <thread>

namespace tolvanix::test {

template <typename Check>
bool WaitUntil(Check check, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tolvanix::test
