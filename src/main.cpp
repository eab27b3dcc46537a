#include "lib.h"

int main() {
  // The formatter engine's process set-up goes here, before anything else:
  // engine_runtime::configure_process();
  return lib::run();
}
