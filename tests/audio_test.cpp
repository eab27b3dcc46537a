/*
 * Tests the audio path from capture to file: push_samples reports a block's level and stores it,
 * Recorder starts and stops a stream on a fake input, resample_to_16k_mono folds channels and
 * changes the rate, and wav_encode_16k_mono writes 16-bit samples behind a 44-byte header.
 * Recorder tests script the fake's devices, failures and deliveries, then check the returned
 * samples, the logged stream calls and the exact error text.
 */
#include "audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "logging.h"
#include "platform/fake/audio_input.h"

namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using platform::fake::FakeAudioInput;
using platform::fake::FakeDevice;

// Reads the little-endian 16-bit sample i that follows the 44-byte header.
int16_t sample_at(const std::vector<uint8_t>& wav, size_t i) {
  return static_cast<int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
}

// The top byte is widened to uint32_t before the shift by 24, since a promoted int would overflow
// for bytes of 0x80 and above.
uint32_t u32_at(const std::vector<uint8_t>& wav, size_t at) {
  return wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) | (uint32_t{wav[at + 3]} << 24);
}

TEST(Resample, SizesAndValues) {
  struct Case {
    std::vector<float> in;
    uint32_t rate;
    uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{}, 48000, 1, {}},
      {{0.2f, 0.4f, 0.9f}, 16000, 2, {0.3f}},             // incomplete last frame dropped
      {{0.5f}, 44100, 1, {}},                             // 0.3628 rounds to 0
      {{0.5f}, 8000, 1, {0.5f, 0.5f}},                    // last sample held
      {{0.0f, 1.0f, 0.0f}, 8000, 1, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f}},
      {{0.25f, 0.75f}, 16000, 0, {0.25f, 0.75f}},         // 0 channels counts as 1
      {{0.25f, 0.75f}, 0, 1, {}},                         // a device reporting 0 Hz: nothing usable
  };
  for (const auto& c : cases) {
    auto out = audio::resample_to_16k_mono(c.in, c.rate, c.channels);
    ASSERT_EQ(out.size(), c.out.size()) << c.rate << "/" << c.channels;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
  }
}

// 96000 stereo samples are 48000 frames, one second at 48 kHz, so 16000 outputs.
TEST(Resample, StereoAt48kGivesOneSecond) {
  std::vector<float> in(96000, 0.1f);
  EXPECT_EQ(audio::resample_to_16k_mono(in, 48000, 2).size(), 16000u);
}

// Odd outputs are means of neighbouring inputs; the last, out[7], has no next input and repeats
// 0.2.
TEST(Resample, OddOutputAt8kIsTheMeanOfNeighbours) {
  std::vector<float> mono = {0.1f, -0.3f, 0.7f, 0.2f};
  auto out = audio::resample_to_16k_mono(mono, 8000, 1);
  ASSERT_EQ(out.size(), 8u);
  for (size_t k = 0; k + 1 < mono.size(); ++k) EXPECT_FLOAT_EQ(out[2 * k + 1], (mono[k] + mono[k + 1]) / 2);
  EXPECT_FLOAT_EQ(out[7], 0.2f);
}

// With no samples the file is only the header, compared with the fixed 44 bytes below.
TEST(WavEncode, HeaderOfAnEmptyRecording) {
  auto wav = audio::wav_encode_16k_mono({});
  ASSERT_EQ(wav.size(), 44u);
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(wav.data(), expected, 44), 0);
}

TEST(WavEncode, SampleValues) {
  // Samples are scaled by 32767 and truncated toward zero: 0.5 gives 16383.5, written as 16383,
  // and 1e-6 gives 0. Values past ±1 clamp to ±32767 (so -1 never reaches -32768), and NaN becomes
  // 0.
  const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, std::nanf(""), 0.0f, 1e-6f};
  const int16_t expected[] = {32767, -32767, 16383, -16383, 32767, -32767, 0, 0, 0};
  auto wav = audio::wav_encode_16k_mono(in);
  ASSERT_EQ(wav.size(), 44 + 2 * in.size());
  // The RIFF size at byte 4 is 36 plus the data bytes; the data size at byte 40 is two bytes per
  // sample.
  EXPECT_EQ(u32_at(wav, 4), 36 + 2 * in.size());
  EXPECT_EQ(u32_at(wav, 40), 2 * in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(sample_at(wav, i), expected[i]) << i;
}

