#pragma once
// A generated history for the benchmarks that search it, and the store that
// holds it. The texts come from a fixed seed: prose, code, links and some
// CJK, words drawn with a skewed frequency from a list of made-up ones. A
// store is built once (through ClipStore::ingest, then with its typo
// vocabulary built from the whole history, as after the store settled) into
// a cache folder, ROZIV_BENCH_CACHE or "history-cache" beside the program,
// and reused while its stamp matches the generator's. Two programs must not
// open one cached store at the same time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "v2uvad/maint.h"
#include "v2uvad/normalize.h"
#include "v2uvad/store.h"
#include "v2uvad/vocab_store.h"

namespace bench {

inline constexpr uint64_t kHistorySeed = 20261216;
// Bumped whenever the texts or the way the store is built change.
inline constexpr int kHistoryStampVersion = 4;
inline constexpr const char* kRareWord = "quintessentialization";
// The store's index cap, raised above every size so that each holds its whole text.
inline constexpr uint64_t kHistoryIndexCap = uint64_t{4} << 30;

struct Corpus {
  uint32_t clips = 0;
  std::vector<std::string> words;       // by falling frequency
  std::vector<std::string> texts;       // as copied, oldest first
  std::vector<std::string> normalized;  // the index texts
  std::vector<bool> link;
  uint64_t bytes = 0;
};

[[noreturn]] inline void history_failed(const std::string& what) {
  std::fprintf(stderr, "bench history: %s\n", what.c_str());
  std::exit(1);
}

inline std::string made_up_word(std::mt19937_64& rng) {
  static const char* syll[] = {"ka", "lo", "ri", "men", "tar", "vel", "so", "qua", "din", "por",
                               "el", "un", "bra", "sti", "ne", "mo", "gra", "fi", "the", "an"};
  std::string w;
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) w += syll[rng() % 20];
  return w;
}

// The word list comes first off the seed, so it is the same whatever the size.
inline std::vector<std::string> history_words(std::mt19937_64& rng) {
  std::vector<std::string> words = {"the",  "and",  "of",    "to",     "in",    "is",    "that",
                                    "for",  "with", "river", "stone",  "window", "market"};
  while (words.size() < 8000) words.push_back(made_up_word(rng));
  return words;
}

inline std::vector<std::string> history_words() {
  std::mt19937_64 rng(kHistorySeed);
  return history_words(rng);
}

// The first n clips of one endless history: a smaller size is the older
// part of a larger one. The rare word sits in four clips at fixed fractions
// of the size, so every size has it.
inline Corpus generate_history(uint32_t n) {
  Corpus c;
  c.clips = n;
  std::mt19937_64 rng(kHistorySeed);
  c.words = history_words(rng);
  auto word = [&] {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return c.words[static_cast<size_t>(static_cast<double>(c.words.size()) * u * u * u)];
  };
  auto rare_at = [n](uint32_t i) {
    for (uint64_t f : {1234, 40'000, 77'777, 99'000}) {
      if (i == f * n / 100'000) return true;
    }
    return false;
  };
  c.texts.reserve(n);
  c.normalized.reserve(n);
  c.link.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    bool link = false;
    std::string t;
    const uint64_t roll = rng() % 100;
    if (roll < 60) {  // prose
      const size_t target = 200 + rng() % 7600;
      while (t.size() < target) {
        std::string w = word();
        if (t.empty() || t.back() == '.') w[0] = static_cast<char>(w[0] - 32);
        t += w;
        t += rng() % 12 == 0 ? ". " : " ";
      }
    } else if (roll < 80) {  // code
      const size_t target = 200 + rng() % 5600;
      while (t.size() < target) {
        std::string a = word(), b = word();
        t += fmt::format("    let {}_{} = {}.get({}) + {};\n", a, b, word(), rng() % 1000, b);
      }
    } else if (roll < 95) {  // link
      link = true;
      t = fmt::format("https://{}.example.test/{}/{}?id={}", word(), word(), word(), i);
    } else {  // CJK
      const size_t target = 300 + rng() % 5700;
      while (t.size() < target) {
        char32_t ch = 0x4E00 + static_cast<char32_t>(rng() % 0x0800);
        t += static_cast<char>(0xE0 | (ch >> 12));
        t += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (ch & 0x3F));
        if (rng() % 20 == 0) t += "。";
      }
    }
    // Every clip's content is its own; a link stays one token, so it keeps its kind.
    if (!link) {
      if (rare_at(i)) t += fmt::format(" {} ", kRareWord);
      t += fmt::format(" #{}", i);
    }
    c.bytes += t.size();
    c.normalized.push_back(v2uvad::normalize(t));
    c.texts.push_back(std::move(t));
    c.link.push_back(link);
  }
  return c;
}

inline v2uvad::StoreOptions history_store_options() {
  v2uvad::StoreOptions o;
  o.index_cap_bytes = kHistoryIndexCap;
  return o;
}

inline std::filesystem::path history_cache_root(const char* argv0) {
  const char* env = std::getenv("ROZIV_BENCH_CACHE");
  return env ? std::filesystem::path(env) : std::filesystem::absolute(argv0).parent_path() / "history-cache";
}

// Clip i + 1 holds text i, copied a minute after the one before.
inline void ingest_history(const std::filesystem::path& dir, const Corpus& c) {
  auto store = v2uvad::ClipStore::open(dir, history_store_options());
  if (!store) history_failed("open: " + store.error().text());
  const int64_t base_ms = 1'760'000'000'000 - int64_t{c.clips} * 60'000;
  for (uint32_t i = 0; i < c.clips; ++i) {
    v2uvad::CapturedClip clip;
    clip.text = c.texts[i];
    clip.captured_at = base_ms + int64_t{i} * 60'000;
    auto done = (*store)->ingest(std::move(clip));
    if (!done) history_failed("ingest: " + done.error().text());
    if (!*done || (*done)->id != int64_t{i} + 1) history_failed(fmt::format("clip {} did not get id {}", i, i + 1));
  }
  // The rebuild the ingests started, then one over every word, so the delta is empty.
  v2uvad::join_maintenance(*(*store)->inner());
  if (auto built = v2uvad::build_typo_vocabulary((*store)->inner()); !built) {
    history_failed("vocabulary: " + built.error().text());
  }
}

// The folder of the store of the first `clips` clips under `cache_root`,
// built when the cache has none of this generator's. `corpus`, when the
// caller has generated it already (REQUIRES: texts present), saves a second
// generation.
inline std::filesystem::path history_store(const std::filesystem::path& cache_root, uint32_t clips,
                                           const Corpus* corpus = nullptr) {
  const std::filesystem::path folder = cache_root / fmt::format("{}", clips);
  const std::filesystem::path store = folder / "store";
  const std::string stamp_text =
      fmt::format("history v{} seed {} clips {}", kHistoryStampVersion, kHistorySeed, clips);
  std::string stamp;
  if (std::ifstream in(folder / "store.stamp"); in) std::getline(in, stamp);
  if (stamp == stamp_text) return store;

  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto started = std::chrono::steady_clock::now();
  if (corpus) {
    ingest_history(store, *corpus);
  } else {
    ingest_history(store, generate_history(clips));
  }
  std::fprintf(stderr, "history of %u clips built in %.1f s\n", clips,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::ofstream(folder / "store.stamp") << stamp_text << "\n";
  return store;
}

}  // namespace bench
