// The hotkey listener: the decoding of tap events into hotkey events, and the
// listener thread over a scriptable keyboard.
#include "hotkey.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/keyboard.h"
#include "platform/key_synth.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using hotkey::HotkeyEvent;
using platform::TapEvent;
using platform::TapEventType;
using testing_support::eventually;

constexpr uint64_t ALT = platform::EVENT_FLAG_MASK_ALTERNATE;
constexpr uint64_t SHIFT = platform::EVENT_FLAG_MASK_SHIFT;
constexpr uint64_t CAPS = 0x10000;

TapEvent down(uint16_t key) { return {TapEventType::KeyDown, key, 0}; }
TapEvent up(uint16_t key) { return {TapEventType::KeyUp, key, 0}; }
TapEvent flags(uint16_t key, uint64_t held) { return {TapEventType::FlagsChanged, key, held}; }

// What a hotkey event is, without its time stamp.
std::string kind(const HotkeyEvent& event) {
  if (event.is<HotkeyEvent::Pressed>()) return "pressed";
  if (event.is<HotkeyEvent::Released>()) return "released";
  if (event.is<HotkeyEvent::Escape>()) return "escape";
  if (event.is<HotkeyEvent::CaptureCancelled>()) return "capture-cancelled";
  if (event.is<HotkeyEvent::Joined>()) return "joined";
  return "captured " + std::to_string(event.get_if<HotkeyEvent::Captured>()->keycode);
}

struct DecodeCase {
  const char* name;
  uint16_t key;
  bool capturing;
  bool cancellable;
  std::vector<TapEvent> events;
  std::vector<std::string> sent;
  bool capturing_after;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, SendsWhatTheKeysMean) {
  const auto& c = GetParam();
  hotkey::HotkeyHandle shared;
  shared.keycode->store(c.key);
  shared.capturing->store(c.capturing);
  shared.cancellable->store(c.cancellable);
  auto channel = std::make_shared<hotkey::EventChannel>();
  hotkey::TapDecoder decoder(shared, channel);
  for (const auto& event : c.events) decoder.on_event(event, [] { FAIL() << "re-enabled"; });
  channel->close_sender();

  std::vector<std::string> sent;
  while (auto event = channel->recv()) sent.push_back(kind(*event));
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(shared.capturing->load(), c.capturing_after);
  EXPECT_EQ(shared.keycode->load(), c.key) << "capturing never changes the dictation key";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"ModifierKeyThroughFlagsChangedOnly", 61, false, false,
                   {down(61), flags(61, ALT), up(61), flags(61, 0)}, {"pressed", "released"}, false},
        // Both Alt keys share one flag: letting go of the right one while the
        // left one is held changes nothing until key 61 finds the flag clear.
        DecodeCase{"SharedFlagKeepsTheKeyDown", 61, false, false,
                   {flags(58, ALT), flags(61, ALT), flags(61, ALT), flags(58, 0), flags(61, 0)},
                   {"pressed", "released"}, false},
        DecodeCase{"HeldOrdinaryKeyPressesOnce", 105, false, false,
                   {down(105), down(105), down(105), up(105), up(105), flags(105, 0)}, {"pressed", "released"}, false},
        DecodeCase{"EscapeWhileNotCancellableSendsNothing", 61, false, false, {down(53), up(53)}, {}, false},
        DecodeCase{"EscapeWhileCancellable", 61, false, true, {down(53), up(53)}, {"escape"}, false},
        DecodeCase{"EscapeAsTheKeyCancelsFirst", 53, false, true, {down(53), up(53)}, {"escape"}, false},
        DecodeCase{"EscapeAsTheKeyWhileNotCancellable", 53, false, false, {down(53), up(53)}, {"pressed", "released"},
                   false},
        DecodeCase{"CaptureSkipsCapsLockAndModifierReleases", 61, true, false,
                   {flags(57, CAPS), flags(56, 0), up(12), flags(56, SHIFT)}, {"captured 56"}, false},
        DecodeCase{"CaptureTakesALetter", 61, true, false, {down(12), down(13)}, {"captured 12"}, false},
        DecodeCase{"CaptureEndsWithEscape", 61, true, true, {down(53)}, {"capture-cancelled"}, false},
        DecodeCase{"AfterCaptureTheOldKeyStillCounts", 61, true, false, {down(105), flags(61, ALT)},
                   {"captured 105", "pressed"}, false},
        // A key without a code ends the capture rather than leaving it armed
        // for the next key pressed, however much later.
        DecodeCase{"CaptureEndsOnAKeyWithoutACode", 61, true, false,
                   {up(platform::NO_VIRTUAL_KEY), down(platform::NO_VIRTUAL_KEY), down(12)}, {"capture-cancelled"},
                   false},
        // AltGr+Q types "@": a key going down while the dictation key is held
        // is a chord, told once per press; keys held before it or coming up are not.
        DecodeCase{"AKeyThatJoinsMakesAChordOncePerPress", 61, false, false,
                   {flags(61, ALT), down(12), up(12), down(14), up(14), flags(61, 0), flags(61, ALT),
                    down(platform::NO_VIRTUAL_KEY), flags(61, 0)},
                   {"pressed", "joined", "released", "pressed", "joined", "released"}, false},
        DecodeCase{"KeysHeldBeforeOrLetGoAreNoChord", 61, false, false,
                   {down(12), flags(61, ALT | CAPS), up(12), flags(61, CAPS), down(14)}, {"pressed", "released"}, false},
        // Shift+Right Alt switches layouts, Shift+Insert pastes: a modifier
        // held when the key goes down makes the press a shortcut.
        DecodeCase{"AModifierHeldBeforeThePressMakesAChord", 61, false, false,
                   {flags(56, SHIFT), flags(61, ALT | SHIFT), flags(61, SHIFT), flags(56, 0)},
                   {"pressed", "joined", "released"}, false},
        DecodeCase{"AnOrdinaryKeyWithAModifierHeld", 114, false, false,
                   {TapEvent{TapEventType::KeyDown, 114, SHIFT}, up(114)}, {"pressed", "joined", "released"}, false},
        DecodeCase{"AModifierJoiningIsAChord", 61, false, false, {flags(61, ALT), flags(59, ALT | 0x40000), flags(61, 0x40000)},
                   {"pressed", "joined", "released"}, false},
        DecodeCase{"AnOrdinaryKeyChordsToo", 105, false, false, {down(105), down(105), down(12), up(105)},
                   {"pressed", "joined", "released"}, false},
        DecodeCase{"AKeyWithoutACodeIsNeverTheKey", platform::NO_VIRTUAL_KEY, false, false,
                   {down(platform::NO_VIRTUAL_KEY), up(platform::NO_VIRTUAL_KEY)}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, ADisabledTapIsSwitchedOnAgain) {
  auto channel = std::make_shared<hotkey::EventChannel>();
  hotkey::TapDecoder decoder(hotkey::HotkeyHandle{}, channel);
  int reenabled = 0;
  decoder.on_event({TapEventType::TapDisabledByTimeout, 0, 0}, [&] { ++reenabled; });
  decoder.on_event({TapEventType::TapDisabledByUserInput, 0, 0}, [&] { ++reenabled; });
  EXPECT_EQ(reenabled, 2);
  EXPECT_EQ(channel->recv_for(0ms), std::nullopt);
}

