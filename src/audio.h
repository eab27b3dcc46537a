#pragma once
// Microphone capture for one dictation and the conversion of what it heard to
// the one form every speech engine takes: 16 kHz mono 16-bit PCM WAV bytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.h"
#include "result.h"

namespace audio {

// Receives the level (rms of one block, in [0, 1]); may be called from any thread.
using LevelCallback = std::function<void(float level)>;
// Told once, on the audio library's thread, that the capture ended on its own
// (its device went); it must not block, nor stop or drop the recorder itself.
using EndCallback = std::function<void()>;

// How the start's error for a chosen device that is not there begins; the
// device's name follows.
inline constexpr std::string_view DEVICE_NOT_FOUND = "input device not found: ";

// Interleaved samples of all channels in arrival order, shared between the
// recorder and the stream's data callback.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// What a stopped recorder hands back.
struct Recording {
  std::vector<float> samples;  // interleaved
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t duration_ms = 0;
};

// One running capture. Move-only; destroying a recorder that was not stopped
// ends the capture and discards its samples (how a dictation is cancelled).
class Recorder {
 public:
  // Opens the input device named `device` (exactly, among the devices that
  // support input) or the default input device (without a name, or with one
  // that means it: empty, or the host's own), with its default input
  // configuration, and starts it. Fails with the texts the user sees in the
  // HUD; nothing stays open on failure.
  // The samples heard until a capture ends on its own are kept for stop.
  static Result<Recorder> start(platform::AudioInput& input, const std::optional<std::string>& device,
                                LevelCallback on_level, EndCallback on_end = {});

  // Pauses the stream, takes the samples and closes the stream. Never fails.
  Recording stop() &&;

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();

 private:
  Recorder() = default;
  void close();

  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<platform::InputStream> stream_;
  std::shared_ptr<SampleBuffer> buffer_;
  uint32_t sample_rate_ = 0;
  uint16_t channels_ = 0;
};

// The work of one audio callback: reports the block's level, then appends the block.
void push_samples(SampleBuffer& buffer, std::span<const float> block, const LevelCallback& on_level);

// Mixes interleaved samples to mono and resamples them to 16 kHz by linear
// interpolation; an incomplete last frame is dropped.
std::vector<float> resample_to_16k_mono(std::span<const float> samples, uint32_t sample_rate, uint16_t channels);

// The 44-byte header and the samples as 16-bit PCM (clamped, scaled by 32767,
// NaN as 0). The samples are taken to be 16 kHz mono already.
std::vector<uint8_t> wav_encode_16k_mono(std::span<const float> samples);

// Names of the input devices in the host's order; a device whose name cannot
// be read is left out. Fails with the audio library's text.
Result<std::vector<std::string>> list_input_devices(platform::AudioInput& input);

}  // namespace audio
