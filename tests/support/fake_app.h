#pragma once
// One App over a full set of fake platform services and a real task runtime,
// for tests that drive the orchestrator the way the program does.

#include <chrono>
#include <functional>
#include <thread>

#include "orchestrator/app.h"
#include "support/eventually.h"
#include "platform/fake/accessibility.h"
#include "platform/fake/audio_input.h"
#include "platform/fake/credential_store.h"
#include "platform/fake/key_synth.h"
#include "platform/fake/keyboard.h"
#include "platform/fake/login_item.h"
#include "platform/fake/pasteboard.h"
#include "platform/fake/permissions.h"
#include "platform/fake/screens.h"
#include "platform/fake/shell.h"
#include "platform/fake/workspace.h"
#include "platform/services.h"
#include "runtime/runtime.h"

namespace testing_support {

struct FakeApp {
  platform::fake::FakeShell shell;
  platform::fake::FakeCredentialStore credentials;
  platform::fake::FakeAudioInput audio;
  platform::fake::FakePasteboard pasteboard;
  platform::fake::FakeKeySynth keys;
  platform::fake::FakeWorkspace workspace;
  platform::fake::FakePermissions permissions;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakeScreens screens;
  platform::fake::FakeKeyboard keyboard;
  platform::fake::FakeLoginItem login_item;
  platform::Services services{.shell = &shell,
                              .credentials = &credentials,
                              .audio = &audio,
                              .pasteboard = &pasteboard,
                              .keys = &keys,
                              .workspace = &workspace,
                              .permissions = &permissions,
                              .accessibility = &accessibility,
                              .screens = &screens,
                              .keyboard = &keyboard,
                              .login_item = &login_item};
  runtime::Runtime runtime{2, 2};
  orchestrator::App app;

  // Tasks still running hold the App and the services: the runtime stops
  // before either goes away.
  ~FakeApp() { runtime.stop(); }

  orchestrator::AppHandle handle() { return {services, runtime, app}; }
};

}  // namespace testing_support
