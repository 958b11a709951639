/*
 * Tests the toolkit's services: tasks posted from other threads, timers, running and quitting the
 * event loop, and start-up options. Tasks and timers wait until events are processed, which a test
 * does with settle() or run(), so checks placed before that call see the state before any
 * callback. The tests use the program's shared toolkit unless they have to close or start one.
 */
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui_support.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;

TEST(UiPoster, TasksFromOtherThreadsRunOnTheUiThreadInPostingOrder) {
  auto poster = ui_test::toolkit().poster();
  std::vector<int> order;
  std::vector<bool> on_ui_thread;
  QThread* ui_thread = QThread::currentThread();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      // The counter is captured by value because the loop has moved on by the time the task runs.
      // The references hold because settle() runs the tasks while the test's locals are still
      // alive.
      EXPECT_TRUE(poster->post([&, i] {
        order.push_back(i);
        on_ui_thread.push_back(QThread::currentThread() == ui_thread);
      }));
    }
  });
  worker.join();
  // The join has put all hundred posts behind us, so an empty list shows that posting only queues.
  // The vectors need no lock, as only the UI thread touches them.
  EXPECT_TRUE(order.empty());
  ui_test::settle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_EQ(std::count(on_ui_thread.begin(), on_ui_thread.end(), true), 100);
}

// A second toolkit shares the test program's application object, so it can be
// closed and destroyed here.
TEST(UiPoster, AfterCloseNothingIsQueuedAndWhatIsLeftIsFreedUnrun) {
  auto started = start_qt_toolkit({});
  ASSERT_TRUE(started.has_value()) << started.error();
  std::unique_ptr<UiToolkit> toolkit = std::move(*started);
  auto poster = toolkit->poster();

  // Each task carries a copy of one of these pointers, so the use count tells whether the task
  // still exists, even if it never ran.
  auto queued = std::make_shared<int>(0);
  auto refused = std::make_shared<int>(0);
  int runs = 0;
  EXPECT_TRUE(poster->post([&runs, queued] { ++runs; }));
  poster->close();
  EXPECT_FALSE(poster->post([&runs, refused] { ++runs; }));
  EXPECT_EQ(refused.use_count(), 1);  // freed by the refused post itself
  EXPECT_EQ(queued.use_count(), 2);   // still waiting in the queue

  // Destroying the toolkit must free the waiting task. This test still holds the poster, which has
  // to go on refusing posts afterwards.
  toolkit.reset();
  EXPECT_EQ(queued.use_count(), 1);
  ui_test::settle();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(poster->post([] {}));
}

TEST(UiToolkit, TimersFireOnceAndRestartFromTheLastStart) {
  UiToolkit& toolkit = ui_test::toolkit();
  std::vector<std::string> events;
  auto timer = toolkit.make_timer([&] {
    events.push_back("timer");
    toolkit.quit();
  });
  // Left alone it would fire after 60 ms; the restart at 20 ms moves that to about 80 ms.
  timer->start(60ms);
  EXPECT_TRUE(timer->active());
  // Restarted before it fires: it fires once, 60 ms after the restart.
  toolkit.single_shot(20ms, [&] {
    events.push_back("restart");
    timer->start(60ms);
  });
  auto stopped = toolkit.make_timer([&] { events.push_back("stopped timer"); });
  stopped->start(10ms);
  // The second stop() meets a timer that is already idle and must do no harm. Its 10 ms pass well
  // before the loop ends, so a timer that was still running would show in the list.
  stopped->stop();
  stopped->stop();
  auto guard = toolkit.make_timer([&] { toolkit.quit(); });  // only if the timer never fires
  guard->start(10s);
  EXPECT_EQ(toolkit.run(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"restart", "timer"}));
  EXPECT_FALSE(timer->active());
}

TEST(UiToolkit, QuitBeforeTheLoopRunsEndsItAsItStarts) {
  UiToolkit& toolkit = ui_test::toolkit();
  bool ran = false;
  toolkit.single_shot(5000ms, [&] { ran = true; });
  // Quitting a Qt application before its loop runs has no effect, so the toolkit has to remember
  // the request until run().
  toolkit.quit();
  EXPECT_EQ(toolkit.run(), 0);
  EXPECT_FALSE(ran);
}

TEST(UiToolkit, ScaleOutsideItsRangeOrAfterTheApplicationStartedIsRefused) {
  // The scale 1.5 stands for one that merely comes too late, since main() has already started the
  // application. NaN fails every ordered comparison, so a range check has to be written with it in
  // mind.
  for (float scale : {1.5f, 0.0f, -1.0f, 4.5f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(start_qt_toolkit({.scale = scale}).has_value()) << scale;
  }
}

}  // namespace
