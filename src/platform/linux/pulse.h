#pragma once
// The sound server's client library (PulseAudio's, which PipeWire's
// PulseAudio interface serves as well), wrapped once: a threaded main loop
// whose callbacks run on the loop's own thread with the loop's lock held,
// and owning handles for contexts and streams. Every call on a context or a
// stream outside a callback holds the loop's lock (Loop::Lock).
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace platform::linux_backend::pulse {

class Loop {
 public:
  Loop();  // the loop thread runs from here on
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // False when the loop's thread could not be started; nothing connects then.
  bool running() const;
  pa_mainloop_api* api() const;
  // Whether the calling thread is the loop's (where callbacks run).
  bool in_loop_thread() const;

  class Lock {
   public:
    explicit Lock(const Loop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  pa_threaded_mainloop* loop_;
};

// Destroying either detaches its callbacks and disconnects it first, so
// that none of them runs afterwards; hold the loop's lock to destroy one.
struct ContextRelease {
  void operator()(pa_context* context) const;
};
struct StreamRelease {
  void operator()(pa_stream* stream) const;
};
using Context = std::unique_ptr<pa_context, ContextRelease>;
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

// A context that will not start a sound server of its own.
Context new_context(const Loop& loop, const char* client_name);

// Lets an operation run on without keeping its handle; its callback still comes.
void forget(pa_operation* operation);

// The library's text for an error code (pa_context_errno).
std::string error_text(int error);

}  // namespace platform::linux_backend::pulse
