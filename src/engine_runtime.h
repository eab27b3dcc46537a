#pragma once
// What the two on-device engines (whisper.cpp and the formatter's llama.cpp) share in one
// process: one ggml, one OpenMP runtime and one log. Their settings are process-wide, so they
// are decided here once.

#include <string>
#include <string_view>

namespace engine_runtime {

// Sets the OpenMP wait policy the program runs both engines under. OpenMP reads it once, when
// its library starts, which for a program linked against the engines is before main(); so
// when the environment does not hold it yet, this sets it and restarts the program image
// in place (same arguments, same process id). A policy the user set in the environment is
// kept. Call it first thing in main(), before any thread is started.
void configure_process();

// The threads each engine computes with: the cores, at most 8.
int threads();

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