// The level is the block's RMS, clamped to 1 and reported before the block is stored. {0.3, -0.4}
// gives sqrt((0.09 + 0.16) / 2) = 0.35355; {3, -2} gives sqrt(6.5), clamped to 1; an empty block
// gives 0.
TEST(PushSamples, LevelBeforeStoring) {
  struct Case {
    std::vector<float> block;
    float level;
  };
  const Case cases[] = {{{}, 0.0f}, {{0.5f, 0.5f, 0.5f}, 0.5f}, {{3.0f, -2.0f}, 1.0f}, {{0.3f, -0.4f}, 0.35355339f}};
  for (const auto& c : cases) {
    audio::SampleBuffer buffer;
    // The seeded sample lets the callback show whether the new block was already appended: it must
    // see a size of 1.
    buffer.samples = {9.0f};
    float seen = -1;
    size_t stored_when_called = 0;
    audio::push_samples(buffer, c.block, [&](float level) {
      seen = level;
      stored_when_called = buffer.samples.size();
    });
    EXPECT_FLOAT_EQ(seen, c.level);
    EXPECT_EQ(stored_when_called, 1u);
    EXPECT_EQ(buffer.samples.size(), 1 + c.block.size());
  }
}

struct RecorderFixture : ::testing::Test {
  FakeAudioInput input;
  std::vector<float> levels;
  audio::LevelCallback on_level() {
    return [this](float level) { levels.push_back(level); };
  }
};

// Signed samples are divided by 32768 (16384 gives 0.5); unsigned ones are first shifted down by
// 32768, so 0 gives -1 and 65535 gives 32767 / 32768.
TEST_F(RecorderFixture, SixteenBitFormatsAreConverted) {
  struct Case {
    SampleFormat format;
    platform::SampleBlock block;
    std::vector<float> expected;
  };
  const int16_t signed_in[] = {-32768, 16384, 0};
  const uint16_t unsigned_in[] = {0, 32768, 65535};
  const Case cases[] = {
      {SampleFormat::I16, std::span<const int16_t>(signed_in), {-1.0f, 0.5f, 0.0f}},
      {SampleFormat::U16, std::span<const uint16_t>(unsigned_in), {-1.0f, 0.0f, 32767.0f / 32768.0f}},
  };
  for (const auto& c : cases) {
    input.set_devices({FakeDevice{std::string("mic"), true, StreamConfig{16000, 1, c.format}}}, 0);
    auto recorder = audio::Recorder::start(input, std::nullopt, on_level());
    ASSERT_TRUE(recorder) << recorder.error();
    ASSERT_TRUE(input.deliver(c.block));
    auto recording = std::move(*recorder).stop();
    ASSERT_EQ(recording.samples.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(recording.samples[i], c.expected[i]);
  }
}

TEST_F(RecorderFixture, StopReturnsSamplesRateChannelsAndDuration) {
  input.set_devices({FakeDevice{std::string("USB mic"), true, StreamConfig{48000, 2, SampleFormat::F32}}}, 0);
  auto recorder = audio::Recorder::start(input, std::string("USB mic"), on_level());
  ASSERT_TRUE(recorder) << recorder.error();
  // 9600 stereo samples are 4800 frames, 100 ms at 48 kHz; two blocks make 19200 samples and 200
  // ms, with one level per block.
  std::vector<float> block(9600, 0.5f);  // 100 ms of stereo
  ASSERT_TRUE(input.deliver(block));
  ASSERT_TRUE(input.deliver(block));
  auto recording = std::move(*recorder).stop();
  EXPECT_EQ(recording.samples.size(), 19200u);
  EXPECT_EQ(recording.sample_rate, 48000u);
  EXPECT_EQ(recording.channels, 2u);
  EXPECT_EQ(recording.duration_ms, 200u);
  EXPECT_EQ(levels, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(input.log(), (std::vector<std::string>{"build USB mic", "play", "pause", "pause", "close"}));
  // After stop the stream is closed, so the fake refuses further deliveries.
  EXPECT_FALSE(input.deliver(block));
}

TEST_F(RecorderFixture, StopBeforeAnyCallbackGivesNothing) {
  auto recorder = audio::Recorder::start(input, std::nullopt, on_level());
  ASSERT_TRUE(recorder);
  auto recording = std::move(*recorder).stop();
  EXPECT_TRUE(recording.samples.empty());
  EXPECT_EQ(recording.duration_ms, 0u);
  // Even with nothing recorded, resampling and encoding still produce a header-only file.
  EXPECT_EQ(audio::wav_encode_16k_mono(audio::resample_to_16k_mono(recording.samples, 48000, 1)).size(), 44u);
}

TEST_F(RecorderFixture, DroppingClosesAndReportsAPauseFailure) {
  logging::Capture capture;
  {
    // Dropped without stop: the stream must still close, and stream errors and a failed pause are
    // only logged.
    auto recorder = audio::Recorder::start(input, std::nullopt, on_level());
    ASSERT_TRUE(recorder);
    input.deliver(std::vector<float>{0.1f});
    input.raise_error("device unplugged");
    input.fail_pause("device gone");
  }
  EXPECT_FALSE(input.stream_open());
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"audio stream error: device unplugged", "audio stream pause failed: device gone"}));
}

