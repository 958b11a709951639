// The capture worker with a real store in a temporary folder and the real
// clipboard watcher, the tests playing the programs that copy.

#include "roziv/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "base/clock.h"
#include "roziv/capture_support.h"
#include "test_support/temp_dir.h"
#include "v2uvad/db/db.h"
#include "v2uvad/store/store.h"

namespace roziv {
namespace {

namespace ctl = win32::testctl;
using namespace test;
using Formats = std::vector<ctl::Format>;

// 24 x 60 x 60 x 1000. It is 64 bits wide so that products with a day count fit: 40 days are
// 3,456,000,000 ms, more than a 32-bit int holds.
constexpr int64_t kDayMs = 86'400'000;

constexpr DWORD kEditorPid = 101;
constexpr DWORD kKeePassPid = 102;
// The capital in the file name is deliberate test input: stored rows and log lines are expected to
// say "editor.exe".
constexpr char16_t kEditorPath[] = u"C:\\Apps\\Editor.exe";

// Counts the events the watcher delivered once the worker's sink returned.
class Delivered {
 public:
  void bump() {
    {
      // The inner block frees the mutex before the notify, so a woken waiter can take it at once.
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // `before` must be read ahead of the action that causes the event. An event that lands before
  // this call has then already made the condition true, so no wake-up is missed. Returns false
  // after ten seconds.
  bool wait_above(uint64_t before) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return count_ > before; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    // Starts at the real time and then moves only when set. The store shares it, which lets
    // old_clip() backdate a clip.
    clock_ = std::make_shared<base::ManualClock>(base::now_ms());
    auto opened = v2uvad::ClipStore::open(dir_.path() / "data", {}, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::move(*opened);

    ctl::Executable editor;
    editor.version = ctl::version_block({{u"040904b0", {{u"FileDescription", u"Text Editor"}}}}, std::nullopt);
    editor.icons = {ctl::IconImage{2, 2, Bytes(16, 0x80), {}}};
    ctl::add_executable(kEditorPath, editor);
    ctl::add_process(kEditorPid, {.image_path = kEditorPath});
    ctl::add_process(kKeePassPid, {.image_path = u"C:\\Program Files\\KeePass\\KeePass.EXE"});
  }

  // Taken down from the source onwards: first the watcher that feeds the worker, then the worker
  // that uses the store and calls back into this fixture, then the store whose files lie in
  // `dir_`.
  void TearDown() override {
    watcher_.reset();
    worker_.reset();
    store_.reset();
    ctl::reset();
  }

  // Not part of SetUp, so a test can first store old clips, change the settings or replace
  // `notify_`. A small `cap` lets a test fill the queue with few images.
  void start(uint64_t cap = kCaptureQueueCapBytes) {
    auto worker = CaptureWorker::spawn(
        store_, settings_, [this](const Stored& s) { notify_(s); },
        [this](std::string text) { notices_.push(std::move(text)); }, cap);
    ASSERT_TRUE(worker.has_value());
    worker_.emplace(std::move(*worker));
    d2idu::WatcherConfig config;
    // Without a debounce the watcher does not hold a copy back to see whether another follows;
    // copy() counts on an event for its own copy.
    config.debounce_ms = 0;
    auto watcher = d2idu::ClipboardWatcher::spawn(
        config, [sink = worker_->watcher_sink(), delivered = delivered_](d2idu::ClipboardEvent e) {
          // The sink runs before the count rises. The other way round, copy() could return while
          // the event was still outside the queue.
          sink(std::move(e));
          delivered->bump();
        });
    ASSERT_TRUE(watcher.has_value());
    watcher_.emplace(std::move(*watcher));
  }

  // Another program copies; returns once the worker's queue has the copy.
  void copy(const Formats& formats, std::optional<DWORD> pid = std::nullopt) {
    // Read before copying: if the event were delivered first and counted in `before`, the wait
    // would be for a further one that never comes. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    uint64_t before = delivered_->count();
    ctl::copy(formats, pid);
    ASSERT_TRUE(delivered_->wait_above(before)) << "the watcher delivered nothing";
  }

  // Copies a text that is always stored and returns the reports that came
  // before its own: once it is stored, everything queued before it was handled.
  std::vector<Stored> reports_until_probe() {
    // The counter makes each text new. A repeated text would merge with the earlier probe, and the
    // clip counts in the tests rely on a probe adding exactly one clip.
    const std::string text = "probe " + std::to_string(++probes_);
    copy({text_format(text)});
    std::vector<Stored> out;
    // Reports are taken out of the inbox, so the next call sees only later ones. An empty result
    // means the probe's own report did not arrive, which fails the test.
    while (std::optional<Stored> s = inbox_.next()) {
      if (card(s->id).preview == text) return out;
      out.push_back(*s);
    }
    ADD_FAILURE() << "the probe was not stored";
    return out;
  }
  // For places where no report is due: one that is still waiting from an earlier copy fails the
  // test. It adds a clip of its own.
  void probe() { EXPECT_TRUE(reports_until_probe().empty()); }

  // The total includes the probes. A failed query gives -1, which cannot equal an expected count.
  int64_t clips() {
    auto stats = store_->stats();
    EXPECT_TRUE(stats.has_value());
    return stats ? stats->clips : -1;
  }

  // A missing card fails the test but still gives a default record, so callers can read its fields
  // without a check.
  v2uvad::CardRecord card(int64_t id) {
    auto cards = store_->load_cards(std::vector<int64_t>{id});
    EXPECT_TRUE(cards && cards->size() == 1);
    return cards && cards->size() == 1 ? (*cards)[0] : v2uvad::CardRecord{};
  }

  // Stalls the worker at its next snapshot until the lock is released.
  std::unique_lock<base::RwLock> stall() { return std::unique_lock(settings_->lock); }

  // Takes the same lock as stall(), so it must not be called while a stall is held on this thread.
  void set(const std::function<void(Settings&)>& change) {
    std::unique_lock lock(settings_->lock);
    change(settings_->value);
  }

  // A clip last used `days_ago`, stored straight into the store.
  int64_t old_clip(std::string text, int days_ago) {
    // The clock is turned back just for the ingest and then restored; with 7 days the clip is
    // dated 604,800,000 ms before now. The worker is bypassed, so no report reaches `inbox_` and
    // the clip does not count towards the worker's 200 snapshots.
    int64_t now = clock_->now_ms();
    clock_->set(now - days_ago * kDayMs);
    v2uvad::CapturedClip clip;
    clip.text = std::move(text);
    auto out = store_->ingest(std::move(clip));
    clock_->set(now);
    EXPECT_TRUE(out && *out);
    return out && *out ? (*out)->id : 0;
  }

  // Declared first and so destroyed last, after the members that use files in it.
  test_support::TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::shared_ptr<SharedSettings> settings_ = std::make_shared<SharedSettings>(settings_default());
  Inbox<Stored> inbox_;
  // Called through the fixture at each report, on the worker's side. A test that replaces it must
  // do so before start().
  CaptureWorker::Notify notify_ = [this](const Stored& s) { inbox_.push(s); };
  Inbox<std::string> notices_;
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  std::optional<CaptureWorker> worker_;
  std::optional<d2idu::ClipboardWatcher> watcher_;
  int probes_ = 0;
};

TEST_F(Capture, EachCopyGivesItsRowsAndLogLines) {
  // The recorder's default Debug level is needed here, because the "stored clip" lines are logged
  // at debug.
  LogRecorder log;
  start();
  const d2idu::RegisteredFormats& f = d2idu::register_formats();
  const std::string url = "https://example.com/page?q=1";

  struct Case {
    std::string name;
    std::function<void(Settings&)> settings;  // applied before the copy
    std::function<void()> before;             // another program's doing before the copy
    Formats formats;
    std::optional<DWORD> pid;
    std::optional<bool> stored_new;           // none: nothing stored, nothing reported
    std::vector<std::string> lines;           // roziv lines at info and above, in order
    std::function<void(const v2uvad::CardRecord&)> check;
  };
  auto same = [](Settings&) {};
  auto nothing = [] {};
  // Filled by the first case's check and compared by the second, so these two must stay in this
  // order. The cases share one store and one worker.
  int64_t first_id = 0;
  const std::vector<Case> cases = {
      {"text from a named application", same, nothing, {text_format("hello from the editor")}, kEditorPid, true, {},
       [&](const v2uvad::CardRecord& c) {
         first_id = c.id;
         EXPECT_EQ(c.kind, v2uvad::ClipKind::Text);
         EXPECT_EQ(c.app_name, "Text Editor");
         EXPECT_EQ(c.exe_name, "editor.exe");
         EXPECT_TRUE(store_->has_app_icon("EDITOR.EXE"));
       }},
      {"the same text again merges", same, nothing, {text_format("hello from the editor")}, kEditorPid, false, {},
       [&](const v2uvad::CardRecord& c) { EXPECT_EQ(c.id, first_id); }},
      {"an ignored application, in any letter case", same, nothing, {text_format("master password")}, kKeePassPid,
       std::nullopt, {"INFO roziv::capture: ignored copy from keepass.exe"}, nullptr},
      {"an ignore entry in capitals", [](Settings& s) { s.ignore_apps = {"EDITOR.EXE"}; }, nothing,
       {text_format("from an editor now ignored")}, kEditorPid, std::nullopt,
       {"INFO roziv::capture: ignored copy from editor.exe"}, nullptr},
      {"excluded from monitoring", same, nothing, {text_format("secret"), bytes_format(f.exclude_monitor, "")},
       kEditorPid, std::nullopt,
       {"INFO roziv::app: skipped a confidential copy (ExcludeFromMonitor, pid Some(101))"}, nullptr},
      {"viewer ignore, owner unknown", same, nothing, {text_format("secret"), bytes_format(f.viewer_ignore, "")},
       std::nullopt, std::nullopt, {"INFO roziv::app: skipped a confidential copy (ViewerIgnore, pid None)"},
       nullptr},
      {"not for the history", same, nothing,
       {text_format("secret"), bytes_format(f.can_include_history, std::string_view("\0\0\0\0", 4))}, kEditorPid,
       std::nullopt, {"INFO roziv::app: skipped a confidential copy (NoHistory, pid Some(101))"}, nullptr},
      {"not for the cloud", same, nothing,
       {text_format("secret"), bytes_format(f.can_upload_cloud, std::string_view("\0\0\0\0", 4))}, kEditorPid,
       std::nullopt, {"INFO roziv::app: skipped a confidential copy (NoCloud, pid Some(101))"}, nullptr},
      {"a clipboard held open by another program", same, [] { ctl::refuse_next_opens(8); },
       {text_format("unread")}, std::nullopt, std::nullopt,
       {"WARN roziv::app: clipboard read failed: clipboard is held open by another process"}, nullptr},
      {"an undecodable bitmap", same, nothing, {bytes_format(CF_DIB, std::string_view("\x0c\0\0\0\x02\0\x02\0\x01\0\x18\0", 12))},
       kEditorPid, std::nullopt, {"WARN roziv::capture: could not decode clipboard bitmap: UnsupportedHeader(12)"},
       nullptr},
      {"a bitmap", same, nothing, {dib_format(picture(40, 30, 1))}, kEditorPid, true, {},
       [](const v2uvad::CardRecord& c) {
         EXPECT_EQ(c.kind, v2uvad::ClipKind::Image);
         EXPECT_EQ(c.size, std::make_pair(40u, 30u));
       }},
      {"images off", [](Settings& s) { s.capture_images = false; }, nothing, {dib_format(picture(40, 30, 2))},
       kEditorPid, std::nullopt, {}, nullptr},
      {"files off", [](Settings& s) { s.capture_files = false; }, nothing,
       {files_format({"C:\\Users\\me\\report.pdf"})}, kEditorPid, std::nullopt, {}, nullptr},
      {"files", same, nothing, {files_format({"C:\\Users\\me\\report.pdf", "C:\\Users\\me\\notes.txt"})},
       kEditorPid, true, {},
       [](const v2uvad::CardRecord& c) {
         EXPECT_EQ(c.kind, v2uvad::ClipKind::Files);
         EXPECT_EQ(c.file_count, 2u);
       }},
      {"HTML with a source address", same, nothing,
       {text_format("bold words"), html_format("<b>bold</b> words", url)}, kEditorPid, true, {},
       [&](const v2uvad::CardRecord& c) {
         EXPECT_EQ(c.source_url, url);
         EXPECT_EQ(c.preview, "bold words");
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set([&](Settings& s) {
      // Starting from the defaults keeps one case's choice, such as images off, from reaching the
      // next. The case's settings also apply to its probe, which must therefore still be storable
      // under them.
      s = settings_default();
      c.settings(s);
    });
    log.clear();
    const int64_t before = clips();
    c.before();
    // Skipped and unreadable copies must reach the sink as events too, since copy() waits for one.
    copy(c.formats, c.pid);
    std::vector<Stored> reports = reports_until_probe();

    if (c.stored_new) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].is_new, *c.stored_new);
      // A new clip and the probe add 2; a merged copy adds nothing itself, so only the probe's 1
      // remains.
      EXPECT_EQ(clips(), before + (*c.stored_new ? 2 : 1));
      // The prefix ends at "in ", leaving the rest of the line unchecked. The id ties the line to
      // this report and not to the probe's.
      EXPECT_EQ(log.count(fmt::format("DEBUG roziv::capture: stored clip {} (new={}) in ", reports[0].id,
                                      *c.stored_new)),
                1u);
      if (c.check) c.check(card(reports[0].id));
    } else {
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(clips(), before + 1);  // the probe alone
    }
    std::vector<std::string> lines;
    // Lines are gathered level by level, so a case expecting several levels must list INFO before
    // WARN before ERROR, whatever the order in time. An unexpected warning fails the case as well.
    for (std::string_view prefix : {"INFO roziv::", "WARN roziv::", "ERROR roziv::"}) {
      for (std::string& line : log.matching(prefix)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(Capture, OwnerThatExitsWhileItsCopyWaitsBehindALargeImageIsStillNamed) {
  LogRecorder log(base::Level::Info);
  constexpr DWORD kKeePassXcPid = 201;
  ctl::add_process(kKeePassXcPid, {.image_path = u"C:\\Tools\\KeePassXC.exe"});
  start();
  {
    // The worker cannot read the settings while this lock is held, so the three copies below stay
    // unhandled until the block ends.
    auto stalled = stall();
    copy({dib_format(picture(1600, 1200, 7))}, kEditorPid);
    copy({text_format("the vault's password")}, kKeePassXcPid);
    copy({text_format("a line from the editor")}, kEditorPid);
    // Both owners exit, and their process ids go to other programs.
    ctl::exit_process(kKeePassXcPid);
    ctl::exit_process(kEditorPid);
    // With the ids reused, a lookup made only when the worker gets to the copy would find
    // Solitaire and Chess. The password would then pass the ignore list, so the owner has to be
    // identified by the time the copy is queued.
    ctl::add_process(kKeePassXcPid, {.image_path = u"C:\\Games\\Solitaire.exe"});
    ctl::add_process(kEditorPid, {.image_path = u"C:\\Games\\Chess.exe"});
  }
  std::vector<Stored> reports = reports_until_probe();
  // The image and the editor's line; the password leaves only the log line checked below.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(card(reports[0].id).kind, v2uvad::ClipKind::Image);
  EXPECT_EQ(card(reports[0].id).exe_name, "editor.exe");
  EXPECT_EQ(card(reports[1].id).preview, "a line from the editor");
  EXPECT_EQ(card(reports[1].id).app_name, "Text Editor");
  EXPECT_EQ(log.matching("INFO roziv::capture: ignored copy from "),
            std::vector<std::string>{"INFO roziv::capture: ignored copy from keepassxc.exe"});
}

TEST_F(Capture, BurstOfLargeImagesStaysWithinTheQueueCap) {
  LogRecorder log(base::Level::Info);
  // Room for three of these bitmaps (a megabyte each) and a little more.
  const uint64_t image_bytes = dib_format(picture(512, 512, 0)).bytes.size();
  // A cap of 3.5 images: three fit, and a fourth would need 4.
  start(3 * image_bytes + image_bytes / 2);
  {
    auto stalled = stall();
    // Each seed gives different pixels, so no two pictures merge and the reports can be counted.
    for (uint32_t i = 1; i <= 6; ++i) {
      copy({dib_format(picture(512, 512, i))});
      if (i == 4) copy({text_format("a text always passes")});
    }
    // Images 4, 5 and 6 are refused. The one the worker may already have in hand must still count
    // against the cap, or a fourth would fit.
    EXPECT_EQ(log.count("WARN roziv::app: capture queue is full"), 3u);
  }
  std::vector<Stored> reports = reports_until_probe();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(card(reports[3].id).preview, "a text always passes");
  // Three images, the text and the probe.
  EXPECT_EQ(clips(), 5);

  // What the worker was done with was given back.
  copy({dib_format(picture(512, 512, 9))});
  EXPECT_EQ(reports_until_probe().size(), 1u);
  EXPECT_EQ(log.count("WARN roziv::app: capture queue is full"), 3u);
}

TEST_F(Capture, RetentionRunsAfterEvery200CountedSnapshots) {
  LogRecorder log(base::Level::Info);
  set([](Settings& s) { s.keep_history = KeepHistory::Day; });
  old_clip("from last week", 7);
  start();
  // Runs from 1 to 199, one short of the count that starts retention.
  for (int i = 1; i < 200; ++i) copy({text_format("copy " + std::to_string(i))});
  // Ignored copies are not counted.
  for (int i = 0; i < 3; ++i) copy({text_format("ignored " + std::to_string(i))}, kKeePassPid);
  // Ignored copies give no report, so the log shows when they were handled. A probe would not do
  // here: it would be the 200th counted snapshot and set off retention too early.
  ASSERT_TRUE(log.wait_for_count("INFO roziv::capture: ignored copy from keepass.exe", 3));
  EXPECT_EQ(clips(), 200);  // the old clip and 199 copies

  EXPECT_EQ(reports_until_probe().size(), 199u);  // the probe is the 200th counted snapshot
  // The first probe's report can arrive before the retention that follows its snapshot. A second
  // one is handled only after that run has ended.
  probe();
  // 200 clips plus two probes, less the old one.
  EXPECT_EQ(clips(), 201);  // the old clip went
  EXPECT_EQ(log.count("INFO roziv::capture: retention"), 0u);
  EXPECT_EQ(log.count("WARN roziv::capture: retention"), 0u);
}

TEST_F(Capture, ApplyRetentionRemovesWhatTheChoiceNoLongerKeeps) {
  LogRecorder log(base::Level::Info);
  // Ten days lies between a week and a month and forty beyond both, so each narrower choice
  // removes exactly one clip.
  old_clip("ten days old", 10);
  old_clip("forty days old", 40);
  start();
  struct Step {
    KeepHistory keep;
    int64_t clips_after;  // with one more probe each step
    size_t removal_lines;
  };
  // From two clips: Forever keeps both and the probe makes 3; Month drops the forty-day clip, 2 +
  // 1 = 3; Week drops the ten-day one, again 3; a second Week finds nothing, so 4. `removal_lines`
  // is a running total.
  const Step steps[] = {{KeepHistory::Forever, 3, 0},
                        {KeepHistory::Month, 3, 1},
                        {KeepHistory::Week, 3, 2},
                        {KeepHistory::Week, 4, 2}};
  for (const Step& step : steps) {
    worker_->apply_retention(step.keep);
    // Also the wait for the request: the count is right only once the worker has finished the
    // retention asked for before the probe.
    probe();
    EXPECT_EQ(clips(), step.clips_after);
    EXPECT_EQ(log.count("INFO roziv::capture: retention removed 1 clips"), step.removal_lines);
  }
}

TEST_F(Capture, ACopyThatCannotBeSavedIsToldAndSoIsTheFirstOneSavedAfterIt) {
  LogRecorder log;
  start();
  // Another program holds the database's write lock past the busy timeout.
  auto other = v2uvad::db::Connection::open(dir_.path() / "data" / "roziv.db", v2uvad::db::Access::ReadWrite);
  ASSERT_TRUE(other);
  // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first write.
  ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));
  copy({text_format("copied while the database is held")});
  // The notice comes only after the worker's own busy wait has run out, hence the longer limit.
  EXPECT_EQ(notices_.next(60s), "Couldn't save a copy: another program is holding the history database.");
  EXPECT_EQ(log.count("WARN roziv::capture: ingest failed: database: database is locked"), 1u);

  // The lock must go before the probe, or the probe would fail too and raise the number of lost
  // copies in the next notice.
  ASSERT_TRUE((*other)->exec("COMMIT"));
  probe();
  EXPECT_EQ(notices_.next(), "Saving copies works again; 1 copy couldn't be saved.");
  // Only the probe: the failed copy is not tried again.
  EXPECT_EQ(clips(), 1);
  probe();
  // The recovery is told once, not at each later save.
  EXPECT_TRUE(notices_.drain().empty());
}

TEST_F(Capture, AFailingReportDoesNotEndTheWorker) {
  LogRecorder log(base::Level::Info);
  // Atomic because the worker's side reads it; the exchange makes just the first report throw.
  // `notify_` refers to this local, so no report may come after the test body ends.
  std::atomic<bool> fail{true};
  notify_ = [&](const Stored& s) {
    if (fail.exchange(false)) throw std::runtime_error("sink is gone");
    inbox_.push(s);
  };
  start();
  copy({text_format("first")});
  probe();
  EXPECT_EQ(log.matching("WARN roziv::capture: "),
            std::vector<std::string>{"WARN roziv::capture: capture failed: sink is gone"});
  // The first clip was in the store before its report threw, so it counts along with the probe.
  EXPECT_EQ(clips(), 2);
}

TEST_F(Capture, StopHandlesEverythingQueuedBeforeIt) {
  start();
  {
    auto stalled = stall();
    for (int i = 0; i < 30; ++i) copy({text_format("queued " + std::to_string(i))});
  }
  // Must come after the stall has ended, as the worker needs the settings lock to work through the
  // queue.
  worker_->stop();
  // No probe is needed, nor would one be stored now: once stop() returns, the 30 reports are
  // already in the inbox.
  EXPECT_EQ(inbox_.drain().size(), 30u);
  EXPECT_EQ(clips(), 30);
  // Later copies reach a closed queue and are dropped.
  copy({text_format("after the stop")});
  EXPECT_EQ(clips(), 30);
}

}  // namespace
}  // namespace roziv
