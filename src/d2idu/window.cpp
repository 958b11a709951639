/*
 * Picks, raises and subclasses top-level windows, converts clock readings and hands files and
 * screened web addresses to the shell. Subclass state lives in a per-thread table keyed by window
 * handle: subclass_window fills it, subclass_proc looks it up for every message and drops the
 * entry at WM_NCDESTROY. force_foreground tries the plain way first and falls back to
 * detail::raise_with_attached_input. shell_open_url calls shell_open only when web_address_refusal
 * returns no reason.
 */
#include "d2idu/window.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

#include "base/log.h"
#include "base/process_clock.h"
#include "d2idu/formats.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

constexpr std::string_view kTarget = "d2idu::window";
// Inclusive: an address of 8192 bytes passes, one of 8193 is refused.
constexpr size_t kMaxAddressBytes = 8192;

constexpr std::array<std::u16string_view, 5> kExcludedClasses = {
    u"Progman", u"WorkerW", u"Shell_TrayWnd", u"Shell_SecondaryTrayWnd", u"NotifyIconOverflowWindow"};

// The buffer cuts a name at 63 characters, well above the longest excluded class, so a cut name
// cannot match by accident. When GetClassNameW fails the result is empty, which matches no
// excluded class.
std::u16string class_of(HWND hwnd) {
  WCHAR name[64] = {};
  const int n = GetClassNameW(hwnd, name, 64);
  std::u16string out;
  for (int i = 0; i < n && name[i]; ++i) out.push_back(static_cast<char16_t>(name[i]));
  return out;
}

// Ticks to whole microseconds, rounded down: 25,000 ticks at 10,000,000 per second give 2,500. The
// product is taken in 128 bits so a long span cannot overflow, and a counter that did not advance
// gives 0. The frequency must not be 0.
uint64_t elapsed_us(int64_t from, int64_t to, int64_t frequency) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(static_cast<__int128>(to - from) * 1'000'000 / frequency);
}

// ---- subclassing -------------------------------------------------------------------

struct Subclass {
  WNDPROC previous = nullptr;
  // Null means that messages are passed on without timing.
  WindowHook hook = nullptr;
  // A bit set in both ex_add and ex_remove ends up cleared, because the removal is applied last.
  DWORD ex_add = 0;
  DWORD ex_remove = 0;
  DWORD style_remove = 0;
};

using SubclassTable = std::map<HWND, Subclass>;

// The thread's subclassed windows: made by the first subclass, freed when
// the last of them is destroyed. A plain pointer on purpose: MinGW frees a
// thread's thread-local storage before it runs the destructors of its
// thread-local objects.
thread_local SubclassTable* t_subclasses = nullptr;

// The pointer stays valid while other windows are added, since map nodes do not move, but not once
// this window's entry is erased.
Subclass* find_subclass(HWND hwnd) {
  if (!t_subclasses) return nullptr;
  auto it = t_subclasses->find(hwnd);
  return it == t_subclasses->end() ? nullptr : &it->second;
}

// The pointer must go back to null with the table: find_subclass and subclass_window test it, and
// a later subclass on this thread then builds a new table.
void forget_subclass(HWND hwnd) {
  if (!t_subclasses) return;
  t_subclasses->erase(hwnd);
  if (t_subclasses->empty()) {
    delete t_subclasses;
    t_subclasses = nullptr;
  }
}

LRESULT CALLBACK subclass_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const Subclass* found = find_subclass(hwnd);
  // Without an entry the previous procedure is unknown, so the message gets the system's default
  // handling.
  if (!found) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // A copy: the call below may destroy the window, and with it the entry.
  const Subclass entry = *found;
  // Windows sends this before it applies a style change and then uses styleNew as left here, so
  // editing it overrides the request. With ex_add 0x80 and ex_remove 0x40000, a requested 0x40100
  // becomes 0x180.
  if (msg == WM_STYLECHANGING && lparam) {
    auto* change = reinterpret_cast<STYLESTRUCT*>(lparam);
    // The style indexes are negative numbers carried in an unsigned parameter; the cast restores
    // the sign for the comparisons.
    const int which = static_cast<int>(wparam);
    if (which == GWL_STYLE) {
      change->styleNew &= ~entry.style_remove;
    } else if (which == GWL_EXSTYLE) {
      change->styleNew = (change->styleNew | entry.ex_add) & ~entry.ex_remove;
    }
  }
  LRESULT result;
  if (entry.hook) {
    // Messages sent from inside the previous procedure come back through here, so their hooks run
    // first and their time counts in the outer span too.
    const int64_t before = qpc_now();
    result = CallWindowProcW(entry.previous, hwnd, msg, wparam, lparam);
    const int64_t after = qpc_now();
    entry.hook(HookedMessage{hwnd, static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam), before, after, msg});
  } else {
    result = CallWindowProcW(entry.previous, hwnd, msg, wparam, lparam);
  }
  // Erased only after the previous procedure ran, so messages it sends meanwhile still find the
  // entry. Leaving it would tie a later window with a reused handle to a stale procedure.
  if (msg == WM_NCDESTROY) forget_subclass(hwnd);
  return result;
}

