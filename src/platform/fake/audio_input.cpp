/*
 * A fake audio host for tests: scripted devices, one open stream at a time, and switches that make
 * enumeration, building, playing or pausing fail, or end the stream as it starts. Every part
 * shares one State through a shared_ptr, so a Stream keeps working after its FakeAudioInput is
 * gone. Tests push samples and errors through deliver and raise_error, and read back the log of
 * build, play, pause and close steps.
 */
#include "platform/fake/audio_input.h"

namespace platform::fake {

struct FakeAudioInput::State {
  std::mutex mutex;  // guards everything below except the callbacks' run
  std::vector<FakeDevice> devices;
  std::optional<size_t> default_index;
  // Once set, each switch applies to every later call, as nothing here resets it.
  std::optional<std::string> enumeration_error, build_error, play_error, pause_error, end_on_play;
  std::vector<std::string> log;
  std::optional<StreamConfig> last_config;

  // The one open stream. `callback_mutex` is held while a callback runs so
  // that closing the stream waits for it, as the real library does.
  std::mutex callback_mutex;
  // open goes true in build_input_stream and false only in the Stream destructor. playing follows
  // play, pause and an ended error.
  bool open = false;
  bool playing = false;
  DataCallback on_data;
  ErrorCallback on_error;
};

namespace {

class Device final : public InputDevice {
 public:
  explicit Device(FakeDevice spec) : spec_(std::move(spec)) {}
  Result<std::string> name() override { return spec_.name; }
  bool supports_input() override { return spec_.input; }
  Result<StreamConfig> default_input_config() override { return spec_.config; }

 private:
  FakeDevice spec_;
};

class Stream final : public InputStream {
 public:
  explicit Stream(std::shared_ptr<FakeAudioInput::State> state) : state_(std::move(state)) {}
  // Holding callback_mutex makes destruction wait for a callback in progress, so no callback runs
  // once the destructor returns.
  ~Stream() override {
    std::scoped_lock lock(state_->callback_mutex, state_->mutex);
    state_->open = false;
    state_->playing = false;
    state_->on_data = nullptr;
    state_->on_error = nullptr;
    state_->log.push_back("close");
  }
  Status play() override {
    // callback_mutex is held for the whole call so the end callback below cannot overlap a
    // delivery or a close. The state mutex is released first so that callback may call the fake's
    // getters.
    std::lock_guard callback(state_->callback_mutex);
    std::optional<std::string> ended;
    {
      std::lock_guard lock(state_->mutex);
      state_->log.push_back("play");
      if (state_->play_error) return fail(*state_->play_error);
      ended = state_->end_on_play;
      // With end_on_play set, the stream never counts as playing, so deliver rejects every later
      // block.
      state_->playing = !ended;
    }
    // The device went as the stream started: its end is told before play returns.
    if (ended) state_->on_error(*ended, true);
    return {};
  }
  Status pause() override {
    std::scoped_lock lock(state_->callback_mutex, state_->mutex);
    state_->log.push_back("pause");
    if (state_->pause_error) return fail(*state_->pause_error);
    state_->playing = false;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioInput::State> state_;
};

}  // namespace

FakeAudioInput::FakeAudioInput() : state_(std::make_shared<State>()) {
  state_->devices = {FakeDevice{std::string("Built-in Microphone")}};
  state_->default_index = 0;
}

FakeAudioInput::~FakeAudioInput() = default;

Result<std::vector<std::unique_ptr<InputDevice>>> FakeAudioInput::devices() {
  std::lock_guard lock(state_->mutex);
  if (state_->enumeration_error) return fail(*state_->enumeration_error);
  std::vector<std::unique_ptr<InputDevice>> out;
  for (const auto& spec : state_->devices) out.push_back(std::make_unique<Device>(spec));
  return out;
}

std::unique_ptr<InputDevice> FakeAudioInput::default_input_device() {
  std::lock_guard lock(state_->mutex);
  // An index past the end counts as no default device: for example, two devices with index 2 gives
  // null.
  if (!state_->default_index || *state_->default_index >= state_->devices.size()) return nullptr;
  return std::make_unique<Device>(state_->devices[*state_->default_index]);
}

Result<std::unique_ptr<InputStream>> FakeAudioInput::build_input_stream(InputDevice& device,
                                                                        const StreamConfig& config,
                                                                        DataCallback on_data,
                                                                        ErrorCallback on_error) {
  // A device whose name cannot be read is logged as "build ?".
  auto name = device.name();
  std::lock_guard lock(state_->mutex);
  state_->log.push_back("build " + name.value_or("?"));
  // The attempt is logged even when it then fails, so a test sees every build.
  if (state_->build_error) return fail(*state_->build_error);
  // Only the three formats a SampleBlock can carry are accepted.
  if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 &&
      config.format != SampleFormat::U16) {
    return fail("format not supported by the fake");
  }
  state_->last_config = config;
  state_->open = true;
  state_->playing = false;
  state_->on_data = std::move(on_data);
  state_->on_error = std::move(on_error);
  return std::unique_ptr<InputStream>(std::make_unique<Stream>(state_));
}

void FakeAudioInput::set_devices(std::vector<FakeDevice> devices, std::optional<size_t> default_index) {
  std::lock_guard lock(state_->mutex);
  state_->devices = std::move(devices);
  state_->default_index = default_index;
}

void FakeAudioInput::fail_enumeration(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->enumeration_error = std::move(error);
}

void FakeAudioInput::fail_build(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->build_error = std::move(error);
}

void FakeAudioInput::fail_play(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->play_error = std::move(error);
}

void FakeAudioInput::end_on_play(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->end_on_play = std::move(error);
}

void FakeAudioInput::fail_pause(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->pause_error = std::move(error);
}

// Drops the block and gives false unless a stream is open and playing. The callback runs with only
// callback_mutex held, so it cannot overlap a pause or a close.
bool FakeAudioInput::deliver(const SampleBlock& block) {
  std::lock_guard callback(state_->callback_mutex);
  DataCallback* on_data = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open || !state_->playing) return false;
    on_data = &state_->on_data;
  }
  (*on_data)(block);
  return true;
}

bool FakeAudioInput::raise_error(const std::string& error, bool ended) {
  std::lock_guard callback(state_->callback_mutex);
  ErrorCallback* on_error = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return false;
    // An ended error stops playing, so later deliver calls give false even though the stream stays
    // open until it is destroyed.
    if (ended) state_->playing = false;
    on_error = &state_->on_error;
  }
  (*on_error)(error, ended);
  return true;
}

std::vector<std::string> FakeAudioInput::log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::optional<StreamConfig> FakeAudioInput::last_config() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_config;
}

bool FakeAudioInput::stream_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

}  // namespace platform::fake
