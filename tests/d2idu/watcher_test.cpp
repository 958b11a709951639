// The watcher driven through the stand-in, with the tests playing the other
// programs on the desktop.

#include "d2idu/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "d2idu/formats.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Events as the callback saw them, with the time each arrived.
class Events {
 public:
  // Runs in the watcher's callback while the test waits in next(). The arrival time is stored with
  // the event, so a test that picks it up late still measures the right delay. Notifying after the
  // lock is released spares the woken reader a wait for the mutex.
  void push(ClipboardEvent event) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace_back(std::move(event), SteadyClock::now());
    }
    cv_.notify_all();
  }

  std::optional<std::pair<ClipboardEvent, SteadyClock::time_point>> next(std::chrono::milliseconds wait = 3s) {
    std::unique_lock lock(mu_);
    // The predicate is checked before waiting as well, so an event that came earlier is returned
    // at once and a spurious wake-up is ignored. On a timeout nothing has been removed.
    if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
    auto front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }

  // The next event, which must be a capture.
  ClipboardSnapshot captured() {
    // Takes one event whatever its kind, so a skipped or failed one is used up as well. On failure
    // the test carries on with an empty snapshot and its later expectations fail too, without a
    // crash.
    auto event = next();
    if (!event) {
      ADD_FAILURE() << "no event";
      return {};
    }
    auto* c = std::get_if<ClipboardEvent::Captured>(&event->first.value);
    if (!c) {
      ADD_FAILURE() << "not a capture";
      return {};
    }
    return c->snapshot;
  }

  // Nothing arrives within a span well past the debounce.
  bool quiet() { return !next(80ms).has_value(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<ClipboardEvent, SteadyClock::time_point>> queue_;
};

Bytes utf16(std::string_view text) { return unicode_text_payload(text); }
// The length comes from the view, so a literal with a NUL inside must be passed with its explicit
// size; otherwise the view would end at that NUL.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Little-endian, as Windows stores a DWORD: dword(1) gives 01 00 00 00.
Bytes dword(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}; }

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    f_ = register_formats();
  }
  void TearDown() override {
    // The watcher goes before the reset, so that its thread is not reading a clipboard that is
    // being cleared.
    watcher_.reset();
    ctl::reset();
  }

  // The callback holds a share of the inbox, so events sent while the watcher shuts down still
  // have a valid target. The watcher stays in watcher_, and tests that end it midway do so by
  // resetting that member.
  ClipboardWatcher& start(WatcherConfig config = {}) {
    auto w = ClipboardWatcher::spawn(config, [events = events_](ClipboardEvent e) { events->push(std::move(e)); });
    EXPECT_TRUE(w.has_value());
    watcher_.emplace(std::move(*w));
    return *watcher_;
  }

  // A copy that is always captured, to show that nothing before it was read.
  void probe(std::string_view text = "probe") {
    // Takes exactly one event. If an earlier copy had been captured after all, its text would come
    // out first and fail the comparison.
    ctl::copy({{CF_UNICODETEXT, utf16(text)}});
    EXPECT_EQ(events_->captured().text, std::string(text));
  }

  RegisteredFormats f_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::optional<ClipboardWatcher> watcher_;
};

