// Another Windows program for the real-clipboard tests, written with the
// plain Win32 API and nothing of ours:
//
//   clip_writer copy text|html|dib|files|ansi-files
//       copies with its own window as the owner, prints
//       "copied <process id> <sequence number>" and stays alive (so its
//       window still owns the clipboard) until it is ended;
//   clip_writer hold <milliseconds>
//       opens the clipboard, prints "held", keeps it open that long, closes
//       it and prints "released".
//
// Lines go to standard output unbuffered, each ended by "\n" alone.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void say(const std::string& line) {
  DWORD written = 0;
  std::string out = line + "\n";
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

bool put(UINT format, const void* data, size_t size) {
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!mem) return false;
  std::memcpy(::GlobalLock(mem), data, size);
  ::GlobalUnlock(mem);
  if (::SetClipboardData(format, mem)) return true;
  ::GlobalFree(mem);
  return false;
}

bool put_text(const std::wstring& text) { return put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }

// CF_HTML: the header's offsets count bytes from the start of the block.
bool put_html(const std::string& fragment) {
  const std::string head =
      "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
      "StartFragment:0000000000\r\nEndFragment:0000000000\r\n";
  const std::string before = "<html><body><!--StartFragment-->";
  const std::string after = "<!--EndFragment--></body></html>";
  std::string block = head + before + fragment + after;
  auto set = [&](const char* key, size_t value) {
    size_t at = block.find(key) + std::strlen(key);
    std::string digits = std::to_string(value);
    block.replace(at + 10 - digits.size(), digits.size(), digits);
  };
  set("StartHTML:", head.size());
  set("EndHTML:", block.size());
  set("StartFragment:", head.size() + before.size());
  set("EndFragment:", head.size() + before.size() + fragment.size());
  return put(::RegisterClipboardFormatW(L"HTML Format"), block.c_str(), block.size() + 1);
}

// A 2 x 2 BI_RGB bitmap of 32 bits, bottom-up: red, green over blue, white.
bool put_dib() {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  const uint8_t rows[16] = {0, 0, 255, 255, 0, 255, 0, 255,  // bottom row: red, green (BGRA)
                            255, 0, 0, 255, 255, 255, 255, 255};  // top row: blue, white
  std::vector<uint8_t> dib(sizeof h + sizeof rows);
  std::memcpy(dib.data(), &h, sizeof h);
  std::memcpy(dib.data() + sizeof h, rows, sizeof rows);
  return put(CF_DIB, dib.data(), dib.size());
}

bool put_files() {
  const std::wstring paths[] = {L"C:\\users\\Public\\report.txt", L"C:\\users\\Public\\b\u00e9ta.png"};
  std::vector<uint8_t> block(sizeof(DROPFILES));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  for (const std::wstring& p : paths) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(p.c_str());
    block.insert(block.end(), bytes, bytes + (p.size() + 1) * sizeof(wchar_t));
  }
  block.insert(block.end(), {0, 0});
  return put(CF_HDROP, block.data(), block.size());
}

// The same kind of list in the ANSI code page, as older programs copy it.
bool put_ansi_files() {
  // The literal's own NUL ends the list.
  static const char kList[] = "C:\\users\\Public\\caf\xE9.txt\0D:\\x\0";
  std::vector<uint8_t> block(sizeof(DROPFILES));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = FALSE;
  std::memcpy(block.data(), &header, sizeof header);
  block.insert(block.end(), kList, kList + sizeof kList);
  return put(CF_HDROP, block.data(), block.size());
}

HWND make_window() {
  return ::CreateWindowExW(0, L"STATIC", L"clip_writer", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

bool open_clipboard(HWND window) {
  for (int i = 0; i < 200; ++i) {
    if (::OpenClipboard(window)) return true;
    ::Sleep(5);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  const std::string_view what = argv[2];
  HWND window = make_window();
  if (!window || !open_clipboard(window)) return 3;
  if (mode == "hold") {
    say("held");
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    ::CloseClipboard();
    say("released");
    return 0;
  }
  if (mode != "copy" || !::EmptyClipboard()) return 2;
  bool ok = false;
  if (what == "text") ok = put_text(L"copied by another program: \u00fcber");
  if (what == "html") ok = put_text(L"bold words") && put_html("<b>bold</b> words");
  if (what == "dib") ok = put_dib();
  if (what == "files") ok = put_files();
  if (what == "ansi-files") ok = put_ansi_files();
  ::CloseClipboard();
  if (!ok) return 4;
  say("copied " + std::to_string(::GetCurrentProcessId()) + " " + std::to_string(::GetClipboardSequenceNumber()));
  // The window stays, and with it the clipboard's owner, until the test ends this process.
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::Sleep(10);
  }
}
