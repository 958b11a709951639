#pragma once
// The UI thread's services on Qt: the guarded poster through which every
// thread reaches the UI thread, and restartable single-shot timers.
//
// (1) Posted tasks run on the thread that owns the receiver (the UI thread),
//     in posting order, from the event loop.
// (2) After close() no task is queued any more: post() refuses it and frees it
//     on the caller's thread.
// (3) Tasks still queued when the receiver is destroyed are freed unrun, so
//     nothing runs against UI objects that are gone.

#include <QObject>
#include <QTimer>

#include <functional>
#include <mutex>

#include "roziv/ui/view.h"

namespace roziv::ui::qt {

class QtPoster final : public UiPoster {
 public:
  // REQUIRES: `receiver` lives on the UI thread and outlives every post, or
  // close() was called before it goes.
  explicit QtPoster(QObject* receiver) : receiver_(receiver) {}

  bool post(Task task) override;
  void close() override;

 private:
  std::mutex mutex_;
  QObject* receiver_;  // null once closed
};

// The object posted tasks are delivered to; it runs them.
class TaskReceiver final : public QObject {
 public:
  bool event(QEvent* event) override;
};

class QtTimer final : public Timer {
 public:
  explicit QtTimer(std::function<void()> on_timeout);

  void start(std::chrono::milliseconds delay) override;
  void stop() override { timer_.stop(); }
  bool active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace roziv::ui::qt