TEST_F(Watcher, BurstOfCopiesGivesOneReadAfterTheLastChange) {
  EXPECT_EQ(WatcherConfig{}.debounce_ms, 10u);
  // A longer debounce than the default keeps the burst one burst on a busy machine.
  WatcherConfig config;
  config.debounce_ms = 40;
  start(config);
  const auto first_copy = SteadyClock::now();
  ctl::copy({{CF_UNICODETEXT, utf16("one")}});
  std::this_thread::sleep_for(3ms);
  ctl::copy({{CF_UNICODETEXT, utf16("two")}});
  std::this_thread::sleep_for(3ms);
  // Taken before the last copy is made, so the measured delay includes the whole debounce. A time
  // taken afterwards could make a correct read look too early.
  auto last_copy = SteadyClock::now();
  DWORD seq = ctl::copy({{CF_UNICODETEXT, utf16("three")}}, 4321);
  // If all three copies took less than 40 ms together, no gap between two of them can have reached
  // 40 ms, so the timer cannot have fired in between. On a slower run that no longer holds and the
  // result would mean nothing.
  if (SteadyClock::now() - first_copy >= 40ms) GTEST_SKIP() << "the machine stalled: the copies were no burst";

  auto event = events_->next();
  ASSERT_TRUE(event.has_value());
  EXPECT_GE(event->second - last_copy, 40ms);
  auto& snap = std::get<ClipboardEvent::Captured>(event->first.value).snapshot;
  EXPECT_EQ(snap.text, "three");
  EXPECT_EQ(snap.seq, seq);
  EXPECT_EQ(snap.owner_pid, 4321u);
  EXPECT_FALSE(snap.text_truncated);
  EXPECT_TRUE(events_->quiet());
}

TEST_F(Watcher, TextComesWithItsHtmlAndRtfAndNothingElse) {
  start();
  // The explicit lengths keep the NULs inside the data. Text and HTML must end at their first NUL,
  // and the RTF must lose its closing ones. An image and a file list are offered too, but text
  // that can be read keeps both out of the snapshot.
  ctl::copy({{CF_UNICODETEXT, utf16(std::string_view("hello\0ignored", 13))},
             {f_.html, bytes(std::string_view("Version:0.9\r\n<b>x</b>\0junk", 27))},
             {f_.rtf, bytes(std::string_view("{\\rtf1 x}\0\0", 11))},
             {f_.png, bytes("\x89PNG")},
             {CF_HDROP, hdrop_payload(std::vector<std::string>{"C:\\a"})}});
  ClipboardSnapshot snap = events_->captured();
  EXPECT_EQ(snap.text, "hello");
  EXPECT_EQ(snap.html, "Version:0.9\r\n<b>x</b>");
  EXPECT_EQ(snap.rtf, bytes("{\\rtf1 x}"));
  EXPECT_FALSE(snap.image.has_value());
  EXPECT_FALSE(snap.files.has_value());
  EXPECT_EQ(snap.owner_pid, std::nullopt);
}

