/*
 * Captures one dictation and converts it for the speech engines. Recorder::start opens a device
 * and builds a stream whose data callback turns each block into floats. push_samples reports the
 * block's level and appends it to a mutex-guarded SampleBuffer. The recorder and the callback each
 * hold a shared_ptr to that buffer. stop pauses the stream, swaps the samples out and derives the
 * duration. The caller then passes the samples through resample_to_16k_mono and
 * wav_encode_16k_mono.
 */
#include "audio.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "logging.h"

namespace audio {

namespace {

// Root mean square of the block: {0.5, -0.5} gives sqrt(0.5 / 2) = 0.5. Samples outside [-1, 1]
// could push it above 1, hence the clamp.
float block_level(std::span<const float> block) {
  if (block.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : block) sum += x * x;
  return std::min(std::sqrt(sum / static_cast<float>(block.size())), 1.0f);
}

// The callback converts 16-bit formats into this temporary block first.
template <typename T>
void push_converted(SampleBuffer& buffer, std::span<const T> block, const LevelCallback& on_level) {
  if constexpr (std::is_same_v<T, float>) {
    push_samples(buffer, block, on_level);
  } else {
    std::vector<float> converted(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      if constexpr (std::is_same_v<T, int16_t>) {
        // Signed 16-bit: -32768 maps to -1.0 and 32767 to just under 1.0.
        converted[i] = static_cast<float>(block[i]) / 32768.0f;
      } else {
        // Unsigned 16-bit is centred on 32768: 0 maps to -1.0, 32768 to 0.0 and 65535 to just
        // under 1.0.
        converted[i] = (static_cast<float>(block[i]) - 32768.0f) / 32768.0f;
      }
    }
    push_samples(buffer, converted, on_level);
  }
}

Result<std::unique_ptr<platform::InputDevice>> find_device(platform::AudioInput& input,
                                                           const std::optional<std::string>& wanted) {
  // An empty name is no device's: the settings keep it for the default.
  if (!wanted || wanted->empty() || input.names_default_input(*wanted)) {
    auto device = input.default_input_device();
    if (!device) return fail("no default input device");
    return device;
  }
  auto devices = input.devices();
  if (!devices) return fail(fmt::format("failed to enumerate input devices: {}", devices.error()));
  // The first device that supports input and has exactly this name wins; a device whose name
  // cannot be read is passed over.
  for (auto& device : *devices) {
    if (!device->supports_input()) continue;
    auto name = device->name();
    if (name && *name == *wanted) return std::move(device);
  }
  // The error starts with DEVICE_NOT_FOUND so callers can tell a missing device from other
  // failures.
  return fail(fmt::format("{}{}", DEVICE_NOT_FOUND, *wanted));
}

// Little-endian, as the WAV header requires.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void push_samples(SampleBuffer& buffer, std::span<const float> block, const LevelCallback& on_level) {
  // The level is reported before the lock is taken, so a slow level callback never holds up stop's
  // access to the buffer.
  if (on_level) on_level(block_level(block));
  std::lock_guard lock(buffer.mutex);
  buffer.samples.insert(buffer.samples.end(), block.begin(), block.end());
}

Result<Recorder> Recorder::start(platform::AudioInput& input, const std::optional<std::string>& device_name,
                                 LevelCallback on_level, EndCallback on_end) {
  auto device = find_device(input, device_name);
  if (!device) return fail(device.error());

  auto config = (*device)->default_input_config();
  if (!config) return fail(fmt::format("failed to get default input config: {}", config.error()));

  using platform::SampleFormat;
  // These are the only three formats push_converted handles; any other is refused before a stream
  // is built.
  if (config->format != SampleFormat::F32 && config->format != SampleFormat::I16 &&
      config->format != SampleFormat::U16) {
    return fail(fmt::format("unsupported sample format: {}", platform::sample_format_name(config->format)));
  }

  Recorder recorder;
  recorder.buffer_ = std::make_shared<SampleBuffer>();
  recorder.sample_rate_ = config->sample_rate;
  recorder.channels_ = config->channels;

  // Held in a shared_ptr so every copy of the data callback uses the same callback object.
  auto level = std::make_shared<LevelCallback>(std::move(on_level));
  auto on_data = [buffer = recorder.buffer_, level](const platform::SampleBlock& block) {
    std::visit([&](auto span) { push_converted(*buffer, span, *level); }, block);
  };
  // `told` limits on_end to one call even if the library reports the end repeatedly; errors that
  // do not end the stream are only logged.
  auto on_error = [on_end = std::move(on_end), told = false](const std::string& error, bool ended) mutable {
    logging::line("audio stream error: {}", error);
    if (ended && !told && on_end) {
      told = true;
      on_end();
    }
  };

  auto stream = input.build_input_stream(**device, *config, std::move(on_data), std::move(on_error));
  if (!stream) return fail(fmt::format("failed to build input stream: {}", stream.error()));
  // Returning here destroys the built stream and the buffer, so nothing stays open on failure.
  if (auto played = (*stream)->play(); !played) {
    return fail(fmt::format("failed to start input stream: {}", played.error()));
  }
  recorder.stream_ = std::move(*stream);
  // Used for the duration only when the device reported zero rate or channels.
  recorder.started_ = std::chrono::steady_clock::now();
  return recorder;
}

Recording Recorder::stop() && {
  Recording out;
  out.sample_rate = sample_rate_;
  out.channels = channels_;
  if (stream_) (void)stream_->pause();
  if (buffer_) {
    std::lock_guard lock(buffer_->mutex);
    // Swapping under the lock leaves the shared buffer empty and keeps a late callback from
    // appending halfway through.
    out.samples.swap(buffer_->samples);
  }
  // Samples per second over all channels: at 48 kHz stereo this is 96000, so 192000 samples give
  // 2000 ms. The 64-bit arithmetic keeps the multiplication by 1000 from overflowing.
  const uint64_t frames_per_second = uint64_t{sample_rate_} * channels_;
  if (frames_per_second != 0) {
    out.duration_ms = uint64_t{out.samples.size()} * 1000 / frames_per_second;
  } else {
    out.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
  }
  // After this, stream_ and buffer_ are empty, so the destructor's close does nothing.
  close();
  return out;
}

void Recorder::close() {
  if (stream_) {
    if (auto paused = stream_->pause(); !paused) logging::line("audio stream pause failed: {}", paused.error());
    stream_.reset();
  }
  buffer_.reset();
}

// The moved-from recorder is left with no stream or buffer, so destroying it ends nothing.
Recorder::Recorder(Recorder&& other) noexcept
    : started_(other.started_),
      stream_(std::move(other.stream_)),
      buffer_(std::move(other.buffer_)),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_) {}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // A capture already held is ended first and its samples are discarded.
    close();
    started_ = other.started_;
    stream_ = std::move(other.stream_);
    buffer_ = std::move(other.buffer_);
    sample_rate_ = other.sample_rate_;
    channels_ = other.channels_;
  }
  return *this;
}