// ---- addresses ---------------------------------------------------------------------

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  // The prefix must be given in lower case, as only the text's letters are folded.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Something other than a path, a query or a fragment right after "//": an
// address the shell could read as a local or a share path has none.
bool has_host(std::string_view address) {
  const size_t slashes = address.find("//");
  if (slashes == std::string_view::npos || slashes + 2 >= address.size()) return false;
  const char first = address[slashes + 2];
  return first != '/' && first != '\\' && first != '?' && first != '#';
}


}  // namespace

bool is_eligible_window(HWND__* hwnd) {
  if (!hwnd || !IsWindowVisible(hwnd)) return false;
  DWORD cloaked = 0;
  // A failed query counts as not cloaked, so the window stays a candidate.
  if (DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof(cloaked)) == S_OK && cloaked != 0) return false;
  if (static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) return false;
  if (GetWindow(hwnd, GW_OWNER)) return false;
  const std::u16string name = class_of(hwnd);
  return std::find(kExcludedClasses.begin(), kExcludedClasses.end(), name) == kExcludedClasses.end();
}

// EnumWindows goes through top-level windows from front to back, so the first one accepted is the
// front-most. Returning FALSE ends the search, and EnumWindows then reports FALSE as well, which
// is why its result is not read.
HWND__* find_fallback_target() {
  struct Search {
    DWORD self;
    HWND found;
  } search{GetCurrentProcessId(), nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM lparam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lparam);
        if (!is_eligible_window(hwnd)) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == s->self) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

namespace detail {

void raise_with_attached_input(HWND__* hwnd, bool with_focus) {
  HWND front = GetForegroundWindow();
  const DWORD self = GetCurrentThreadId();
  // Stays 0 when no window holds the foreground; the calls below then run without attaching.
  const DWORD other = front ? GetWindowThreadProcessId(front, nullptr) : 0;
  // Windows lets the foreground move only from the input that holds it.
  const BOOL attached = front && other != 0 && other != self ? AttachThreadInput(self, other, TRUE) : FALSE;
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  if (with_focus) SetFocus(hwnd);
  // Undone only if it succeeded. Left attached, the two threads would go on sharing focus and key
  // state.
  if (attached) AttachThreadInput(self, other, FALSE);
}

}  // namespace detail

ForegroundResult force_foreground(HWND__* hwnd, bool allow_attach) {
  const int64_t frequency = qpc_frequency();
  const int64_t t0 = qpc_now();
  ShowWindow(hwnd, SW_SHOW);
  const int64_t t1 = qpc_now();
  SetForegroundWindow(hwnd);
  const int64_t t2 = qpc_now();
  ForegroundResult r;
  r.show_us = elapsed_us(t0, t1, frequency);
  r.sfw_us = elapsed_us(t1, t2, frequency);
  // Success is judged by the window actually in front, not by what SetForegroundWindow returned.
  r.ok = GetForegroundWindow() == hwnd;
  if (r.ok || !allow_attach) {
    r.method = r.ok ? "plain" : "failed";
    return r;
  }
  detail::raise_with_attached_input(hwnd, true);
  r.ok = GetForegroundWindow() == hwnd;
  r.method = r.ok ? "attach" : "failed";
  return r;
}

