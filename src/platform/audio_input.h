#pragma once
// Microphone input as the audio library offers it: the default host's devices
// by name, the default input device and its default configuration, and input
// streams that hand each block of samples to a callback on the library's own
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "F32", ... as the audio library names them.
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples in the stream's own format. Only the
// formats a stream can be built for appear here.
using SampleBlock = std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

// Both run on the audio library's callback thread and must not block.
using DataCallback = std::function<void(const SampleBlock&)>;
// `ended`: the stream stopped for good (its device went, or the library's
// server) and delivers nothing more; otherwise only some samples were lost.
using ErrorCallback = std::function<void(const std::string& error, bool ended)>;

class InputDevice {
 public:
  InputDevice() = default;
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;
  virtual ~InputDevice() = default;

  // The device's name; fails when the library cannot read it.
  virtual Result<std::string> name() = 0;
  // True when the device offers at least one input configuration.
  virtual bool supports_input() = 0;
  // Sample rate, channel count and sample format the device prefers for input.
  virtual Result<StreamConfig> default_input_config() = 0;
};

// An open input stream. Destroying it closes the stream and releases the
// device; no callback runs after the destructor returns.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  virtual ~InputStream() = default;

  virtual Status play() = 0;
  // After a successful pause no data callback runs until the next play.
  virtual Status pause() = 0;
};

// The platform's default audio host. Calls come from one thread at a time.
class AudioInput {
 public:
  AudioInput() = default;
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;
  virtual ~AudioInput() = default;

  // Every device of the host, in its enumeration order; fails with the library's text.
  virtual Result<std::vector<std::unique_ptr<InputDevice>>> devices() = 0;
  // The host's default input device, or null when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // True when a stored device name means the default input device here: a
  // name under which an earlier version offered it.
  virtual bool names_default_input(const std::string& name) {
    (void)name;
    return false;
  }
  // Opens (but does not start) a stream on `device` with exactly `config` and
  // the library's default buffer size. Fails with the library's text, and for
  // a format that SampleBlock cannot carry.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, const StreamConfig& config,
                                                                  DataCallback on_data, ErrorCallback on_error) = 0;
};

}  // namespace platform
