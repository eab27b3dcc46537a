// Microphone input through PortAudio on its default host (ALSA, which hands
// "default" to PulseAudio or PipeWire where one runs). PortAudio 19.6 reads
// the device list once per initialization and has no notice of devices that
// come or go, so the list is read afresh (PortAudio initialized again) when
// it is asked for while no stream is open and something it lists may have
// changed: a sound card's device nodes came or went under /dev/snd, or a
// sound server's socket appeared or vanished in the runtime folder. Reading
// it costs a few milliseconds of CPU, which a status-bar program asking
// every few seconds cannot spend while it idles.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/backends.h"

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// ALSA's configuration probing reports every absent card on standard error.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// PortAudio's JACK host prints its failure to reach a JACK server on
// standard error however it is configured: standard error points at
// /dev/null while PortAudio starts.
template <typename F>
auto with_stderr_silenced(F&& fn) {
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  auto out = fn();
  if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return out;
}

// Tells whether the devices PortAudio would list may have changed since the
// last ask. Without inotify, an ask a second or more after the last re-read
// counts as one.
class DeviceChanges {
 public:
  DeviceChanges() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* pulse = std::getenv("PULSE_RUNTIME_PATH");
    if (runtime != nullptr && runtime[0] != '\0') folders_.push_back(runtime);
    if (pulse != nullptr && pulse[0] != '\0') {
      folders_.push_back(pulse);
    } else if (runtime != nullptr && runtime[0] != '\0') {
      folders_.push_back(std::string(runtime) + "/pulse");
    }
    watch();
  }
  ~DeviceChanges() {
    if (fd_ >= 0) close(fd_);
  }
  DeviceChanges(const DeviceChanges&) = delete;
  DeviceChanges& operator=(const DeviceChanges&) = delete;

  bool changed() {
    if (fd_ < 0) {
      const auto now = Clock::now();
      if (now - guessed_ < std::chrono::seconds(1)) return false;
      guessed_ = now;
      return true;
    }
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (read(fd_, buffer, sizeof buffer) > 0) any = true;
    // A folder that was missing may be there now, and one that went is
    // watched again when it comes back.
    if (any) watch();
    return any;
  }

 private:
  void watch() {
    if (fd_ < 0) return;
    constexpr uint32_t kComeAndGo = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    // With no card yet there is no /dev/snd: /dev says when it appears.
    if (inotify_add_watch(fd_, "/dev/snd", kComeAndGo | IN_ATTRIB) < 0) inotify_add_watch(fd_, "/dev", kComeAndGo);
    for (const auto& folder : folders_) inotify_add_watch(fd_, folder.c_str(), kComeAndGo);
  }

  int fd_;
  std::vector<std::string> folders_;
  Clock::time_point guessed_{};
};

std::string pa_error(PaError error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') return info->errorText;
  }
  return Pa_GetErrorText(error);
}

class PortAudioInput;

class PaDevice final : public InputDevice {
 public:
  PaDevice(PortAudioInput& host, PaDeviceIndex index, uint64_t generation, std::string name, int max_inputs,
           double rate)
      : host_(host), index_(index), generation_(generation), name_(std::move(name)), max_inputs_(max_inputs),
        rate_(rate) {}

  Result<std::string> name() override { return name_; }
  bool supports_input() override { return max_inputs_ > 0; }
  Result<StreamConfig> default_input_config() override {
    if (max_inputs_ <= 0) return fail("the device has no input channels");
    // Plugin devices ("default", "pulse") report 32 or 128 channels that they
    // only mix up to; a microphone has one or two.
    return StreamConfig{static_cast<uint32_t>(rate_), static_cast<uint16_t>(std::min(max_inputs_, 2)),
                        SampleFormat::F32};
  }

  PortAudioInput& host_;
  PaDeviceIndex index_;
  uint64_t generation_;
  std::string name_;
  int max_inputs_;
  double rate_;
};

class PaStreamHandle final : public InputStream {
 public:
  PaStreamHandle(std::mutex& host_mutex, int& open_streams, DataCallback on_data,
                 ErrorCallback on_error, uint16_t channels)
      : host_mutex_(host_mutex), open_streams_(open_streams), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)), channels_(channels) {}

  ~PaStreamHandle() override {
    if (stream_ != nullptr) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
    std::lock_guard lock(host_mutex_);
    --open_streams_;
  }

  Status play() override {
    if (const PaError error = Pa_StartStream(stream_); error != paNoError) return fail(pa_error(error));
    return {};
  }
  Status pause() override {
    if (Pa_IsStreamStopped(stream_) == 1) return {};
    // Stop (not abort) returns once the last block has been delivered. Before
    // the first block ALSA's PulseAudio plugin keeps a stop waiting for about
    // two seconds; there is nothing to lose then, so the stream is aborted.
    const PaError error = delivered_.load() ? Pa_StopStream(stream_) : Pa_AbortStream(stream_);
    if (error != paNoError) return fail(pa_error(error));
    return {};
  }

  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* self_ptr) {
    auto* self = static_cast<PaStreamHandle*>(self_ptr);
    if ((flags & paInputOverflow) != 0) self->on_error_("input overflow: samples were lost");
    if (input != nullptr) {
      self->delivered_.store(true);
      self->on_data_(SampleBlock{std::span<const float>(static_cast<const float*>(input), frames * self->channels_)});
    }
    return paContinue;
  }

  PaStream* stream_ = nullptr;

 private:
  std::mutex& host_mutex_;
  int& open_streams_;
  std::atomic<bool> delivered_{false};
  DataCallback on_data_;
  ErrorCallback on_error_;
  uint16_t channels_;
};

