// Helper of bench/history_read_recent.sh, which times it against Python's json
// module on the same file.
//   history_read_recent_bench write DIR COUNT   appends COUNT varied entries
//   history_read_recent_bench time DIR ROUNDS   prints the best time of one full read, in seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "history.h"
#include "history_read.h"

namespace {

const char* const kWords[] = {"the",  "quarterly", "report", "naïve", "café",   "meeting", "tomorrow", "at",
                              "ten",  "o'clock",   "please", "send",  "Jürgen", "the",     "draft",    "and",
                              "ping", "me",        "when",   "it's",  "done",   "—",       "thanks",   "東京"};

// Entries are fixed by i alone, so each write gives the same file. Timestamps step 37 s apart. The
// word count 8 + (i * 7) % 40 ranges over 8 to 47 (i = 1 gives 15), and every 11th join is ",\n",
// so texts hold commas and newlines.
history::HistoryEntry make_entry(int i) {
  history::HistoryEntry e;
  e.ts_ms = 1700000000000 + int64_t{i} * 37000;
  int words = 8 + (i * 7) % 40;
  for (int w = 0; w < words; ++w) {
    if (w > 0) e.text += (w % 11 == 0) ? ",\n" : " ";
    e.text += kWords[(i + w * 5) % std::size(kWords)];
  }
  // Gives durations from 1200 to 10199 ms.
  e.duration_ms = 1200 + static_cast<uint64_t>(i % 9000);
  // Every third entry is local with zero cost; the others cost 0.0001 * (i % 97), at most 0.0096.
  e.provider = i % 3 == 0 ? "local" : "openai";
  e.model = i % 3 == 0 ? "large-v3-turbo-q5_0" : "gpt-transcribe";
  e.cost_usd = i % 3 == 0 ? 0.0 : 0.0001 * (i % 97);
  if (i % 5 != 0) e.app = "Text Editor";
  // Entries with i divisible by 17, i = 0 among them, fail: their text is cleared and an error
  // set. Only successful entries with i divisible by 4 get a raw text.
  e.ok = i % 17 != 0;
  if (!e.ok) {
    e.text.clear();
    e.error = "request timed out";
  }
  if (i % 4 == 0 && e.ok) e.raw_text = e.text + " um";
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s write|time DIR N\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path dir = argv[2];
  // N is the count to append in write mode and the rounds in time mode; text that strtol cannot
  // read gives 0, and then nothing is done.
  long n = std::strtol(argv[3], nullptr, 10);
  if (mode == "write") {
    for (int i = 0; i < n; ++i) {
      if (auto appended = history::append(dir, make_entry(i)); !appended) {
        std::fprintf(stderr, "append failed: %s\n", appended.error().c_str());
        return 1;
      }
    }
    return 0;
  }
  // With no rounds, best stays infinite and prints as "inf".
  double best = std::numeric_limits<double>::infinity();
  size_t count = 0;
  for (long round = 0; round < n; ++round) {
    auto start = std::chrono::steady_clock::now();
    // The largest size_t as the limit asks for every entry in the history.
    count = history::read_recent(dir, std::numeric_limits<size_t>::max()).size();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  // The count goes to stderr so that stdout holds only the time for the script.
  std::fprintf(stderr, "read %zu entries\n", count);
  std::printf("%.6f\n", best);
  return 0;
}
