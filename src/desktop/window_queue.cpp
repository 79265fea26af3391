#include "desktop/window_queue.h"

#include <QMetaObject>

namespace tolvanix::desktop {

WindowQueue::WindowQueue(QObject* target, Apply apply)
    : target_(target), apply_(std::move(apply)) {}

void WindowQueue::PushLine(std::string line) { Push(Item{Item::Kind::Line, std::move(line)}); }

void WindowQueue::PushCount() { Push(Item{Item::Kind::Count, {}}); }

void WindowQueue::Push(Item item) {
  std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  pending_.push_back(std::move(item));
  if (!drain_posted_) {
    drain_posted_ = true;
    // Posting never waits for the target's thread; a drain still queued when the target is
    // destroyed is discarded with it.
    QMetaObject::invokeMethod(target_, [this] { Drain(); }, Qt::QueuedConnection);
  }
}

void WindowQueue::Drain() {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(pending_);
    drain_posted_ = false;
    if (target_ == nullptr) return;
  }
  if (!items.empty()) apply_(items);
}

void WindowQueue::Detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
  pending_.clear();
}

}  // namespace tolvanix::desktop