void subclass_window(HWND__* hwnd, uint32_t ex_add, uint32_t ex_remove, uint32_t style_remove, WindowHook hook) {
  // A known window only gets new values. Installing the procedure again would store subclass_proc
  // as its own predecessor, and it would call itself without end.
  if (Subclass* known = find_subclass(hwnd)) {
    known->hook = hook;
    known->ex_add = ex_add;
    known->ex_remove = ex_remove;
    known->style_remove = style_remove;
  } else {
    // A return of 0 can mean failure or a previous value of 0. Only the last error tells them
    // apart, and success does not reset it, so it is cleared first.
    SetLastError(ERROR_SUCCESS);
    const LONG_PTR previous = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass_proc));
    if (previous == 0 && GetLastError() != ERROR_SUCCESS) return;  // not subclassed: nothing to keep
    if (!t_subclasses) t_subclasses = new SubclassTable();
    (*t_subclasses)[hwnd] = Subclass{reinterpret_cast<WNDPROC>(previous), hook, ex_add, ex_remove, style_remove};
  }
  // These calls send WM_STYLECHANGING through subclass_proc, so the entry must already hold the
  // new masks. On an update, bits that an earlier mask forced are not put back.
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const DWORD new_ex_style = (ex_style | ex_add) & ~ex_remove;
  if (new_ex_style != ex_style) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(new_ex_style));
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD new_style = style & ~style_remove;
  if (new_style != style) {
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(new_style));
    // Windows caches the frame, so a changed style shows only after SWP_FRAMECHANGED; the other
    // flags keep position, size, order and activation as they are.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  }
}

int64_t qpc_now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t qpc_frequency() {
  // The frequency is fixed while the system runs, so one read serves all threads; the floor of 1
  // keeps elapsed_us from dividing by zero.
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return std::max<int64_t>(f.QuadPart, 1);
  }();
  return frequency;
}

// With frequency 10,000,000, qpc 5,000,000, now_micros 300 and micros 100, the difference of −200
// µs is −2,000 ticks, giving 4,998,000. Both times are widened before subtracting, since a past
// time would wrap around in unsigned arithmetic.
int64_t micros_to_qpc_at(uint64_t micros, int64_t qpc, uint64_t now_micros, int64_t frequency) {
  // (micros − now) × frequency overflows 64 bits after under an hour at a
  // 3 GHz counter; 128 bits hold every product of a 64-bit difference.
  const __int128 delta = static_cast<__int128>(micros) - static_cast<__int128>(now_micros);
  const __int128 value = static_cast<__int128>(qpc) + delta * frequency / 1'000'000;
  constexpr __int128 lo = std::numeric_limits<int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp(value, lo, hi));
}

int64_t micros_to_qpc(uint64_t micros) {
  // The two clocks are read back to back because any delay between the reads shifts the result by
  // that much.
  const int64_t q = qpc_now();
  const uint64_t now = base::process_micros();
  return micros_to_qpc_at(micros, q, now, qpc_frequency());
}

bool shell_open(std::string_view file, std::optional<std::string_view> parameters) {
  const std::vector<WCHAR> verb = to_wide("open");
  const std::vector<WCHAR> target = to_wide(file);
  std::vector<WCHAR> params;
  if (parameters) params = to_wide(*parameters);
  HINSTANCE result = ShellExecuteW(nullptr, verb.data(), target.data(), parameters ? params.data() : nullptr,
                                   nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number dressed as a handle: values up to 32 are error codes.
  return reinterpret_cast<intptr_t>(result) > 32;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned on purpose: where char is signed, bytes from 0x80 up would be negative and count as
    // below 0x20, refusing all non-ASCII text.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // The second byte decides: C2 85 is a control, C2 A9 is not. Bytes 80 to 9F after other lead
    // bytes are parts of ordinary characters and pass.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The length test comes first and bounds the scans after it. The scheme test must precede
// has_host, so that the first "//" found there is the scheme's. The reasons are literals, so the
// returned view never dangles.
std::optional<std::string_view> web_address_refusal(std::string_view address) {
  if (address.size() > kMaxAddressBytes) return "longer than 8 KiB";
  if (has_control_character(address)) return "control characters";
  // Only the space is left to look for; tabs and line breaks were caught as control characters.
  if (address.find(' ') != std::string_view::npos) return "blanks";
  if (!starts_with_ascii_ci(address, "http://") && !starts_with_ascii_ci(address, "https://")) {
    return "not an http or https address";
  }
  if (!has_host(address)) return "no host";
  return std::nullopt;
}

bool shell_open_url(std::string_view address) {
  if (const auto refusal = web_address_refusal(address)) {
    // The address itself stays out of the log: it is another program's data.
    base::log_warn(kTarget, "refused to open an address ({} bytes): {}", address.size(), *refusal);
    return false;
  }
  return shell_open(address, std::nullopt);
}

}  // namespace d2idu
