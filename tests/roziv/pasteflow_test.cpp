// The paste worker with a real store and a real clipboard watcher, the tests
// playing the target program, the system's foreground rules and the user's
// keyboard through the stand-in.

#include "roziv/pasteflow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "d2idu/formats.h"
#include "roziv/log_capture.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace roziv {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;
using d2idu::ClipboardPayload;
using v2uvad::CapturedClip;
using v2uvad::ClipPayload;
using v2uvad::RgbaImage;
using Bytes = std::vector<uint8_t>;

// Separate ids give the target and the window in front different owners. Only the editor gets a
// process record in arrange_desktop; the test with two targets uses kOtherPid + 1 for its mail
// program.
constexpr DWORD kEditorPid = 700;
constexpr DWORD kOtherPid = 701;
constexpr int64_t kStartMs = 1'700'000'000'000;

// ---- helpers -------------------------------------------------------------------------------

using test_support::wait_until;

// Threads of this process whose name starts with `prefix`, as the system
// lists them: a thread that has returned is gone from the list.
size_t threads_named(std::string_view prefix) {
  // A thread that ends between the listing and the open leaves `name` empty, which matches no
  // non-empty prefix, so the race cannot inflate the count.
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ++n;
  }
  return n;
}

// Outcomes in the order the paste threads reported them.
class Outcomes {
 public:
  // The returned callback holds a bare pointer to this object and is called on paste threads, so
  // the object must outlive every thread given the sink. The fixture keeps it as a member, while
  // the PasteThreads objects are locals of the tests.
  PasteSink sink() {
    return [this](PasteOutcome outcome) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back(outcome);
      }
      cv_.notify_all();
    };
  }
  // The first `n` outcomes; fewer when they do not arrive within 10 s.
  std::vector<PasteOutcome> wait_for(size_t n) {
    // Waits until at least `n` outcomes are there, then copies the whole list. A surplus report
    // therefore shows up as a larger size, which is how paste() notices a job that reported twice.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return seen_.size() >= n; });
    return seen_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PasteOutcome> seen_;
};

// Gives each pixel of the small test images its own colour, so swapped rows, columns or channels
// break an equality check. Red is i * 40 and green 255 - i * 30, both cut to a byte: in a 4x3
// image the last pixel, i = 11, has red 440 - 256 = 184 and green -75 + 256 = 181. Alpha stays
// 255.
RgbaImage picture(uint32_t w, uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  for (uint32_t i = 0; i < w * h; ++i) {
    img.pixels.insert(img.pixels.end(), {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i * 30), 90, 255});
  }
  return img;
}

