#pragma once
// The demo seeder: fills an empty history with a realistic mix of clips
// (texts in several languages, code, links, colours, file lists and generated
// pictures) from eight well-known applications with their icons, three
// pinboards and two clip titles, so that the history window can be shown and
// photographed with content. Only the window's snapshot mode asks for it; the
// command line never does.
//
// Promises:
//  (1) A store that holds clips is never changed, and neither is one whose
//      clips cannot be counted: a failed count seeds nothing.
//  (2) The content is a pure function of the clip count and the current time:
//      index 0 is the newest clip, each older index seven minutes (plus up to
//      twelve seconds) before the one after it.
//  (3) Nothing is reported to the caller: ingest failures are logged (warn,
//      per clip), the other failures dropped.
//
// Runs synchronously on the calling thread (the UI thread, before the search
// thread starts). Log target `roziv::demo`; its lines start with "seed-demo".

#include <cstdint>
#include <string_view>
#include <vector>

#include "v2uvad/clip/captured.h"
#include "v2uvad/clip/classify.h"
#include "v2uvad/common/kind.h"
#include "v2uvad/image/image.h"

namespace v2uvad {
class ClipStore;
}

namespace roziv {

// Seeds `count` demo clips, the icons, pinboards and titles into an empty
// store; see the module comment.
void seed_demo(v2uvad::ClipStore& store, uint64_t count);

// The ids of the first page of a search for `query` among `kinds` (empty: all
// kinds), at most `limit`, in rank order; empty when the search fails.
std::vector<int64_t> demo_search_ids(const v2uvad::ClipStore& store, std::vector<v2uvad::ClipKind> kinds,
                                     std::string_view query, uint64_t limit);

// ---- the content, for the seeder and its tests ------------------------------------------------

// What index `index` of a seeding of `count` clips stores, captured at `now_ms`
// less its age: a picture (one in eight, at most forty), else a file list
// (one in eleven), else a text; each from one of the eight applications.
// REQUIRES: index < count.
v2uvad::CapturedClip demo_clip(uint64_t index, uint64_t count, int64_t now_ms);

// A picture for clip `index`: a diagonal gradient with a light panel and a
// few simple shapes, its colours derived from the index.
v2uvad::RgbaImage demo_picture(uint64_t index, uint32_t width, uint32_t height);

// A 64 × 64 rounded square in `color` with transparent corners: the icon of
// an application whose executable gives none.
v2uvad::RgbaImage placeholder_icon(v2uvad::Color color);

}  // namespace roziv