TEST_F(Watcher, FormatsAreReadInPriorityOrder) {
  start();
  // These bytes are no real bitmaps. The watcher hands image data on undecoded, so a few distinct
  // bytes are enough to tell which format was read.
  Bytes dibv5 = {1, 2, 3}, dib = {4, 5};
  struct Case {
    const char* name;
    std::vector<ctl::Format> formats;
    std::optional<SnapshotImage> image;
    std::optional<std::vector<std::string>> files;
  };
  // The formats are often listed against their priority, such as DIB before PNG, so following the
  // clipboard's own order would give the wrong image. The bytes E3 80 80 are the ideographic
  // space, which counts as blank along with the ASCII ones.
  std::vector<Case> cases = {
      {"blank text gives way to the image",
       {{CF_UNICODETEXT, utf16(" \t\r\n\xE3\x80\x80")}, {f_.png, bytes("png!")}},
       SnapshotImage{SnapshotImage::Kind::Png, bytes("png!")},
       std::nullopt},
      {"PNG before DIBs", {{CF_DIB, dib}, {f_.png, bytes("p")}, {CF_DIBV5, dibv5}},
       SnapshotImage{SnapshotImage::Kind::Png, bytes("p")}, std::nullopt},
      {"DIBV5 before DIB", {{CF_DIB, dib}, {CF_DIBV5, dibv5}}, SnapshotImage{SnapshotImage::Kind::Dib, dibv5},
       std::nullopt},
      {"DIB", {{CF_DIB, dib}}, SnapshotImage{SnapshotImage::Kind::Dib, dib}, std::nullopt},
      {"files last",
       {{CF_HDROP, hdrop_payload(std::vector<std::string>{"C:\\a b.txt", "D:\\\xC3\xA9"})}},
       std::nullopt,
       std::vector<std::string>{"C:\\a b.txt", "D:\\\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    ctl::copy(c.formats);
    ClipboardSnapshot snap = events_->captured();
    EXPECT_EQ(snap.image, c.image) << c.name;
    EXPECT_EQ(snap.files, c.files) << c.name;
    EXPECT_FALSE(snap.text.has_value()) << c.name;
  }
}

TEST_F(Watcher, NothingReadableGivesNoEvent) {
  start();
  Bytes unterminated = hdrop_payload(std::vector<std::string>{"C:\\x"});
  unterminated.resize(unterminated.size() - 4);  // the list's end and the path's NUL cut off
  // Blank text, an empty clipboard, an empty list, a list without its end, and a block of 12
  // bytes, which is too short for the 20-byte header of a file list.
  std::vector<std::vector<ctl::Format>> copies = {
      {{CF_UNICODETEXT, utf16("   ")}},
      {},
      {{CF_HDROP, hdrop_payload({})}},
      {{CF_HDROP, unterminated}},
      {{CF_HDROP, Bytes(12, 0)}},
  };
  for (const auto& formats : copies) {
    ctl::copy(formats);
    // The wait also keeps the copies apart. Made back to back they would fall into one debounce,
    // and just the last would be examined.
    EXPECT_TRUE(events_->quiet());
  }
  probe();
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A DROPFILES block: the header's list offset and wide flag, then `list` as it is.
Bytes drop_block(uint32_t offset, bool wide, const Bytes& list) {
  // The 20-byte header holds the offset at byte 0, a point and a flag left at zero, and the wide
  // flag at byte 16. An offset of 33 adds 13 zero bytes before the list. An offset of 12 adds
  // none: the list still starts at byte 20, while the header points inside itself.
  Bytes out = dword(offset);
  out.resize(16, 0);
  const Bytes flag = dword(wide ? 1 : 0);
  out.insert(out.end(), flag.begin(), flag.end());
  out.resize(std::max<size_t>(out.size(), offset), 0);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

// UTF-16LE units without any terminator.
Bytes units(std::u16string_view text) {
  Bytes out;
  // Low byte first, so 'A' becomes 41 00. A character outside the basic plane is two units here
  // and takes four bytes.
  for (char16_t u : text) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// What one DragQueryFileW call per index reads from a block whose list ends
// inside it: the reading the watcher must match.
std::optional<std::vector<std::string>> read_by_index(const Bytes& block) {
  // A drop handle is a movable global block, so the bytes are copied into one. At least one byte
  // is requested, because a movable block of size zero has no memory to lock.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(block.size(), 1));
  std::memcpy(GlobalLock(mem), block.data(), block.size());
  GlobalUnlock(mem);
  auto drop = static_cast<HDROP>(mem);
  std::optional<std::vector<std::string>> out;
  // The index 0xFFFFFFFF asks for the number of files. None leaves the result empty, which matches
  // a watcher that reports no file list.
  if (const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); count > 0) {
    out.emplace();
    for (UINT i = 0; i < count; ++i) {
      // Called without a buffer, the function gives the length without the closing NUL, hence the
      // extra unit. The second call's count leaves the NUL out again, so the first n units are
      // exactly the path.
      std::vector<WCHAR> buffer(DragQueryFileW(drop, i, nullptr, 0) + size_t{1});
      const UINT n = DragQueryFileW(drop, i, buffer.data(), static_cast<UINT>(buffer.size()));
      out->push_back(text_from_wide(std::span(buffer).first(n)));
    }
  }
  GlobalFree(mem);
  return out;
}

TEST_F(Watcher, FileListsReadInOnePassAsOneCallPerFileReadThem) {
  start();
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    Bytes block;
    std::optional<Paths> files;
  };
  // Two zero bytes end the first path. Four end the block: two for the second path's NUL and two
  // for the empty path that closes the list.
  const Bytes two = units(u"C:\\a b.txt") + Bytes{0, 0} + units(u"D:\\\u00e9\U0001F600") + Bytes{0, 0, 0, 0};
  // An odd offset puts the 16-bit units at odd addresses, so they can't be read as aligned ones.
  // The ANSI byte E9 must go through the code page to become é. "AB" as wide text is 41 00 42 00,
  // which read as ANSI gives the two paths A and B, and the zeros after it end the list.
  std::vector<Case> cases = {
      {"two wide paths", drop_block(20, true, two), Paths{"C:\\a b.txt", "D:\\\xC3\xA9\xF0\x9F\x98\x80"}},
      {"a list placed past a gap, at an odd offset", drop_block(33, true, two),
       Paths{"C:\\a b.txt", "D:\\\xC3\xA9\xF0\x9F\x98\x80"}},
      {"bytes after the list's end are not read", drop_block(20, true, two + units(u"junk")),
       Paths{"C:\\a b.txt", "D:\\\xC3\xA9\xF0\x9F\x98\x80"}},
      {"an unpaired surrogate", drop_block(20, true, units(u"C:\\x") + Bytes{0x00, 0xD8, 0, 0, 0, 0}),
       Paths{"C:\\x\xEF\xBF\xBD"}},
      {"an ANSI list", drop_block(20, false, bytes(std::string_view("C:\\caf\xE9\0E:\\b\0\0", 14))),
       Paths{"C:\\caf\xC3\xA9", "E:\\b"}},
      {"an empty list", drop_block(20, true, Bytes{0, 0}), std::nullopt},
      {"an empty ANSI list", drop_block(20, false, Bytes{0}), std::nullopt},
      {"no end of the list", drop_block(20, true, units(u"C:\\a") + Bytes{0, 0} + units(u"C:\\b")), std::nullopt},
      {"a last path cut by the block", drop_block(20, true, units(u"C:\\a") + Bytes{0, 0, 0}), std::nullopt},
      {"a wide list read as ANSI", drop_block(20, false, units(u"AB") + Bytes{0, 0}), Paths{"A", "B"}},
      {"a list offset inside the header", drop_block(12, true, two), std::nullopt},
      {"a list offset past the block", drop_block(20, true, Bytes{0, 0, 0, 0}), std::nullopt},
      {"a header alone", drop_block(20, true, {}), std::nullopt},
  };
  // Row 11 is the offset past the block. It is patched afterwards because drop_block pads up to
  // the offset it is given, so passing 200 would have made the block long enough. Inserting a row
  // above it means changing this index.
  cases[11].block[0] = 200;
  for (const Case& c : cases) {
    ctl::copy({{CF_HDROP, c.block}});
    // The reference is asked just for lists that end inside their block. DragQueryFileW is given
    // no size, so on the broken ones it could read beyond the memory.
    if (c.files) {
      EXPECT_EQ(read_by_index(c.block), c.files) << c.name << ": the reference";
      EXPECT_EQ(events_->captured().files, c.files) << c.name;
    }
    probe();  // nothing else was read before it
  }

  // A huge list, and one too short for the header.
  Paths many;
  for (int i = 0; i < 100'000; ++i) many.push_back("C:\\files\\" + std::to_string(i) + ".txt");
  ctl::copy({{CF_HDROP, hdrop_payload(many)}});
  EXPECT_EQ(events_->captured().files, many);
  // 19 bytes is one short of the header, so the wide flag can't be read in full.
  ctl::copy({{CF_HDROP, Bytes(19, 0)}});
  probe();
}

TEST_F(Watcher, OversizePartsAreDroppedAndTheRestKept) {
  WatcherConfig config;
  // The text cap counts UTF-16 bytes: "abcdef" takes 12, and 8 of them keep the four letters
  // "abcd". Text is cut and flagged, whereas HTML over its cap is dropped whole, because a piece
  // of it would not be usable; here that is 7 bytes against 6.
  config.max_text_bytes = 8;
  config.max_html_bytes = 6;
  config.max_image_bytes = 4;
  start(config);

  ctl::copy({{CF_UNICODETEXT, utf16("abcdef")}, {f_.html, bytes("1234567")}, {f_.rtf, bytes("rtf")}});
  ClipboardSnapshot snap = events_->captured();
  EXPECT_EQ(snap.text, "abcd");
  EXPECT_TRUE(snap.text_truncated);
  EXPECT_EQ(snap.html, std::nullopt);
  EXPECT_EQ(snap.rtf, bytes("rtf"));

  // PNG with 5 bytes and DIBV5 with 6 are over the cap of 4, so the search goes on to the DIB. Its
  // 4 bytes equal the cap and are kept, so the limit is inclusive.
  ctl::copy({{f_.png, bytes("12345")}, {CF_DIBV5, bytes("123456")}, {CF_DIB, bytes("1234")}});
  snap = events_->captured();
  EXPECT_EQ(snap.image, (SnapshotImage{SnapshotImage::Kind::Dib, bytes("1234")}));

  ctl::copy({{f_.png, bytes("12345")}, {CF_HDROP, hdrop_payload(std::vector<std::string>{"C:\\big"})}});
  snap = events_->captured();
  EXPECT_EQ(snap.files, (std::vector<std::string>{"C:\\big"})) << "file lists have no cap";
}

TEST_F(Watcher, ConfidentialCopiesAreSkippedWithTheirMark) {
  start();
  struct Case {
    const char* name;
    ctl::Format marker;
    std::optional<ConfidentialMark> mark;
  };
  // The first two markers count by being present, and the exclusion here carries no data at all.
  // The history and cloud markers count by value: a DWORD of 0 forbids, 1 or 2 allows, and two
  // bytes are too few to hold a DWORD, so they forbid nothing.
  std::vector<Case> cases = {
      {"exclude from monitor", {f_.exclude_monitor, {}}, ConfidentialMark::ExcludeFromMonitor},
      {"viewer ignore", {f_.viewer_ignore, dword(1)}, ConfidentialMark::ViewerIgnore},
      {"no history", {f_.can_include_history, dword(0)}, ConfidentialMark::NoHistory},
      {"no cloud", {f_.can_upload_cloud, dword(0)}, ConfidentialMark::NoCloud},
      {"history allowed", {f_.can_include_history, dword(1)}, std::nullopt},
      {"history marker too short", {f_.can_include_history, Bytes{0, 0}}, std::nullopt},
      {"cloud allowed", {f_.can_upload_cloud, dword(2)}, std::nullopt},
  };
  for (const Case& c : cases) {
    ctl::copy({{CF_UNICODETEXT, utf16("secret")}, c.marker}, 777);
    auto event = events_->next();
    ASSERT_TRUE(event.has_value()) << c.name;
    if (c.mark) {
      auto* skipped = std::get_if<ClipboardEvent::Skipped>(&event->first.value);
      ASSERT_NE(skipped, nullptr) << c.name;
      EXPECT_EQ(skipped->reason, *c.mark) << c.name;
      EXPECT_EQ(skipped->pid, 777u) << c.name;
    } else {
      auto* captured = std::get_if<ClipboardEvent::Captured>(&event->first.value);
      ASSERT_NE(captured, nullptr) << c.name;
      EXPECT_EQ(captured->snapshot.text, "secret") << c.name;
    }
  }
  // The first marker in order wins.
  ctl::copy({{f_.can_upload_cloud, dword(0)}, {f_.viewer_ignore, {}}, {f_.exclude_monitor, {}}});
  // The copy lists the three markers in the opposite order, so the answer follows the watcher's
  // own ranking and not the clipboard's. The viewer marker is empty here, yet it would count if it
  // stood alone.
  auto event = events_->next();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<ClipboardEvent::Skipped>(event->first.value).reason, ConfidentialMark::ExcludeFromMonitor);
  EXPECT_EQ(mark_name(ConfidentialMark::NoCloud), "NoCloud");
}

TEST_F(Watcher, AClipboardHeldThroughEveryAttemptFailsAsBusy) {
  start();
  // Far more refusals than the watcher makes attempts, so it is bound to give up. They are cleared
  // before the count is checked, so that none are left over.
  ctl::refuse_next_opens(1000);  // the simulated copy itself needs no open
  ctl::copy({{CF_UNICODETEXT, utf16("held")}});
  auto event = events_->next();
  ASSERT_TRUE(event.has_value());
  auto& failed = std::get<ClipboardEvent::Failed>(event->first.value);
  EXPECT_EQ(failed.error, ClipboardError::busy());
  EXPECT_EQ(failed.error.text(), "clipboard is held open by another process");
  ctl::refuse_next_opens(0);
  EXPECT_EQ(ctl::open_attempts(), 8);
}

TEST_F(Watcher, AClipboardHeldForFiveAttemptsOpensAtTheSixth) {
  start();
  ctl::refuse_next_opens(5);
  ctl::copy({{CF_UNICODETEXT, utf16("late")}});
  ClipboardSnapshot snap = events_->captured();
  EXPECT_EQ(snap.text, "late");
  // A lower bound only, since a sleep may last longer than asked. The five pauses add up to 38 ms,
  // and the sixth attempt follows the last of them.
  EXPECT_GE(snap.open_wait_us, 38'000u) << "1 + 2 + 5 + 10 + 20 ms of sleep";
  EXPECT_EQ(ctl::open_attempts(), 6);
}

TEST_F(Watcher, WriteRespectsTheOrderAndItsOwnChangeIsNotRead) {
  ClipboardWatcher& w = start();
  ClipboardPayload payload;
  payload.text = "x";
  payload.files = std::vector<std::string>{"C:\\f"};
  WriteResult seq = w.write(payload);
  ASSERT_TRUE(seq.has_value());
  // The number returned must be the clipboard's final one, taken after all formats are in place. A
  // number from the middle of the write would not match what other programs see.
  EXPECT_EQ(*seq, GetClipboardSequenceNumber());
  EXPECT_EQ(ctl::formats(), (std::vector<UINT>{CF_UNICODETEXT, CF_HDROP, f_.drop_effect}));
  EXPECT_EQ(ctl::data(CF_UNICODETEXT), utf16("x"));
  // The drop effect goes along with a file list and says how to treat it; the value 1 means copy.
  EXPECT_EQ(ctl::data(f_.drop_effect), dword(1));
  EXPECT_TRUE(events_->quiet());
  // Shows that the watcher passes over its own change and nothing more: the next copy by another
  // program is read as usual.
  probe("after the write");
}

TEST_F(Watcher, WriteOfEveryPartPutsEachInItsFormat) {
  ClipboardWatcher& w = start();
  ClipboardPayload payload;
  // The extra format is filled in first but must come last on the clipboard, because the order is
  // fixed by the writer and not by the payload.
  payload.extra = {{"Roziv Extra", bytes("ex")}};
  payload.text = "t";
  payload.html = "<b>h</b>";
  payload.rtf = bytes("{\\rtf1}");
  payload.png = bytes("png");
  payload.dib = bytes("dib");
  ASSERT_TRUE(w.write(payload).has_value());
  // Windows compares format names without regard to case, so the lower-case name finds the format
  // registered as "Roziv Extra".
  UINT extra = ctl::format_id("roziv extra");
  EXPECT_EQ(ctl::formats(), (std::vector<UINT>{CF_UNICODETEXT, f_.html, f_.rtf, f_.png, CF_DIB, extra}));
  // HTML and RTF are stored with a closing NUL, so the 8 bytes of markup become 9 and the 7 of RTF
  // become 8. The PNG and the extra bytes are stored as given.
  EXPECT_EQ(ctl::data(f_.html), bytes(std::string_view("<b>h</b>\0", 9)));
  EXPECT_EQ(ctl::data(f_.rtf), bytes(std::string_view("{\\rtf1}\0", 8)));
  EXPECT_EQ(ctl::data(f_.png), bytes("png"));
  EXPECT_EQ(ctl::data(extra), bytes("ex"));
}

TEST_F(Watcher, AnEmptyPayloadEmptiesTheClipboard) {
  ClipboardWatcher& w = start();
  DWORD before = ctl::copy({{CF_UNICODETEXT, utf16("old")}});
  // Waits for the read of the old text to finish, so that it can't overlap with the write that
  // follows.
  events_->captured();
  WriteResult seq = w.write({});
  ASSERT_TRUE(seq.has_value());
  EXPECT_GT(*seq, before);
  EXPECT_TRUE(ctl::formats().empty());
}

TEST_F(Watcher, AFailedPartEndsTheWriteWithItsCodeAndKeepsEarlierParts) {
  ClipboardWatcher& w = start();
  // HTML comes between text and PNG in the write order, so a failure here separates what was
  // already put from what must not be tried any more.
  ctl::fail_next_set_data(f_.html, 1234);
  ClipboardPayload payload;
  payload.text = "kept";
  payload.html = "<i>lost</i>";
  payload.png = bytes("never put");
  WriteResult result = w.write(payload);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ClipboardError::win32(1234));
  EXPECT_EQ(result.error().text(), "clipboard error 1234");
  EXPECT_EQ(ctl::formats(), (std::vector<UINT>{CF_UNICODETEXT}));
  // The clipboard takes over a memory block only when it accepts it. The one block left belongs to
  // the text; the HTML's block stayed with the writer, which had to free it.
  EXPECT_EQ(ctl::live_global_blocks(), 1u) << "the refused block is freed";

  // A named format whose registration fails cannot be written.
  ctl::fail_registration("Roziv Unregistrable");
  ClipboardPayload named;
  named.extra = {{"Roziv Unregistrable", bytes("x")}};
  result = w.write(named);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClipboardError::Kind::Win32);

  // Eight refusals are just enough, so a write gives up after the same number of attempts as a
  // read.
  ctl::refuse_next_opens(8);
  EXPECT_EQ(w.write({}).error(), ClipboardError::busy());
}

TEST_F(Watcher, PausedReadsNothingButStillWrites) {
  WatcherConfig config;
  config.paused = true;
  ClipboardWatcher& w = start(config);
  ctl::copy({{CF_UNICODETEXT, utf16("while paused")}});
  EXPECT_TRUE(events_->quiet());
  // The watcher doesn't even open the clipboard while paused, so it can't get in the way of other
  // programs.
  EXPECT_EQ(ctl::open_attempts(), 0);
  ClipboardPayload payload;
  payload.text = "written";
  EXPECT_TRUE(w.write(payload).has_value());

  w.send(WatcherCommand{WatcherCommand::SetPaused{false}});
  EXPECT_TRUE(events_->quiet()) << "resuming reads nothing by itself";
  probe("after resuming");

  w.send(WatcherCommand{WatcherCommand::SetPaused{true}});
  ctl::copy({{CF_UNICODETEXT, utf16("paused again")}});
  EXPECT_TRUE(events_->quiet());
}

TEST_F(Watcher, PausingWhileTheTimerRunsSkipsItsRead) {
  WatcherConfig config;
  // The long debounce leaves time for the pause to arrive while the timer is still running. The
  // wait of 250 ms then lasts well beyond the moment it would have fired.
  config.debounce_ms = 100;
  ClipboardWatcher& w = start(config);
  ctl::copy({{CF_UNICODETEXT, utf16("pending")}});
  w.send(WatcherCommand{WatcherCommand::SetPaused{true}});
  EXPECT_FALSE(events_->next(250ms).has_value());
  EXPECT_EQ(ctl::open_attempts(), 0);
}

TEST_F(Watcher, ReleasingTheLastHandleWithTheTimerArmedReadsNothing) {
  WatcherConfig config;
  config.debounce_ms = 200;
  start(config);
  ctl::copy({{CF_UNICODETEXT, utf16("never read")}});
  // Copies of the handle share one thread, which ends with the last of them. Resetting the
  // fixture's handle must therefore change nothing while this copy is alive.
  ClipboardWatcher copy = *watcher_;
  watcher_.reset();  // another owner remains: the thread keeps running
  ctl::copy({{CF_UNICODETEXT, utf16("still watched")}});
  { ClipboardWatcher last = std::move(copy); }
  // Longer than the 200 ms debounce, so a timer that had outlived the last handle would have fired
  // by now. The open count confirms that no read was even tried.
  EXPECT_FALSE(events_->next(300ms).has_value());
  EXPECT_EQ(ctl::open_attempts(), 0);
}

TEST_F(Watcher, ZeroDebounceReadsAtOnce) {
  WatcherConfig config;
  config.debounce_ms = 0;
  start(config);
  DWORD seq = ctl::copy({{CF_UNICODETEXT, utf16("now")}});
  ClipboardSnapshot snap = events_->captured();
  EXPECT_EQ(snap.seq, seq);
  EXPECT_EQ(snap.text, "now");
}

TEST_F(Watcher, LogsEachUpdateAndReadAtDebugLevel) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The level and the sink belong to the whole process, so both are saved and restored. An empty
  // level stands for logging turned off, which has its own call at the end.
  std::optional<base::Level> old_level = base::max_level();
  base::set_max_level(base::Level::Debug);
  base::LogSink old_sink = base::set_log_sink([&](base::Level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mu);
    if (target == "d2idu::watcher") lines.emplace_back(message);
  });
  start();
  DWORD seq = ctl::copy({{CF_UNICODETEXT, utf16("logged")}});
  events_->captured();
  // The watcher must be gone before the sink is taken away and the lines are read without the
  // lock. Its thread can then add no more lines and can't call a sink whose locals no longer
  // exist.
  watcher_.reset();
  base::set_log_sink(std::move(old_sink));
  if (old_level) {
    base::set_max_level(*old_level);
  } else {
    base::set_logging_off();
  }

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("clipboard update: seq {}", seq));
  // The durations differ from run to run, so just the fixed parts around them are compared. The
  // final bytes C2 B5 are the micro sign in UTF-8.
  EXPECT_TRUE(lines[1].starts_with(fmt::format("clipboard read: seq {} in ", seq))) << lines[1];
  EXPECT_NE(lines[1].find(" ms (open wait "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" \xC2\xB5s)")) << lines[1];
}