// Uses EXPECT and an empty fallback because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns one.
Bytes png_of(const RgbaImage& img) {
  auto png = v2uvad::encode_png(img);
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

// Renders a payload as one line, so a table can state the whole expected result, absent parts
// included. An absent part prints "-" while a present but empty text prints nothing after "text=",
// which keeps the two apart. Binary parts show only their size, so their content needs a check of
// its own.
std::string describe(const ClipboardPayload& p) {
  auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  auto size = [](const auto& v) { return v ? std::to_string(v->size()) + " bytes" : std::string("-"); };
  return fmt::format("text={} html={} rtf={} png={} dib={} files={} extra={}", opt(p.text), opt(p.html), size(p.rtf),
                     size(p.png), size(p.dib), p.files ? fmt::format("[{}]", fmt::join(*p.files, "|")) : "-",
                     p.extra.size());
}

ctl::Process process(std::u16string path, bool elevated = false, bool open_denied = false) {
  ctl::Process p;
  p.image_path = std::move(path);
  p.elevated = elevated;
  p.open_denied = open_denied;
  return p;
}

ctl::ForeignWindow window(DWORD pid, std::u16string class_name) {
  ctl::ForeignWindow w;
  w.pid = pid;
  w.class_name = std::move(class_name);
  return w;
}

// ---- build_paste_payload ------------------------------------------------------------------

TEST(BuildPastePayload, PlainKeepsTheTextOrTheJoinedPathsAndFullKeepsEveryPart) {
  ClipPayload rich;
  rich.text = "bold";
  rich.html = "Version:0.9\r\n<b>bold</b>";
  rich.rtf = Bytes{'{', '\\', 'r', 't', 'f', '1', '}'};
  // Text that is present but empty, next to a file list. Plain mode goes by presence and not by
  // length, so the result is an empty text and not the path.
  ClipPayload empty_text;
  empty_text.text = "";
  empty_text.files = {{"C:\\a"}};
  auto files = [](std::vector<std::string> paths) {
    ClipPayload p;
    p.files = std::move(paths);
    return p;
  };
  struct Case {
    const char* name;
    ClipPayload in;
    bool plain;
    std::string want;
  };
  // The joined paths put "\r\n" between entries only. An empty path in the middle still takes its
  // own line, which is why two line breaks stand in a row between a.txt and b.txt.
  const Case cases[] = {
      {"rich text, plain: only the text", rich, true, "text=bold html=- rtf=- png=- dib=- files=- extra=0"},
      {"rich text, full", rich, false,
       "text=bold html=Version:0.9\r\n<b>bold</b> rtf=7 bytes png=- dib=- files=- extra=0"},
      {"empty text, plain: still the text", empty_text, true, "text= html=- rtf=- png=- dib=- files=- extra=0"},
      {"files, plain: one path a line, none after the last", files({"C:\\a.txt", "", "D:\\dir\\b.txt"}), true,
       "text=C:\\a.txt\r\n\r\nD:\\dir\\b.txt html=- rtf=- png=- dib=- files=- extra=0"},
      {"one file, plain", files({"C:\\a.txt"}), true, "text=C:\\a.txt html=- rtf=- png=- dib=- files=- extra=0"},
      {"files, full: the list", files({"C:\\a.txt", "C:\\b.txt"}), false,
       "text=- html=- rtf=- png=- dib=- files=[C:\\a.txt|C:\\b.txt] extra=0"},
      {"nothing stored", {}, true, "text=- html=- rtf=- png=- dib=- files=- extra=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardPayload got = build_paste_payload(c.in, c.plain);
    EXPECT_EQ(describe(got), c.want);
    // describe() shows RTF only as "7 bytes", so the bytes themselves are compared here.
    if (got.rtf) {
      EXPECT_EQ(got.rtf, rich.rtf);
    }
  }
}

TEST(BuildPastePayload, AnImageGoesAsPngAndBitmapInBothModes) {
  const RgbaImage img = picture(3, 2);
  const Bytes png = png_of(img);
  // The payload is moved into the builder, so each mode gets a fresh one. The PNG must come out
  // byte for byte as it went in.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "full");
    ClipPayload in;
    in.png = png;
    ClipboardPayload got = build_paste_payload(std::move(in), plain);
    EXPECT_EQ(got.png, png);
    ASSERT_TRUE(got.dib);
    // The bitmap is judged by decoding it back to pixels, which leaves the layout of its bytes
    // open and still proves that no colour or row was lost.
    auto pixels = d2idu::decode_dib(*got.dib);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(*pixels, img);
    EXPECT_FALSE(got.text);
    EXPECT_TRUE(got.extra.empty());
  }
}

TEST(BuildPastePayload, AnImageWithoutABitmapIsOfferedAsPngOnlyWithAWarning) {
  const Bytes good = png_of(picture(2, 2));
  // Begins with the first four bytes of the PNG signature and then departs from it, so decoding
  // has to fail.
  const Bytes broken = {0x89, 'P', 'N', 'G', 1, 2, 3};
  // The two ways an encoder can fail: by throwing and by returning nothing. Both must end in the
  // same warning and a payload that still has its PNG, so the exception may not escape the
  // builder.
  auto out_of_memory = [](const RgbaImage&) -> std::optional<Bytes> { throw std::bad_alloc(); };
  auto refused = [](const RgbaImage&) -> std::optional<Bytes> { return std::nullopt; };
  struct Case {
    const char* name;
    Bytes png;
    // Passed to the detail overload in place of the real encoder, the only way here to provoke a
    // failure on an image that decodes well.
    detail::DibEncoder encode;
    std::string warning_start;
  };
  const Case cases[] = {
      {"the stored PNG does not decode", broken, &d2idu::encode_dib, "WARN stored image does not decode: image: "},
      {"no memory for the bitmap", good, out_of_memory, "WARN stored image of 2x2 could not be made a bitmap"},
      {"the encoder refuses the pixels", good, refused, "WARN stored image of 2x2 could not be made a bitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the check for exactly one line sees only what this build
    // logged.
    test::LogCapture log("roziv::pasteflow");
    ClipPayload in;
    in.text = "caption";
    in.png = c.png;
    ClipboardPayload got = detail::build_paste_payload(std::move(in), false, c.encode);
    EXPECT_EQ(got.png, c.png);
    EXPECT_FALSE(got.dib);
    EXPECT_EQ(got.text, "caption");
    ASSERT_EQ(log.lines().size(), 1u);
    // Only the start is compared, because the decoder's own reason follows "image: " in the first
    // case.
    EXPECT_TRUE(log.lines()[0].starts_with(c.warning_start)) << log.lines()[0];
  }
}

// ---- the worker ---------------------------------------------------------------------------

class PasteFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    auto opened = v2uvad::ClipStore::open(dir_.path() / "data", {}, clock_);
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::shared_ptr<v2uvad::ClipStore>(std::move(*opened));
    // The callback captures the shared counters and not the fixture, so they stay alive for as
    // long as the callback does.
    auto watcher = d2idu::ClipboardWatcher::spawn({}, [reads = reads_](d2idu::ClipboardEvent) {
      {
        std::lock_guard lock(reads->mu);
        ++reads->count;
      }
      reads->cv.notify_all();
    });
    ASSERT_TRUE(watcher);
    watcher_.emplace(std::move(*watcher));
    ASSERT_NO_FATAL_FAILURE(arrange_desktop());
  }
  void TearDown() override {
    watcher_.reset();
    store_.reset();
    ctl::reset();
  }

  // The editor to paste into, and another program's window in front of it
  // (where the history window was), with "before" on the clipboard.
  void arrange_desktop() {
    // Tables call this again for each case. Starting from a reset drops the refusals, foreground
    // rules and recorded input of the case before.
    ctl::reset();
    ctl::add_process(kEditorPid, process(u"C:\\Apps\\editor.exe"));
    target_ = ctl::add_window(window(kEditorPid, u"Editor"));
    front_ = ctl::add_window(window(kOtherPid, u"Other"));
    ctl::set_foreground_window(front_);
    std::unique_lock lock(reads_->mu);
    // The count is taken before the copy, so a read that finishes before the wait begins still
    // satisfies `count > seen`. The lock is released around the copy because the watcher's
    // callback needs the same mutex to count.
    const int seen = reads_->count;
    lock.unlock();
    ctl::copy({{CF_UNICODETEXT, d2idu::unicode_text_payload("before")}});
    // The watcher reads that copy after its debounce; a case that makes the
    // clipboard refuse opens must not have the refusals spent on that read.
    lock.lock();
    ASSERT_TRUE(reads_->cv.wait_for(lock, 5s, [&] { return reads_->count > seen; }));
  }

  // The store's answer has two levels: the call can fail, or succeed without giving a clip. Either
  // one fails the test and yields id 0.
  int64_t add(CapturedClip clip) {
    auto stored = store_->ingest(std::move(clip));
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? (*stored)->id : 0;
  }
  int64_t add_text(std::string text) {
    CapturedClip clip;
    clip.text = std::move(text);
    return add(std::move(clip));
  }

  // Builds the ordinary job: paste in full with Ctrl+V into the editor. A null `target` argument
  // means the editor here, so a test that wants a job without a target must clear the field
  // afterwards.
  PasteJob job(int64_t id, HWND target = nullptr) {
    return PasteJob{.events = outcomes_.sink(),
                    .store = store_,
                    .watcher = *watcher_,
                    .clip_id = id,
                    .target = target ? target : target_,
                    .plain = false,
                    .paste_to_active_app = true,
                    .shift_insert = false};
  }

  // Runs the job on this thread and returns what it reported.
  PasteOutcome paste(PasteJob j) {
    // Outcomes pile up over all jobs of a test, so this job's report is the one at index `before`.
    // If none arrives, wait_for gives up after 10 s and the size check fails, so the Failed
    // returned then cannot pass for a real report.
    const size_t before = outcomes_.count();
    paste_worker_main(std::move(j));
    auto seen = outcomes_.wait_for(before + 1);
    EXPECT_EQ(seen.size(), before + 1) << "exactly one report";
    return seen.size() > before ? seen[before] : PasteOutcome::Failed;
  }

  // Returns -1 when the store gives no card for the id, as for a deleted clip. That value is what
  // the outcome table expects for Used::Gone.
  int64_t last_used(int64_t id) {
    auto cards = store_->load_cards(std::span(&id, 1));
    return cards && cards->size() == 1 ? cards->front().last_used_at : -1;
  }

  // No Unicode text on the clipboard gives nullopt, which stays distinct from an empty text.
  static std::optional<std::string> clipboard_text() {
    auto bytes = ctl::data(CF_UNICODETEXT);
    if (!bytes) return std::nullopt;
    return d2idu::text_from_utf16(*bytes);
  }

  // The SendInput calls that typed a paste key (V or Insert).
  static std::vector<ctl::SentInput> keystrokes() {
    // Adds a call once even though both the press and the release of the key match, because the
    // inner loop stops at the first. Two pastes thus give two entries.
    std::vector<ctl::SentInput> out;
    for (ctl::SentInput& s : ctl::sent_inputs()) {
      for (const INPUT& in : s.inputs) {
        if (in.ki.wVk == 0x56 || in.ki.wVk == VK_INSERT) {
          out.push_back(s);
          break;
        }
      }
    }
    return out;
  }

  struct Reads {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };

  // Declared before the store, so on destruction it outlives the store opened inside it.
  test_support::TempDir dir_;
  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  // Time moves only when a test advances it, so last-use times can be compared exactly.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(kStartMs);
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::optional<d2idu::ClipboardWatcher> watcher_;
  Outcomes outcomes_;
  HWND target_ = nullptr;
  HWND front_ = nullptr;
};