Recorder::~Recorder() { close(); }

std::vector<float> resample_to_16k_mono(std::span<const float> samples, uint32_t sample_rate, uint16_t channels) {
  // Zero channels is treated as one.
  const size_t c = std::max<size_t>(channels, 1);
  // Whole frames only: 5 stereo samples give 2 frames, and the fifth sample is dropped.
  const size_t m = samples.size() / c;
  std::vector<float> mono(m);
  for (size_t frame = 0; frame < m; ++frame) {
    float sum = 0.0f;
    for (size_t ch = 0; ch < c; ++ch) sum += samples[frame * c + ch];
    mono[frame] = sum / static_cast<float>(c);
  }
  if (m == 0 || sample_rate == 16000) return mono;
  // A device that reports 0 Hz gives samples with no time scale: nothing usable.
  if (sample_rate == 0) return {};

  const double rate = sample_rate;
  // Output length scales with the rate: 44100 frames at 44.1 kHz give 16000.
  const auto count = static_cast<size_t>(std::round(static_cast<double>(m) * 16000.0 / rate));
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    // Position in source frames: at 44.1 kHz, i = 1 gives 2.75625, so k = 2 and f is about 0.756.
    const double pos = rate * static_cast<double>(i) / 16000.0;
    const auto k = static_cast<size_t>(std::floor(pos));
    // Past the last pair of frames, the final frame is repeated rather than read out of range.
    if (k + 1 < m) {
      const float a = mono[k];
      const float b = mono[k + 1];
      const auto f = static_cast<float>(pos - static_cast<double>(k));
      out[i] = a + (b - a) * f;
    } else {
      out[i] = mono[m - 1];
    }
  }
  return out;
}

std::vector<uint8_t> wav_encode_16k_mono(std::span<const float> samples) {
  // Two bytes per 16-bit sample.
  const auto data_size = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out(44);
  const char* ids[] = {"RIFF", "WAVE", "fmt ", "data"};
  const size_t id_at[] = {0, 8, 12, 36};
  for (int i = 0; i < 4; ++i) std::copy_n(ids[i], 4, out.begin() + static_cast<std::ptrdiff_t>(id_at[i]));
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  put_u32(out, 4, 36 + data_size);
  // These fields give a 16-byte fmt chunk for PCM (1), mono, 16000 Hz, 32000 bytes per second
  // (16000 × 2), 2-byte frames and 16 bits per sample.
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, 1);
  put_u32(out, 24, 16000);
  put_u32(out, 28, 32000);
  put_u16(out, 32, 2);
  put_u16(out, 34, 16);
  put_u32(out, 40, data_size);
  out.reserve(44 + data_size);
  for (float x : samples) {
    const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    // Scaling by 32767 maps 1.0 to 32767 and -1.0 to -32767. The int16 value is reinterpreted as
    // uint16 so its low and high bytes can be written in little-endian order.
    const auto value = static_cast<uint16_t>(static_cast<int16_t>(clamped * 32767.0f));
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
  }
  return out;
}

Result<std::vector<std::string>> list_input_devices(platform::AudioInput& input) {
  auto devices = input.devices();
  if (!devices) return fail(devices.error());
  std::vector<std::string> names;
  for (auto& device : *devices) {
    // Output-only devices are left out, matching the devices find_device would accept by name.
    if (!device->supports_input()) continue;
    if (auto name = device->name()) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace audio
