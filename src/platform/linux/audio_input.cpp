// Microphone input from the sound server (PulseAudio, or PipeWire through its
// PulseAudio interface): the microphones are its sources, under the names the
// desktop's sound settings show (their descriptions). The monitor of an
// output is a source too, but it hears what the computer plays, not the user:
// it is no microphone, neither listed nor taken for the default (PipeWire
// makes the monitor of its "Dummy Output" the default source of a machine
// without a microphone). The server's change notices keep a copy of the list
// up to date, so that asking for the default source (the permission watcher
// does every two seconds) costs no round trip; the whole list, which a
// recording from a chosen source looks it up in, is read afresh, as the
// notice of a source that just went may still be on its way. A server that
// is not there, or went away, is looked for again when asked, at most once a
// second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/linux/pulse.h"

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// How long a caller waits for the server to answer, and how soon a server
// that could not be reached is tried again.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr auto kRetryAfter = std::chrono::seconds(1);
// Blocks of about this length: the level meter moves with them. With the
// library's default the server held a recording back for seconds.
constexpr pa_usec_t kBlockLength = 20 * PA_USEC_PER_MSEC;

struct Source {
  std::string name;         // the server's own: "alsa_input.usb-…", "vsink.monitor"
  std::string description;  // what the desktop shows: "USB Headset Mono", "Monitor of Null Output"
  bool monitor = false;
  uint32_t rate = 0;
  uint8_t channels = 0;
};

// Wakes callers that wait for the loop thread. Its mutex is taken last, and
// the waits read only atomics, so that the loop's lock is never needed under it.
class Wake {
 public:
  void notify() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }
  template <typename Pred>
  bool wait(Pred&& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, std::forward<Pred>(done));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// What a failed recording says on the "audio stream error" line.
std::string stream_failure(pa_stream* stream) {
  const int error = pa_context_errno(pa_stream_get_context(stream));
  if (error == PA_ERR_KILLED) return "the input device was removed";
  if (error == PA_ERR_CONNECTIONTERMINATED) return "the sound server went away";
  return pulse::error_text(error);
}

class PulseInput;

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(const PulseInput& host, Source source) : host_(host), source_(std::move(source)) {}

  Result<std::string> name() override { return source_.description; }
  bool supports_input() override { return true; }
  Result<StreamConfig> default_input_config() override {
    if (source_.rate == 0 || source_.channels == 0) return fail("the source reports no sample format");
    // The server mixes a surround source down; speech needs no more than two.
    return StreamConfig{source_.rate, static_cast<uint16_t>(std::min<uint8_t>(source_.channels, 2)),
                        SampleFormat::F32};
  }

  const PulseInput& host_;
  const Source source_;
};

