// Hands log lines and reply counts from any thread to the window thread, without ever waiting for
// the window thread: a push takes a short lock, appends, and posts one drain to the window's event
// loop when none is pending. The window thread applies everything pending in one drain, in the
// order the items were pushed. Items pushed after Detach() are dropped.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvanix::desktop {

class WindowQueue {
 public:
  struct Item {
    enum class Kind { Line, Count } kind;
    std::string text;  // the whole log line, for Kind::Line
  };
  using Apply = std::function<void(std::vector<Item>& items)>;

  // target: the window whose thread applies the items; apply: called on that thread with every
  // item pending, in push order.
  WindowQueue(QObject* target, Apply apply);
  WindowQueue(const WindowQueue&) = delete;
  WindowQueue& operator=(const WindowQueue&) = delete;

  // Any thread; never waits for the window thread.
  void PushLine(std::string line);
  void PushCount();

  // Window thread: applies whatever is pending now.
  void Drain();

  // From now on every push is dropped. Call before the target goes.
  void Detach();

 private:
  void Push(Item item);

  QObject* target_;  // guarded by mutex_; null once detached
  Apply apply_;
  std::mutex mutex_;
  std::vector<Item> pending_;
  bool drain_posted_ = false;
};

}  // namespace tolvanix::desktop
