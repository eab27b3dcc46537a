#pragma once
// What the two on-device engines (whisper.cpp and the formatter's llama.cpp) share in one
// process: one ggml, one OpenMP runtime and one log. Their settings are process-wide, so they
// are decided here once (the OpenMP wait policy, which must be set before the libraries load,
// in openmp_policy.h; the threads of each job in engine_cpus.h).

#include <string>
#include <string_view>

namespace engine_runtime {

// Routes ggml's, whisper.cpp's and llama.cpp's log messages through one hook, once per process.
// The hook keeps, per thread, the first error line since `clear_error` and drops the rest (the
// libraries report why a call failed only there).
void install_log_hook();

// Forgets the calling thread's kept error line (call before a library call whose failure
// should be described).
void clear_error();

// The calling thread's first error line since `clear_error`, or `fallback` when there was none;
// the kept line is forgotten.
std::string take_error(std::string_view fallback);

}  // namespace engine_runtime
