#pragma once
// The OpenMP settings the program runs its on-device engines under: an idle
// worker thread spins for 100,000 rounds before it sleeps (libgomp's default is
// 300,000). ggml meets its threads at an OpenMP barrier after every operation,
// several hundred times per token: sleeping there at once costs a futex wake-up
// each time and most of the speed, spinning long wastes the cores a busy machine
// needs for the threads being waited for, and this middle count was fastest on
// both (see docs/engines.md). Between tokens and between dictations the threads
// still go to sleep.
//
// OpenMP reads its environment once, when its library is loaded, so the
// settings must be in the environment before then: the executable applies
// them and only afterwards loads the program (see main.cpp). Header-only, so
// that the executable links nothing that would load the engines early.

#include <cstdlib>
#include <initializer_list>

namespace openmp_policy {

inline constexpr const char* kSpinCount = "100000";

// Sets GOMP_SPINCOUNT unless the user chose a wait policy of their own
// (OMP_WAIT_POLICY, GOMP_SPINCOUNT or OMP_PROC_BIND in the environment).
inline void apply() {
  for (const char* user : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND"}) {
    if (std::getenv(user) != nullptr) return;
  }
  ::setenv("GOMP_SPINCOUNT", kSpinCount, 0);
}

}  // namespace openmp_policy
