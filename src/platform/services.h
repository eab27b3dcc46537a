#pragma once
// Every platform interface the program's logic uses, bundled. Start-up fills
// it with the desktop back end; tests fill it with fakes. Later interfaces
// join as further members.

namespace orchestrator {
class Engines;
}

namespace platform {

class Shell;
class CredentialStore;
class AudioInput;
class Pasteboard;
class KeySynth;
class Workspace;
class Permissions;
class Accessibility;
class Screens;
class Keyboard;
class LoginItem;
class GlobalShortcuts;

struct Services {
  Shell* shell = nullptr;
  CredentialStore* credentials = nullptr;
  AudioInput* audio = nullptr;
  Pasteboard* pasteboard = nullptr;
  // The selection that a terminal's paste stroke reads (X's PRIMARY); null
  // where there is none.
  Pasteboard* selection = nullptr;
  KeySynth* keys = nullptr;
  Workspace* workspace = nullptr;
  Permissions* permissions = nullptr;
  Accessibility* accessibility = nullptr;
  Screens* screens = nullptr;
  // The speech engines; null means the program's own (tests substitute theirs).
  orchestrator::Engines* engines = nullptr;
  // The keyboard tap of the hotkey listener.
  Keyboard* keyboard = nullptr;
  // The login item behind "launch at login".
  LoginItem* login_item = nullptr;
  // System-wide shortcuts (the copy-last shortcut); null where there are none.
  GlobalShortcuts* shortcuts = nullptr;
};

}  // namespace platform