// The parts of a key event that the tables spell out. The defaulted comparison lets whole
// sequences be checked with one EXPECT_EQ.
struct Key {
  WORD vk;
  WORD scan;
  DWORD flags;
  friend bool operator==(const Key&, const Key&) = default;
};

// Reduces one SendInput call to its keys, and also requires a zero time stamp, with which Windows
// fills in its own, and no extra info.
std::vector<Key> keys_of(const ctl::SentInput& sent) {
  std::vector<Key> out;
  for (const INPUT& in : sent.inputs) {
    EXPECT_EQ(in.type, INPUT_KEYBOARD);
    EXPECT_EQ(in.ki.time, 0u);
    EXPECT_EQ(in.ki.dwExtraInfo, 0u);
    out.push_back({in.ki.wVk, in.ki.wScan, in.ki.dwFlags});
  }
  return out;
}

enum class Typed { Nothing, CtrlV, ShiftInsert };
enum class Used { Now, Before, Gone };  // the clip's last use after the paste

TEST_F(PasteFlow, OutcomeTable) {
  // The modifier goes down first and comes up last, so the key is struck while it is held. Flag 2
  // is KEYEVENTF_KEYUP.
  const std::vector<Key> ctrl_v = {{0x11, 0x1D, 0}, {0x56, 0x2F, 0}, {0x56, 0x2F, 2}, {0x11, 0x1D, 2}};
  // Flag 1 is KEYEVENTF_EXTENDEDKEY: the Insert key shares scan code 0x52 with the numeric keypad
  // and the flag tells them apart. Its release therefore carries 1 + 2 = 3, while Shift has no
  // extended flag.
  const std::vector<Key> shift_insert = {{0x10, 0x2A, 0}, {0x2D, 0x52, 1}, {0x2D, 0x52, 3}, {0x10, 0x2A, 2}};
  struct Case {
    const char* name;
    // Runs after the desktop is arranged and the job is built but before the worker starts, so it
    // can change the job, the windows or the store.
    std::function<void(PasteJob&)> arrange;
    PasteOutcome outcome;
    Typed typed;
    bool on_clipboard;  // else "before" is still there
    Used used;
    std::string warning;  // with "{}" for the clip id
  };
  const std::vector<Case> cases = {
      {"normal", [](PasteJob&) {}, PasteOutcome::Pasted, Typed::CtrlV, true, Used::Now, ""},
      {"listed for Shift+Insert", [](PasteJob& j) { j.shift_insert = true; }, PasteOutcome::Pasted,
       Typed::ShiftInsert, true, Used::Now, ""},
      {"copy only", [](PasteJob& j) { j.paste_to_active_app = false; }, PasteOutcome::Copied,
       Typed::Nothing, true, Used::Now, ""},
      {"no target", [](PasteJob& j) { j.target = nullptr; }, PasteOutcome::Copied, Typed::Nothing, true,
       Used::Now, ""},
      {"elevated target",
       [](PasteJob&) { ctl::add_process(kEditorPid, process(u"C:\\a.exe", true)); },
       PasteOutcome::TargetElevated, Typed::Nothing, true, Used::Now, ""},
      {"target process cannot be opened: tried",
       [](PasteJob&) { ctl::add_process(kEditorPid, process(u"C:\\a.exe", false, true)); },
       PasteOutcome::Pasted, Typed::CtrlV, true, Used::Now, ""},
      {"this process elevated: the target is not examined",
       [](PasteJob&) {
         // The editor is elevated as well, which alone gives TargetElevated in the case above. The
         // paste goes through only because this process is elevated too.
         ctl::add_process(GetCurrentProcessId(), process(u"C:\\roziv.exe", true));
         ctl::add_process(kEditorPid, process(u"C:\\a.exe", true));
       },
       PasteOutcome::Pasted, Typed::CtrlV, true, Used::Now, ""},
      {"foreground refused", [](PasteJob&) { ctl::set_foreground_rule(ctl::ForegroundRule::RefuseAlways); },
       PasteOutcome::FocusFailed, Typed::Nothing, true, Used::Now, ""},
      {"target closed meanwhile", [this](PasteJob&) { ctl::close_window(target_); },
       PasteOutcome::FocusFailed, Typed::Nothing, true, Used::Now, ""},
      {"clip deleted meanwhile",
       [this](PasteJob& j) { ASSERT_TRUE(store_->delete_to_trash(std::span(&j.clip_id, 1))); },
       PasteOutcome::Failed, Typed::Nothing, false, Used::Gone, "WARN paste: clip {} not found"},
      {"clipboard held by another program", [](PasteJob&) { ctl::refuse_next_opens(8); },
       PasteOutcome::Failed, Typed::Nothing, false, Used::Before,
       "WARN paste: clipboard write failed: clipboard is held open by another process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(arrange_desktop());
    // The case's name is part of the text, so a clip left over from another case cannot satisfy
    // the clipboard check.
    const std::string text = fmt::format("clip for {}", c.name);
    const int64_t id = add_text(text);
    // Counted before the worker runs and compared at the end of the case, so a process or token
    // handle left open on any of the paths shows.
    const size_t kernel_handles = ctl::live_handles().kernel;
    PasteJob j = job(id);
    c.arrange(j);
    // Separates the time of storing from the time of pasting. In the first case the clip is stored
    // at 1'700'000'000'000 and a successful use is stamped 1'700'000'005'000; a job that fails
    // must leave the earlier time.
    clock_->advance(5'000);
    test::LogCapture log("roziv::pasteflow");

    EXPECT_EQ(paste(std::move(j)), c.outcome) << debug_text(c.outcome);

    EXPECT_EQ(clipboard_text(), c.on_clipboard ? text : "before");
    // The clock has not moved since the advance, so now_ms() is the time of the paste and 5'000
    // less is the time the clip was stored.
    const int64_t used_at = c.used == Used::Now ? clock_->now_ms() : c.used == Used::Before ? clock_->now_ms() - 5'000 : -1;
    EXPECT_EQ(last_used(id), used_at);
    const std::vector<ctl::SentInput> sent = ctl::sent_inputs();
    if (c.typed == Typed::Nothing) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(GetForegroundWindow(), front_) << "nothing was brought forward";
    } else {
      // The whole sequence must go out in one SendInput call, because the system does not mix
      // other input into the events of a single call.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(keys_of(sent[0]), c.typed == Typed::CtrlV ? ctrl_v : shift_insert);
      EXPECT_EQ(sent[0].foreground, target_);
      // The sequence number grows with each clipboard change. If the number recorded at the
      // keystroke is still the current one, nothing was written after it.
      EXPECT_EQ(sent[0].clipboard_seq, GetClipboardSequenceNumber()) << "typed while the clipboard held the clip";
    }
    std::vector<std::string> warnings;
    bool timed = false;
    for (const std::string& line : log.lines()) {
      if (line.starts_with("WARN")) warnings.push_back(line);
      // One decimal each: "paste of clip 7 took 0.4 ms (clipboard write 12.0 ms)".
      static const std::regex kTimed(R"(DEBUG paste of clip (\d+) took \d+\.\d ms \(clipboard write \d+\.\d ms\))");
      std::smatch m;
      // regex_match has to cover the entire line, and the captured number must be this clip's id,
      // so the timing line of another paste does not count.
      if (std::regex_match(line, m, kTimed) && m[1] == std::to_string(id)) timed = true;
    }
    // The template comes from the table at run time, hence fmt::runtime. Templates without "{}"
    // ignore the id.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{fmt::format(fmt::runtime(c.warning), id)});
    EXPECT_EQ(timed, c.outcome == PasteOutcome::Pasted);
    EXPECT_EQ(ctl::live_handles().kernel, kernel_handles) << "every process and token handle closed";
  }
}

TEST_F(PasteFlow, AnImageClipIsPastedAsPngAndBitmapAlsoInPlainMode) {
  const RgbaImage img = picture(4, 3);
  CapturedClip clip;
  clip.image = v2uvad::ClipImage{v2uvad::ClipImage::Png{png_of(img)}};
  const int64_t id = add(std::move(clip));
  // The payload as stored is the reference for the PNG on the clipboard, so the check does not
  // depend on whether storing keeps the captured bytes.
  auto stored = store_->read_payload(id);
  ASSERT_TRUE(stored && stored->png);
  const UINT png_format = d2idu::register_formats().png;
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "full");
    // Puts the text "before" back on the clipboard, so the exact format list below also proves
    // that the paste removed it.
    ASSERT_NO_FATAL_FAILURE(arrange_desktop());
    PasteJob j = job(id);
    j.plain = plain;
    EXPECT_EQ(paste(std::move(j)), PasteOutcome::Pasted);
    // The order counts: PNG is offered ahead of the bitmap.
    EXPECT_EQ(ctl::formats(), (std::vector<UINT>{png_format, CF_DIB}));
    EXPECT_EQ(ctl::data(png_format), stored->png);
    auto dib = ctl::data(CF_DIB);
    ASSERT_TRUE(dib);
    auto pixels = d2idu::decode_dib(*dib);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(*pixels, img);
  }
}

