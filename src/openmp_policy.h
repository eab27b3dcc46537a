#pragma once
// The OpenMP settings the program runs its on-device engines under: idle
// worker threads sleep rather than spin. Spinning is faster on an idle machine
// but collapses on a busy one (see docs/engines.md).
//
// OpenMP reads its environment once, when its library is loaded, so the
// settings must be in the environment before then: the executable applies
// them and only afterwards loads the program (see main.cpp). Header-only, so
// that the executable links nothing that would load the engines early.

#include <cstdlib>
#include <initializer_list>

namespace openmp_policy {

// Sets OMP_WAIT_POLICY=PASSIVE unless the user chose a wait policy of their
// own (OMP_WAIT_POLICY, GOMP_SPINCOUNT or OMP_PROC_BIND in the environment).
inline void apply() {
  for (const char* user : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND"}) {
    if (std::getenv(user) != nullptr) return;
  }
  ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

}  // namespace openmp_policy