// Lost samples are only written down; a stream that stopped for good is told
// once, and what it heard before is still there to stop with.
TEST_F(RecorderFixture, ACaptureThatEndsOnItsOwnIsToldOnceAndKeepsWhatItHeard) {
  logging::Capture capture;
  int ends = 0;
  auto recorder = audio::Recorder::start(input, std::nullopt, on_level(), [&] { ++ends; });
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(input.deliver(std::vector<float>{0.25f, 0.5f}));
  input.raise_error("input overflow: samples were lost");
  EXPECT_EQ(ends, 0);
  // The true flag marks the error as ending the stream; the end callback fires once even when it
  // repeats, while each error is still logged.
  input.raise_error("the input device was removed", true);
  input.raise_error("the input device was removed", true);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(input.deliver(std::vector<float>{1.0f}));
  auto recording = std::move(*recorder).stop();
  EXPECT_EQ(recording.samples, (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"audio stream error: input overflow: samples were lost",
                                                       "audio stream error: the input device was removed",
                                                       "audio stream error: the input device was removed"}));
}

TEST_F(RecorderFixture, StartFailures) {
  struct Case {
    std::vector<FakeDevice> devices;
    std::optional<size_t> default_index;
    std::optional<std::string> wanted;
    std::function<void(FakeAudioInput&)> script;
    std::string error;
  };
  const FakeDevice mic{std::string("Mic")};
  // Name lookup is exact ("mic" does not find "Mic"), output-only devices do not match, and a
  // device whose name cannot be read is skipped rather than failing the search.
  const Case cases[] = {
      {{mic}, 0, std::string("mic"), nullptr, "input device not found: mic"},
      {{FakeDevice{std::string("Out"), false}}, 0, std::string("Out"), nullptr, "input device not found: Out"},
      {{FakeDevice{fail("unreadable")}, mic}, 1, std::string("Mic"), nullptr, ""},
      {{mic}, std::nullopt, std::nullopt, nullptr, "no default input device"},
      {{mic}, 0, std::string("Mic"), [](FakeAudioInput& i) { i.fail_enumeration("no host"); },
       "failed to enumerate input devices: no host"},
      {{FakeDevice{std::string("Mic"), true, fail("busy")}}, 0, std::nullopt, nullptr,
       "failed to get default input config: busy"},
      {{FakeDevice{std::string("Mic"), true, StreamConfig{44100, 1, SampleFormat::I32}}}, 0, std::nullopt, nullptr,
       "unsupported sample format: I32"},
      {{FakeDevice{std::string("Mic"), true, StreamConfig{44100, 1, SampleFormat::F64}}}, 0, std::nullopt, nullptr,
       "unsupported sample format: F64"},
      {{mic}, 0, std::nullopt, [](FakeAudioInput& i) { i.fail_build("denied"); },
       "failed to build input stream: denied"},
      {{mic}, 0, std::nullopt, [](FakeAudioInput& i) { i.fail_play("stalled"); },
       "failed to start input stream: stalled"},
  };
  for (const auto& c : cases) {
    FakeAudioInput fresh;
    fresh.set_devices(c.devices, c.default_index);
    if (c.script) c.script(fresh);
    auto recorder = audio::Recorder::start(fresh, c.wanted, nullptr);
    // An empty error text marks a case whose start must succeed.
    if (c.error.empty()) {
      EXPECT_TRUE(recorder) << recorder.error();
    } else {
      ASSERT_FALSE(recorder);
      EXPECT_EQ(recorder.error(), c.error);
      // A failed start must leave no stream open.
      EXPECT_FALSE(fresh.stream_open());
    }
  }
}

TEST(ListInputDevices, InputDevicesInOrderWithDuplicates) {
  FakeAudioInput input;
  input.set_devices({FakeDevice{std::string("B")}, FakeDevice{std::string("Speakers"), false},
                     FakeDevice{fail("no name")}, FakeDevice{std::string("A")}, FakeDevice{std::string("B")}},
                    0);
  // Devices keep their order and duplicate names; output-only devices and unreadable names are
  // left out.
  EXPECT_EQ(audio::list_input_devices(input).value(), (std::vector<std::string>{"B", "A", "B"}));
  input.fail_enumeration("host gone");
  // An enumeration failure comes back as its own message, without a prefix.
  EXPECT_EQ(audio::list_input_devices(input).error(), "host gone");
}

}  // namespace
