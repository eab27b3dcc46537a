// The executable: settles the process-wide settings that the engines' libraries
// read when they are loaded, then loads the program itself (a shared library
// beside it, or in the application folder's Frameworks) and runs it. It links
// nothing but the C library, so that no engine library is loaded before the
// settings are in place.

#include <dlfcn.h>

#include <cstdio>

#include "openmp_policy.h"

#ifdef OSTREL_LINKED_PROGRAM
// A variant with the program linked in (the benchmarks' stand-ins).
extern "C" int ostrel_program_main();
#endif

int main() {
  openmp_policy::apply();
#ifdef OSTREL_LINKED_PROGRAM
  return ostrel_program_main();
#else
  // Found through this executable's run path: its own folder in the build
  // tree, ../Frameworks in the installed application folder.
  void* program = ::dlopen(OSTREL_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
  if (program == nullptr) {
    std::fprintf(stderr, "error while building Ostrel Voice: %s\n", ::dlerror());
    return 1;
  }
  auto* entry = reinterpret_cast<int (*)()>(::dlsym(program, "ostrel_program_main"));
  if (entry == nullptr) {
    std::fprintf(stderr, "error while building Ostrel Voice: %s\n", ::dlerror());
    return 1;
  }
  return entry();
#endif
}
