#include "engine_runtime.h"
#include "lib.h"

int main() {
  // The engines' OpenMP runtime reads its wait policy before main(); this may
  // restart the program image once to set it.
  engine_runtime::configure_process();
  return lib::run();
}
