// The child process of the crash-consistency test: opens the store in the
// folder it is given and ingests clips numbered from `first` upwards until
// it is killed. After each ingest returns it writes the clip's number and
// its outcome ("<n> i <id>" or "<n> m <id>") as one line to standard output,
// unbuffered, so that the parent knows which ingests returned before the kill.
// Every fifth copy repeats the text of the clip three before it, so merges
// (restamps in the index) are killed too.
//
// Usage: crash_child <data folder> <first number>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "v2uvad/child_output.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/crash_clip.h"
#include "v2uvad/store/store.h"

using v2uvad::testing::say;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  v2uvad::testing::plain_line_ends();
  const long first = std::strtol(argv[2], nullptr, 10);
  auto store = v2uvad::ClipStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text().c_str());
    return 1;
  }
  say("ready\n");
  for (long n = first;; ++n) {
    const bool repeat = n % 5 == 0 && n - 3 >= first;
    const long source = repeat ? n - 3 : n;
    v2uvad::CapturedClip clip;
    clip.text = v2uvad::testing::crash_clip_text(source);
    auto outcome = (*store)->ingest(std::move(clip));
    if (!outcome) {
      std::fprintf(stderr, "ingest: %s\n", outcome.error().text().c_str());
      return 1;
    }
    if (!*outcome) continue;
    const bool merged = (*outcome)->kind == v2uvad::IngestOutcome::Kind::Merged;
    say(fmt::format("{} {} {}\n", source, merged ? 'm' : 'i', (*outcome)->id));
  }
}
