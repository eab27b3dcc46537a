/*
 * Wraps the sound server's threaded main loop and the release of its contexts and streams. A Loop
 * starts its thread when it is built and stays null if that fails, so its Lock takes nothing and
 * new_context returns an empty handle. The release functors clear callbacks before disconnecting
 * and unreferencing, so none fires during teardown.
 */
#include "platform/linux/pulse.h"

namespace platform::linux_backend::pulse {

Loop::Loop() : loop_(pa_threaded_mainloop_new()) {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_set_name(loop_, "sound-server");
  // A failed start frees the loop and nulls it here, so running() reports false instead of keeping
  // a loop with no thread.
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

Loop::~Loop() {
  if (loop_ == nullptr) return;
  // The thread is stopped before the loop is freed.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool Loop::running() const { return loop_ != nullptr; }

pa_mainloop_api* Loop::api() const { return loop_ != nullptr ? pa_threaded_mainloop_get_api(loop_) : nullptr; }

bool Loop::in_loop_thread() const { return loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_) != 0; }

Loop::Lock::Lock(const Loop& loop) : loop_(loop.loop_) {
  if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
}

Loop::Lock::~Lock() {
  if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
}

void ContextRelease::operator()(pa_context* context) const {
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

void StreamRelease::operator()(pa_stream* stream) const {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  // Only a stream that is still creating or ready gets disconnected; one in any other state is
  // just unreferenced.
  if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

Context new_context(const Loop& loop, const char* client_name) {
  if (!loop.running()) return nullptr;
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, client_name);
  pa_context* context = pa_context_new_with_proplist(loop.api(), client_name, properties);
  pa_proplist_free(properties);
  return Context(context);
}

void forget(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

std::string error_text(int error) {
  const char* text = pa_strerror(error);
  // With no library text, error 99 reads "unknown error 99".
  return text != nullptr ? text : "unknown error " + std::to_string(error);
}

}  // namespace platform::linux_backend::pulse