class PortAudioInput final : public AudioInput {
 public:
  PortAudioInput() { snd_lib_error_set_handler(quiet_alsa); }
  ~PortAudioInput() override {
    std::lock_guard lock(mutex_);
    if (initialized_) Pa_Terminate();
  }

  Result<std::vector<std::unique_ptr<InputDevice>>> devices() override {
    std::lock_guard lock(mutex_);
    if (auto ready = refresh(); !ready) return fail(ready.error());
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    if (host == nullptr) return fail("no default audio host");
    std::vector<std::unique_ptr<InputDevice>> out;
    for (int i = 0; i < host->deviceCount; ++i) {
      if (auto device = make_device(Pa_HostApiDeviceIndexToDeviceIndex(Pa_GetDefaultHostApi(), i))) {
        out.push_back(std::move(device));
      }
    }
    return out;
  }

  std::unique_ptr<InputDevice> default_input_device() override {
    std::lock_guard lock(mutex_);
    if (!refresh()) return nullptr;
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    if (host == nullptr || host->defaultInputDevice == paNoDevice) return nullptr;
    return make_device(host->defaultInputDevice);
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override {
    auto* own = dynamic_cast<PaDevice*>(&device);
    if (own == nullptr || &own->host_ != this) return fail("not a device of this audio host");
    if (config.format != SampleFormat::F32) {
      return fail(std::string("unsupported sample format: ") + std::string(sample_format_name(config.format)));
    }
    std::unique_lock lock(mutex_);
    if (!initialized_) return fail("the audio host is not running");
    PaDeviceIndex index = own->index_;
    // The list was read again since: find the device by its name.
    if (own->generation_ != generation_) index = find(own->name_);
    if (index == paNoDevice) return fail("the device is no longer present");

    ++open_streams_;
    auto stream = std::make_unique<PaStreamHandle>(mutex_, open_streams_, std::move(on_data), std::move(on_error),
                                                   config.channels);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    // The device's "high" latency (tens of milliseconds): with the low one,
    // ALSA's PulseAudio plugin delivers in starts and stops and a stop waits
    // for most of a second.
    PaStreamParameters input{index, config.channels, paFloat32, info->defaultHighInputLatency, nullptr};
    const PaError error = Pa_OpenStream(&stream->stream_, &input, nullptr, config.sample_rate,
                                        paFramesPerBufferUnspecified, paNoFlag, PaStreamHandle::callback, stream.get());
    lock.unlock();
    if (error != paNoError) {
      stream->stream_ = nullptr;
      return fail(pa_error(error));  // the handle's destructor gives the stream count back
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  friend class PaDevice;

  // REQUIRES: mutex_ held.
  Status refresh() {
    const auto now = Clock::now();
    if (initialized_ && (open_streams_ > 0 || !changes_.changed())) return {};
    // A host that would not start is tried again at most once a second.
    if (!initialized_ && tried_ && now - refreshed_ < std::chrono::seconds(1)) return fail(last_error_);
    tried_ = true;
    refreshed_ = now;
    const PaError error = with_stderr_silenced([&] {
      if (initialized_) Pa_Terminate();
      return Pa_Initialize();
    });
    initialized_ = error == paNoError;
    if (!initialized_) return fail(last_error_ = pa_error(error));
    ++generation_;
    return {};
  }

  std::unique_ptr<InputDevice> make_device(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr || info->name == nullptr) return nullptr;
    return std::make_unique<PaDevice>(*this, index, generation_, info->name, info->maxInputChannels,
                                      info->defaultSampleRate);
  }

  PaDeviceIndex find(const std::string& name) {
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    if (host == nullptr) return paNoDevice;
    for (int i = 0; i < host->deviceCount; ++i) {
      const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(Pa_GetDefaultHostApi(), i);
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (info != nullptr && info->name != nullptr && name == info->name && info->maxInputChannels > 0) return index;
    }
    return paNoDevice;
  }

  std::mutex mutex_;
  bool initialized_ = false;
  int open_streams_ = 0;
  uint64_t generation_ = 0;
  bool tried_ = false;
  std::string last_error_;
  Clock::time_point refreshed_{};
  DeviceChanges changes_;
};

}  // namespace

std::unique_ptr<AudioInput> make_portaudio_input() { return std::make_unique<PortAudioInput>(); }

}  // namespace platform::linux_backend
