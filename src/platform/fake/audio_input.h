#pragma once
// A scriptable audio host: devices with names, input support and default
// configurations (or failures), and at most one open stream at a time, to
// which a test delivers blocks as the audio library's thread would.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace platform::fake {

struct FakeDevice {
  Result<std::string> name;
  bool input = true;
  Result<StreamConfig> config = StreamConfig{48000, 1, SampleFormat::F32};
};

class FakeAudioInput final : public AudioInput {
 public:
  FakeAudioInput();
  ~FakeAudioInput() override;

  Result<std::vector<std::unique_ptr<InputDevice>>> devices() override;
  std::unique_ptr<InputDevice> default_input_device() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override;

  // Scripting. `default_index` picks the default input device among `devices`.
  void set_devices(std::vector<FakeDevice> devices, std::optional<size_t> default_index);
  void fail_enumeration(std::string error);
  void fail_build(std::string error);
  void fail_play(std::string error);
  void fail_pause(std::string error);
  // Streams end as soon as they play, told through the error callback with
  // `error` as a stream whose device goes is.
  void end_on_play(std::string error);

  // Hands `block` to the open stream's data callback on the calling thread.
  // False (and nothing delivered) when no stream is open and playing.
  bool deliver(const SampleBlock& block);
  bool deliver(const std::vector<float>& samples) { return deliver(SampleBlock{std::span<const float>(samples)}); }
  // Calls the open stream's error callback (`ended`: the stream stopped for
  // good, as when its device goes); false when no stream is open.
  bool raise_error(const std::string& error, bool ended = false);

  // What happened, in order: "build NAME", "play", "pause", "close".
  std::vector<std::string> log() const;
  // The configuration of the last stream built.
  std::optional<StreamConfig> last_config() const;
  bool stream_open() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::fake