TEST_F(PasteFlow, AFileListIsPastedAsFilesOrInPlainModeAsOnePathALine) {
  const std::vector<std::string> paths = {"C:\\Users\\me\\a.txt", "D:\\b c.pdf"};
  CapturedClip clip;
  clip.files = paths;
  const int64_t id = add(std::move(clip));
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "full");
    ASSERT_NO_FATAL_FAILURE(arrange_desktop());
    PasteJob j = job(id);
    j.plain = plain;
    EXPECT_EQ(paste(std::move(j)), PasteOutcome::Pasted);
    if (plain) {
      // The exact list shows that plain mode leaves out the file list itself; a target that
      // accepts files gets only text.
      EXPECT_EQ(ctl::formats(), std::vector<UINT>{CF_UNICODETEXT});
      EXPECT_EQ(clipboard_text(), "C:\\Users\\me\\a.txt\r\nD:\\b c.pdf");
    } else {
      EXPECT_FALSE(ctl::data(CF_UNICODETEXT));
      EXPECT_EQ(ctl::data(CF_HDROP), d2idu::hdrop_payload(paths));
    }
  }
}

TEST_F(PasteFlow, AWindowThatTakesTheForegroundDuringTheModifierWaitIsTypedNothing) {
  const int64_t id = add_text("hunter2");
  ctl::press_key(VK_LCONTROL);  // the user still holds Ctrl of the hotkey
  // Another program comes forward as the worker starts its wait for Ctrl.
  ctl::on_next_async_key_read([this] {
    EXPECT_EQ(GetForegroundWindow(), target_) << "the target was brought forward first";
    ctl::set_foreground_window(front_);
  });
  const PasteOutcome outcome = paste(job(id));

  EXPECT_EQ(outcome, PasteOutcome::FocusFailed);
  // Looks only for paste keys, so it makes no claim about other input the worker may send.
  EXPECT_TRUE(keystrokes().empty()) << "the window in front received no paste";
  EXPECT_EQ(GetForegroundWindow(), front_);
  EXPECT_EQ(clipboard_text(), "hunter2") << "the clip is still on the clipboard to paste by hand";
}

