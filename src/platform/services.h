#pragma once
// Every platform interface the program's logic uses, bundled. Start-up fills
// it with the desktop back end; tests fill it with fakes. Later interfaces
// join as further members.

namespace platform {

class Shell;
class CredentialStore;

struct Services {
  Shell* shell = nullptr;
  CredentialStore* credentials = nullptr;
};

}  // namespace platform
