/*
 * Carries tasks to the UI thread by wrapping each in a Qt event of its own registered type, which
 * TaskReceiver recognises and runs.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QEvent>

namespace roziv::ui::qt {
namespace {

const QEvent::Type TASK_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(Task task) : QEvent(TASK_EVENT), task_(std::move(task)) {}
  void run() { task_(); }

 private:
  Task task_;
};

}  // namespace

bool QtPoster::post(Task task) {
  std::lock_guard lock(mutex_);
  // The lock stays held through postEvent, so close() cannot return while another thread is still
  // using the receiver.
  if (!receiver_) return false;
  QCoreApplication::postEvent(receiver_, new TaskEvent(std::move(task)));
  return true;
}

void QtPoster::close() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

bool TaskReceiver::event(QEvent* event) {
  if (event->type() != TASK_EVENT) return QObject::event(event);
  // Qt deletes a posted event after delivery, which also frees the task.
  static_cast<TaskEvent*>(event)->run();
  return true;
}

QtTimer::QtTimer(std::function<void()> on_timeout) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(on_timeout));
}

void QtTimer::start(std::chrono::milliseconds delay) { timer_.start(delay); }

}  // namespace roziv::ui::qt
