// What only a real Win32 can answer about the clipboard side of the Windows
// layer: a copy made by another Windows process (clip_writer.exe) reaches a
// format listener as WM_CLIPBOARDUPDATE and the watcher with its formats, its
// owner and its sequence number; a clipboard held open by another process is
// waited for within the watcher's retries, and one held past them fails as
// busy. Windows only.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "d2idu/formats.h"
#include "d2idu/watcher.h"
#include "win32/windows.h"
#include "test_support/inbox.h"
#include "windows/peer.h"

namespace d2idu {
namespace {

using namespace std::chrono_literals;
using windows_tests::ChildProcess;

// Each test starts clip_writer.exe as a second process and compares what it prints with what this
// process reads from the system. The child's first line is read before the clipboard is looked at,
// because it tells that the copy is made or the clipboard is held. After a copy the line has three
// words, the second checked as the owner's process id and the third as the sequence number; after
// a hold it is the single word "held". The RealWatcher fixture puts the watcher's events into a
// shared inbox, and its copy helper takes one event for one copy, so the tests make their copies
// strictly one after another.
std::optional<ChildProcess> writer(const std::vector<std::string>& args) {
  return windows_tests::start("clip_writer.exe", args);
}

// The writer's first line, split into words.
std::vector<std::string> first_line(ChildProcess& child) {
  const std::string line = windows_tests::next_line(child);
  std::vector<std::string> words;
  // Without this return an empty line would enter the loop once, as 0 <= 0, and give one empty
  // word instead of none.
  if (line.empty()) return words;
  size_t at = 0;
  // For "a b" the start moves from 0 to 2 to 4, past the size of 3, and the loop ends with two
  // words. The <= also lets a trailing space give a last empty word, so the callers' count of
  // words notices it.
  while (at <= line.size()) {
    size_t space = line.find(' ', at);
    if (space == std::string::npos) space = line.size();
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

using Events = test_support::Inbox<ClipboardEvent>;

TEST(RealClipboard, RegisteredFormatsAreTheSystemsIds) {
  const RegisteredFormats& f = register_formats();
  EXPECT_EQ(f.html, RegisterClipboardFormatW(to_wide("HTML Format").data()));
  // Registered format names are compared ignoring case, so this lower-case spelling must still
  // give the id the system already has for the name.
  EXPECT_EQ(f.rtf, RegisterClipboardFormatW(to_wide("rich text format").data()));
  EXPECT_EQ(f.png, RegisterClipboardFormatW(to_wide("PNG").data()));
  EXPECT_EQ(f.drop_effect, RegisterClipboardFormatW(to_wide("Preferred DropEffect").data()));
  for (uint32_t id : {f.html, f.rtf, f.png, f.exclude_monitor, f.viewer_ignore, f.can_include_history,
                      f.can_upload_cloud, f.drop_effect}) {
    // RegisterClipboardFormatW gives ids from 0xC000 to 0xFFFF and 0 on failure, so this bound
    // also catches a name that was not registered.
    EXPECT_GE(id, 0xC000u);
  }
}

TEST(RealClipboard, ListenerSeesTheUpdateOfACopyByAnotherProcess) {
  // A message-only window is enough for a format listener, and the system's own STATIC class
  // spares registering one.
  HWND window = CreateWindowExW(0, to_wide("STATIC").data(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(AddClipboardFormatListener(window));
  // Read before the writer starts, so that its copy has to raise the number.
  const DWORD before = GetClipboardSequenceNumber();
  auto child = writer({"copy", "text"});
  ASSERT_TRUE(child);
  auto words = first_line(*child);
  ASSERT_EQ(words.size(), 3u);
  // The sequence number belongs to the window station, not to a process, so both sides read the
  // same value as long as nobody else changes the clipboard in between.
  EXPECT_EQ(std::stoul(words[2]), GetClipboardSequenceNumber());
  EXPECT_GT(GetClipboardSequenceNumber(), before);

  bool updated = false;
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The update is posted to this thread's queue and shows up only when the queue is read, so the
  // loop polls for up to 5 s. Once true, updated stays true while the remaining messages are
  // drained.
  while (!updated && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) updated = updated || msg.message == WM_CLIPBOARDUPDATE;
    Sleep(5);
  }
  EXPECT_TRUE(updated);
  RemoveClipboardFormatListener(window);
  DestroyWindow(window);
}

class RealWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback holds its own shared_ptr to the inbox, so an event that arrives while the
    // fixture is being torn down still has a live inbox to go to.
    auto w = ClipboardWatcher::spawn({}, [events = events_](ClipboardEvent e) { events->push(std::move(e)); });
    ASSERT_TRUE(w) << w.error().message();
    watcher_.emplace(std::move(*w));
  }

  // Has the writer copy `kind`; the capture it gives, checked for the
  // writer's process and sequence number.
  ClipboardSnapshot copy(const char* kind) {
    auto child = writer({"copy", kind});
    EXPECT_TRUE(child);
    // ASSERT_ macros return void and cannot be used in a function with a result. Each check here
    // is therefore an EXPECT_ followed by a return of an empty snapshot.
    if (!child) return {};
    auto words = first_line(*child);
    EXPECT_EQ(words.size(), 3u) << kind;
    if (words.size() != 3) return {};
    // Takes the one event that belongs to this copy; an event left in the inbox would be taken for
    // the next copy and fail its sequence number.
    auto event = events_->next();
    EXPECT_TRUE(event) << kind;
    if (!event) return {};
    auto* captured = std::get_if<ClipboardEvent::Captured>(&event->value);
    EXPECT_NE(captured, nullptr) << kind;
    if (!captured) return {};
    EXPECT_EQ(captured->snapshot.owner_pid, std::stoul(words[1])) << kind;
    EXPECT_EQ(captured->snapshot.seq, std::stoul(words[2])) << kind;
    return captured->snapshot;
  }

  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::optional<ClipboardWatcher> watcher_;
};

TEST_F(RealWatcher, CopiesByAnotherProcessArriveWithTheirFormatsOwnerAndSequenceNumber) {
  ClipboardSnapshot text = copy("text");
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // "be" would be read as two more.
  EXPECT_EQ(text.text, "copied by another program: \xC3\xBC" "ber");
  EXPECT_FALSE(text.html);
  EXPECT_FALSE(text.image);

  ClipboardSnapshot html = copy("html");
  EXPECT_EQ(html.text, "bold words");
  ASSERT_TRUE(html.html);
  auto parsed = parse_cf_html(*html.html);
  ASSERT_TRUE(parsed);
  // Only the marked fragment is compared, so the header and the markup around it do not matter.
  EXPECT_EQ(parsed->fragment, "<b>bold</b> words");

  // The system may hand the bitmap over as the CF_DIBV5 it makes from the
  // CF_DIB: the pixels are what count.
  ClipboardSnapshot dib = copy("dib");
  ASSERT_TRUE(dib.image);
  EXPECT_EQ(dib.image->kind, SnapshotImage::Kind::Dib);
  auto image = decode_dib(dib.image->bytes);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  // Four opaque pixels, upper row first: blue and white, then red and green. Rows read upside down
  // or red and blue swapped would both show.
  const std::vector<uint8_t> rgba = {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255};
  EXPECT_EQ(image->pixels, rgba);

  ClipboardSnapshot files = copy("files");
  ASSERT_TRUE(files.files);
  EXPECT_EQ(*files.files, (std::vector<std::string>{"C:\\users\\Public\\report.txt",
                                                    "C:\\users\\Public\\b\xC3\xA9ta.png"}));
}

// What one DragQueryFileW call per index reads from the clipboard's list.
std::vector<std::string> files_by_index() {
  std::vector<std::string> out;
  if (!OpenClipboard(nullptr)) return out;
  if (auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // With no buffer the call returns the length without the terminating null, so one more
      // element is needed to hold it.
      std::vector<WCHAR> buffer(DragQueryFileW(drop, i, nullptr, 0) + size_t{1});
      const UINT n = DragQueryFileW(drop, i, buffer.data(), static_cast<UINT>(buffer.size()));
      // n leaves out the terminating null, which keeps it out of the text.
      out.push_back(text_from_wide(std::span<const WCHAR>(buffer.data(), n)));
    }
  }
  CloseClipboard();
  return out;
}

TEST_F(RealWatcher, FileListsReadAsTheSystemsOwnCallsReadThem) {
  for (const char* kind : {"files", "ansi-files"}) {
    ClipboardSnapshot snap = copy(kind);
    ASSERT_TRUE(snap.files) << kind;
    const std::vector<std::string> by_index = files_by_index();
    // Checked on its own, because two empty lists would pass the comparison below.
    EXPECT_EQ(by_index.size(), 2u) << kind;
    EXPECT_EQ(*snap.files, by_index) << kind;
  }
}

TEST_F(RealWatcher, AClipboardHeldBrieflyByAnotherProcessIsWaitedForAndOneHeldLongFailsAsBusy) {
  {
    auto holder = writer({"hold", "60"});
    ASSERT_TRUE(holder);
    // The write must not start before the child has the clipboard, or it would succeed without any
    // waiting.
    ASSERT_EQ(first_line(*holder), std::vector<std::string>{"held"});
    ClipboardPayload payload;
    payload.text = "after the wait";
    auto written = watcher_->write(payload);
    ASSERT_TRUE(written) << written.error().text();
    // A successful write returns the sequence number that its own change left behind.
    EXPECT_EQ(*written, GetClipboardSequenceNumber());
    EXPECT_EQ(holder->wait().exit_code, 0);
  }
  {
    auto holder = writer({"hold", "3000"});
    ASSERT_TRUE(holder);
    ASSERT_EQ(first_line(*holder), std::vector<std::string>{"held"});
    ClipboardPayload payload;
    payload.text = "never written";
    auto written = watcher_->write(payload);
    ASSERT_FALSE(written);
    // The error has to be the busy one; any other failure of the write would not show that the
    // retries ran out.
    EXPECT_EQ(written.error(), ClipboardError::busy());
  }
}

}  // namespace
}  // namespace d2idu