class PulseStream final : public InputStream {
 public:
  PulseStream(const pulse::Loop& loop, Wake& wake, DataCallback on_data, ErrorCallback on_error)
      : loop_(loop), wake_(wake), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    pulse::Loop::Lock lock(loop_);
    stream_.reset();
  }

  // REQUIRES: the loop's lock. Records corked (play starts it) from the
  // source itself: should it go, the server ends the recording rather than
  // moving it to another source.
  Status connect(pa_context* context, const std::string& source, const pa_sample_spec& spec) {
    stream_.reset(pa_stream_new(context, "Dictation", &spec, nullptr));
    if (!stream_) return fail(pulse::error_text(pa_context_errno(context)));
    pa_stream_set_state_callback(stream_.get(), on_state, this);
    pa_stream_set_read_callback(stream_.get(), on_read, this);
    pa_stream_set_overflow_callback(stream_.get(), on_overflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kBlockLength, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_.get(), source.c_str(), &attr, flags) < 0) {
      return fail(pulse::error_text(pa_context_errno(context)));
    }
    return {};
  }

  // Waits until the server has set the recording up; the error text if it would not.
  Status established() {
    wake_.wait([&] { return state_.load() != PA_STREAM_CREATING; }, kAnswerLimit);
    pulse::Loop::Lock lock(loop_);
    if (state_.load() == PA_STREAM_READY) {
      reporting_ = true;
      return {};
    }
    if (state_.load() == PA_STREAM_CREATING) return fail("the sound server did not answer");
    return fail(stream_failure(stream_.get()));
  }

  Status play() override {
    pulse::Loop::Lock lock(loop_);
    if (state_.load() != PA_STREAM_READY) return fail(stream_failure(stream_.get()));
    paused_ = false;
    first_block_traced_ = !trace_first_block_;
    pulse::forget(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    return {};
  }

  Status pause() override {
    pulse::Loop::Lock lock(loop_);
    if (paused_) return {};
    // What has arrived is handed on; callbacks run under the loop's lock, so
    // none runs now, and none delivers once paused.
    if (state_.load() == PA_STREAM_READY) {
      deliver();
      pulse::forget(pa_stream_cork(stream_.get(), 1, nullptr, nullptr));
    }
    paused_ = true;
    return {};
  }

 private:
  // REQUIRES: the loop's lock (these are the loop thread's callbacks).
  static void on_state(pa_stream* stream, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    self->state_.store(state);
    // A recording that ends on its own: the source went, or the server.
    if (state == PA_STREAM_FAILED && self->reporting_) self->on_error_(stream_failure(stream), true);
    self->wake_.notify();
  }
  static void on_read(pa_stream*, size_t, void* self_ptr) { static_cast<PulseStream*>(self_ptr)->deliver(); }
  static void on_overflow(pa_stream*, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    if (self->reporting_ && !self->paused_) self->on_error_("input overflow: samples were lost", false);
  }

  void deliver() {
    pa_stream* stream = stream_.get();
    for (;;) {
      const size_t readable = pa_stream_readable_size(stream);
      if (readable == 0 || readable == static_cast<size_t>(-1)) return;
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // No data with a length is a hole in the recording: nothing to hand on.
      if (data != nullptr && !paused_) {
        if (!first_block_traced_) trace_first_block(*static_cast<const float*>(data));
        on_data_(SampleBlock{std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float))});
      }
      pa_stream_drop(stream);
    }
  }

  // With OSTREL_VOICE_TRACE_CAPTURE set, the first block of each recording is reported on
  // standard output, for the HUD benchmark: its arrival (wall-clock microseconds) and its first
  // sample as a 16-bit value, which the benchmark's source makes the time it was fed.
  void trace_first_block(float first) {
    first_block_traced_ = true;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("capture-first-block %lld %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                std::lround(first * 32768.0f));
    std::fflush(stdout);
  }

  const pulse::Loop& loop_;
  Wake& wake_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pulse::Stream stream_;                                  // guarded by the loop's lock
  std::atomic<pa_stream_state_t> state_{PA_STREAM_CREATING};
  bool reporting_ = false;                                // guarded by the loop's lock
  bool paused_ = true;                                    // guarded by the loop's lock
  const bool trace_first_block_ = std::getenv("OSTREL_VOICE_TRACE_CAPTURE") != nullptr;
  bool first_block_traced_ = true;                        // guarded by the loop's lock
};

class PulseInput final : public AudioInput {
 public:
  PulseInput() = default;
  ~PulseInput() override {
    pulse::Loop::Lock lock(loop_);
    context_.reset();
  }

  Result<std::vector<std::unique_ptr<InputDevice>>> devices() override {
    std::lock_guard calls(calls_);
    if (auto ready = connected(); !ready) return fail(ready.error());
    read_afresh();
    pulse::Loop::Lock lock(loop_);
    std::vector<std::unique_ptr<InputDevice>> out;
    for (const Source& source : sources_) {
      if (!source.monitor) out.push_back(std::make_unique<PulseDevice>(*this, source));
    }
    return out;
  }