TEST_F(PasteFlow, TwoPastesAtOnceTypeEachIntoItsTargetWhileTheClipboardHoldsItsClip) {
  ctl::add_process(kOtherPid + 1, process(u"C:\\Apps\\mail.exe"));
  HWND mail = ctl::add_window(window(kOtherPid + 1, u"Mail"));
  // Neither target starts in the foreground, so both pastes have to go through a slow change of
  // window.
  ctl::set_foreground_window(front_);
  const int64_t first = add_text("first clip");
  const int64_t second = add_text("second clip");
  // Slow foreground changes leave a wide gap between each paste's write and its keystroke.
  ctl::set_foreground_delay(20ms);
  {
    PasteThreads threads;
    ASSERT_TRUE(threads.start(job(first, target_)));
    ASSERT_TRUE(threads.start(job(second, mail)));
    // Both reports are the same value, so the check holds whichever thread finishes first.
    EXPECT_EQ(outcomes_.wait_for(2), (std::vector<PasteOutcome>{PasteOutcome::Pasted, PasteOutcome::Pasted}));
  }
  const std::vector<ctl::SentInput> typed = keystrokes();
  ASSERT_EQ(typed.size(), 2u);
  // Were both clips written before either key was typed, both keystrokes would record the same
  // sequence number and one target would receive the other's clip.
  EXPECT_NE(typed[0].clipboard_seq, typed[1].clipboard_seq) << "one clipboard write landed between the other's "
                                                               "write and its keystroke";
  EXPECT_NE(typed[0].foreground, typed[1].foreground);
  for (const ctl::SentInput& t : typed) EXPECT_TRUE(t.foreground == target_ || t.foreground == mail);
  // Which job runs last is not fixed, so the expected text follows from the window that received
  // the second keystroke.
  EXPECT_EQ(clipboard_text(), typed[1].foreground == mail ? "second clip" : "first clip")
      << "the clipboard holds the clip of the last target typed into";
}

