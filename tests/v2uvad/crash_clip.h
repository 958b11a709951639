#pragma once
// The text of clip number n in the crash-consistency test, shared by the
// test and its child process. The token "k<n>q" is unique to the clip, so a
// search for it finds that clip alone.

#include <string>

#include <fmt/format.h>

namespace v2uvad::testing {

inline std::string crash_clip_text(long n) {
  return fmt::format("Crash clip k{:06}q with some words: lorem ipsum dolor sit amet {}", n, n * 7919 % 1000);
}

inline std::string crash_clip_token(long n) { return fmt::format("k{:06}q", n); }

}  // namespace v2uvad::testing