TEST_F(Watcher, OwnerFallsBackToTheForegroundWindow) {
  start();
  // The first copy names no owner process, so the foreground one stands in for it. The second
  // names process 5, which must win although 99 is still in front.
  ctl::set_foreground_process(99);
  ctl::copy({{CF_UNICODETEXT, utf16("no owner")}});
  EXPECT_EQ(events_->captured().owner_pid, 99u);
  ctl::copy({{CF_UNICODETEXT, utf16("owned")}}, 5);
  EXPECT_EQ(events_->captured().owner_pid, 5u);
}

TEST_F(Watcher, CommandsAfterTheThreadEndedAreDroppedAndWritesFail) {
  ClipboardWatcher& w = start();
  w.send(WatcherCommand{WatcherCommand::Quit{}});
  // Quit is handled on the watcher's thread, so it gets time to end. A write needs an answer from
  // that thread, and once it has ended the call must return an error instead of waiting without
  // end.
  std::this_thread::sleep_for(100ms);
  WriteResult result = w.write({});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ClipboardError::win32(0));
}

TEST_F(Watcher, SeveralWatchersComeAndGo) {
  // Each round registers and removes a watcher of its own, while the inbox is shared. A watcher
  // left over from an earlier round would report the copy a second time, and the next round's
  // probe would then see the wrong text.
  for (int i = 0; i < 3; ++i) {
    start();
    probe(fmt::format("round {}", i));
    watcher_.reset();
  }
}

}  // namespace
}  // namespace d2idu