// ---- the threads --------------------------------------------------------------------------

TEST_F(PasteFlow, PasteThreadsJoinEndedThreadsOnTheNextStart) {
  PasteThreads threads;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(arrange_desktop());
    ASSERT_TRUE(threads.start(job(add_text(fmt::format("clip {}", i)))));
    // start() gives up threads that have ended before it adds the new one, so the count stays at 1
    // over three rounds and does not climb to 3.
    EXPECT_EQ(threads.size(), 1u) << "the threads before it were joined";
    EXPECT_EQ(outcomes_.wait_for(i + 1).size(), size_t(i + 1));
    // An outcome is reported while its thread is still running. Without waiting for the thread to
    // leave the system's list, the next start could find it alive and the size would be 2.
    EXPECT_TRUE(wait_until([] { return threads_named("q2-paste") == 0; }));
  }
}

TEST_F(PasteFlow, DroppingPasteThreadsWaitsForAPasteInFlight) {
  const int64_t id = add_text("in flight");
  ctl::press_key(VK_LCONTROL);  // holds the worker in its modifier wait
  {
    PasteThreads threads;
    ASSERT_TRUE(threads.start(job(id)));
    // The target in front shows that the worker has got past the window change, and the held Ctrl
    // keeps it from typing, so the scope below ends with the paste half done.
    ASSERT_TRUE(wait_until([this] { return GetForegroundWindow() == target_; }));
    EXPECT_EQ(threads_named("q2-paste"), 1u);
    EXPECT_EQ(outcomes_.count(), 0u);
  }
  EXPECT_EQ(outcomes_.count(), 1u) << "reported before the drop returned";
  // Only the fixture's own pointer may remain. A worker still holding its job would keep the store
  // open past the drop.
  EXPECT_EQ(store_.use_count(), 1) << "the job's store reference is gone";
  // Polled because the system can list a joined thread for a moment longer.
  EXPECT_TRUE(wait_until([] { return threads_named("q2-paste") == 0; }));
  // Ctrl is still down, yet the paste completes: dropping the threads waits for the job and does
  // not cancel it.
  EXPECT_EQ(outcomes_.wait_for(1), std::vector<PasteOutcome>{PasteOutcome::Pasted});
}

}  // namespace
}  // namespace roziv