TEST(Listener, DeliversOnItsThreadWithRisingTimeStampsAndEndsWhenStopped) {
  platform::fake::FakeKeyboard keyboard;
  auto listener = hotkey::spawn_listener(keyboard, 105);
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(eventually([&] { return keyboard.running(); }));
  EXPECT_EQ(keyboard.enables(), 1);

  // Events are stamped as the listener takes them: the release is given once
  // the press has come through, a few milliseconds later.
  ASSERT_TRUE(keyboard.deliver(down(105)));
  auto pressed = listener->events.recv_for(2s);
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(keyboard.deliver(up(105)));
  auto released = listener->events.recv_for(2s);
  ASSERT_TRUE(pressed && released);
  ASSERT_TRUE(pressed->is<HotkeyEvent::Pressed>());
  ASSERT_TRUE(released->is<HotkeyEvent::Released>());
  EXPECT_LT(pressed->get_if<HotkeyEvent::Pressed>()->at_ms, released->get_if<HotkeyEvent::Released>()->at_ms);

  // A stored key counts from the next event on; a disabled tap is switched on again.
  listener->handle.keycode->store(61);
  ASSERT_TRUE(keyboard.deliver({TapEventType::TapDisabledByTimeout, 0, 0}));
  ASSERT_TRUE(keyboard.deliver(down(105)));
  ASSERT_TRUE(keyboard.deliver(flags(61, ALT)));
  auto next = listener->events.recv_for(2s);
  ASSERT_TRUE(next && next->is<HotkeyEvent::Pressed>());
  EXPECT_EQ(keyboard.enables(), 2);

  listener->handle.run_loop->stop();
  EXPECT_EQ(listener->events.recv_for(2s), std::nullopt) << "the channel closes when the thread ends";
  EXPECT_FALSE(keyboard.running());
  listener->handle.run_loop->stop();  // harmless once ended
}

TEST(Listener, ReportsWhyItCouldNotStart) {
  platform::fake::FakeKeyboard keyboard;
  keyboard.refuse_taps(true);
  auto refused = hotkey::spawn_listener(keyboard, 61);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to create CGEventTap, grant Input Monitoring permission");

  keyboard.refuse_taps(false);
  keyboard.fail_attach(true);
  auto no_source = hotkey::spawn_listener(keyboard, 61);
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error(), "failed to create runloop source");
}

TEST(NowMs, NeverGoesDown) {
  const uint64_t first = hotkey::now_ms();
  std::this_thread::sleep_for(20ms);
  const uint64_t later = hotkey::now_ms();
  EXPECT_GE(later, first + 20);
}

}  // namespace