  // The server's default source; when that is a monitor, the first
  // microphone in the server's order, as the server itself falls back to a
  // real input when it chooses a default.
  std::unique_ptr<InputDevice> default_input_device() override {
    std::lock_guard calls(calls_);
    if (!connected()) return nullptr;
    pulse::Loop::Lock lock(loop_);
    const auto chosen = std::find_if(sources_.begin(), sources_.end(),
                                     [&](const Source& s) { return !s.monitor && s.name == default_source_; });
    if (chosen != sources_.end()) return std::make_unique<PulseDevice>(*this, *chosen);
    const auto first = std::find_if(sources_.begin(), sources_.end(), [](const Source& s) { return !s.monitor; });
    if (first != sources_.end()) return std::make_unique<PulseDevice>(*this, *first);
    return nullptr;
  }

  // The names under which the audio library of earlier versions offered the
  // sound server's default source; a source described so wins.
  bool names_default_input(const std::string& name) override {
    if (name != "default" && name != "pulse" && name != "pipewire") return false;
    std::lock_guard calls(calls_);
    if (!connected()) return true;
    pulse::Loop::Lock lock(loop_);
    return std::none_of(sources_.begin(), sources_.end(),
                        [&](const Source& s) { return !s.monitor && s.description == name; });
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override {
    auto* own = dynamic_cast<PulseDevice*>(&device);
    if (own == nullptr || &own->host_ != this) return fail("not a device of this audio host");
    if (config.format != SampleFormat::F32) {
      return fail(std::string("unsupported sample format: ") + std::string(sample_format_name(config.format)));
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) {
      return fail("the sound server cannot record " + std::to_string(config.channels) + " channels at " +
                  std::to_string(config.sample_rate) + " Hz");
    }
    std::lock_guard calls(calls_);
    if (auto ready = connected(); !ready) return fail(ready.error());
    auto stream = std::make_unique<PulseStream>(loop_, wake_, std::move(on_data), std::move(on_error));
    {
      pulse::Loop::Lock lock(loop_);
      if (auto connecting = stream->connect(context_.get(), own->source_.name, spec); !connecting) {
        return fail(connecting.error());
      }
    }
    if (auto ready = stream->established(); !ready) {
      // A source that went a moment ago, before its notice came.
      read_afresh();
      pulse::Loop::Lock lock(loop_);
      const bool present = std::any_of(sources_.begin(), sources_.end(),
                                       [&](const Source& s) { return s.name == own->source_.name; });
      return fail(present ? ready.error() : "the input device was removed");
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  enum Connection { kNone, kConnecting, kReady, kFailed };

  // Connects (again) when there is no live connection, and waits for the
  // first list of sources. REQUIRES: calls_ held, the loop's lock not.
  Status connected() {
    if (!loop_.running()) return fail("the sound server's client library did not start");
    const auto usable = [&] { return connection_.load() == kReady && listed_.load(); };
    if (usable()) return {};
    if (connection_.load() != kConnecting) {
      const auto now = Clock::now();
      if (attempted_ && now - attempted_at_ < kRetryAfter) return fail(last_error());
      attempted_ = true;
      attempted_at_ = now;
      pulse::Loop::Lock lock(loop_);
      listed_.store(false);
      refreshing_ = again_ = false;
      context_ = pulse::new_context(loop_, "Ostrel Voice");
      if (!context_) {
        error_ = "the sound server's client library could not start";
        connection_.store(kFailed);
        return fail(error_);
      }
      connection_.store(kConnecting);
      pa_context_set_state_callback(context_.get(), on_context_state, this);
      // Never start a sound server: the desktop runs its own, or there is none.
      if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error_ = pulse::error_text(pa_context_errno(context_.get()));
        connection_.store(kFailed);
        return fail(error_);
      }
    }
    wake_.wait([&] { return usable() || connection_.load() == kFailed; }, kAnswerLimit);
    if (usable()) return {};
    if (connection_.load() == kFailed) return fail(last_error());
    return fail("the sound server did not answer");
  }

  // Reads the list again and waits for it: what the server holds now, even
  // where a change notice is still on its way. REQUIRES: calls_ held, the
  // loop's lock not.
  void read_afresh() {
    uint64_t wanted = 0;
    {
      pulse::Loop::Lock lock(loop_);
      if (connection_.load() != kReady) return;
      // One under way may have been asked before the change: the one after it counts.
      wanted = lists_read_.load() + (refreshing_ ? 2 : 1);
      refresh();
    }
    wake_.wait([&] { return lists_read_.load() >= wanted || connection_.load() == kFailed; }, kAnswerLimit);
  }

  std::string last_error() const {
    pulse::Loop::Lock lock(loop_);
    return error_;
  }

  // The loop thread's callbacks, under the loop's lock.
  static void on_context_state(pa_context* context, void* self_ptr) {
    auto* self = static_cast<PulseInput*>(self_ptr);
    if (context != self->context_.get()) return;
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(context, on_change, self);
        pulse::forget(pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        self->connection_.store(kReady);
        self->refresh();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->error_ = pulse::error_text(pa_context_errno(context));
        self->sources_.clear();
        self->default_source_.clear();
        self->listed_.store(false);
        self->connection_.store(kFailed);
        self->wake_.notify();
        break;
      default:
        break;
    }
  }

  static void on_change(pa_context* context, pa_subscription_event_type_t event, uint32_t, void* self_ptr) {
    auto* self = static_cast<PulseInput*>(self_ptr);
    if (context != self->context_.get()) return;
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER) self->refresh();
  }

  // Reads the default source's name and the whole list of sources again; a
  // change that comes meanwhile reads them once more afterwards. Sources come
  // and go seldom, and a whole list keeps the copy simple and exact.
  void refresh() {
    if (refreshing_) {
      again_ = true;
      return;
    }
    refreshing_ = true;
    again_ = false;
    pending_.clear();
    pending_default_.clear();
    pulse::forget(pa_context_get_server_info(context_.get(), on_server_info, this));
    pulse::forget(pa_context_get_source_info_list(context_.get(), on_source_info, this));
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* self_ptr) {
    auto* self = static_cast<PulseInput*>(self_ptr);
    if (context != self->context_.get() || info == nullptr || info->default_source_name == nullptr) return;
    self->pending_default_ = info->default_source_name;
  }

  static void on_source_info(pa_context* context, const pa_source_info* info, int eol, void* self_ptr) {
    auto* self = static_cast<PulseInput*>(self_ptr);
    if (context != self->context_.get()) return;
    if (eol == 0 && info != nullptr) {
      if (info->name == nullptr) return;
      self->pending_.push_back(Source{
          .name = info->name,
          .description = info->description != nullptr && info->description[0] != '\0' ? info->description : info->name,
          .monitor = info->monitor_of_sink != PA_INVALID_INDEX,
          .rate = info->sample_spec.rate,
          .channels = info->sample_spec.channels,
      });
      return;
    }
    // At the end of the list; a list that failed leaves the last one standing.
    if (eol > 0) {
      self->sources_ = std::move(self->pending_);
      self->default_source_ = std::move(self->pending_default_);
    }
    self->refreshing_ = false;
    self->lists_read_.fetch_add(1);
    self->listed_.store(true);
    self->wake_.notify();
    if (self->again_) self->refresh();
  }

  // The loop goes last: everything below is used on its thread.
  pulse::Loop loop_;
  Wake wake_;
  std::mutex calls_;  // one caller at a time; taken before the loop's lock
  bool attempted_ = false;                                // guarded by calls_
  Clock::time_point attempted_at_{};                      // guarded by calls_
  std::atomic<Connection> connection_{kNone};
  std::atomic<bool> listed_{false};  // the copy below comes from the live connection
  std::atomic<uint64_t> lists_read_{0};
  // Guarded by the loop's lock:
  pulse::Context context_;
  std::string error_;
  std::vector<Source> sources_;
  std::string default_source_;
  std::vector<Source> pending_;
  std::string pending_default_;
  bool refreshing_ = false;
  bool again_ = false;
};

}  // namespace

std::unique_ptr<AudioInput> make_pulse_input() { return std::make_unique<PulseInput>(); }

}  // namespace platform::linux_backend
