# Sourced by scripts/sanitize and scripts/fuzz: the clang 16 build folder with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage, shared
# by the sanitized suites and the fuzz targets so that the program is compiled
# once for both. -O1 without debug info keeps it cheap.

# clang 16 implements what libstdc++ 12 needs for <expected> and coroutines but
# does not yet advertise it through the feature macros those headers test.
sanitize_compat="-U__cpp_concepts -D__cpp_concepts=202002L -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
asan_build="${OSTREL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

configure_clang() {  # build-dir flags extra-cmake-args...
  local dir="$1" flags="$2"; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_C_FLAGS="$sanitize_compat $flags" -DCMAKE_CXX_FLAGS="$sanitize_compat $flags" \
    -DOSTREL_CARGO_TARGET_DIR="${OSTREL_BUILD_DIR:-$root/build}/cargo" "$@" >/dev/null
}

tsan_build="$root/build-tsan"
configure_tsan() {
  configure_clang "$tsan_build" "-O1 -fno-omit-frame-pointer -fsanitize=thread" -DOSTREL_BUILD_TESTS=ON
}

# The fuzz targets: one per fuzz/NAME_fuzz.cpp.
fuzz_targets=()
for _src in "$root"/fuzz/*_fuzz.cpp; do
  if [[ -e "$_src" ]]; then fuzz_targets+=("$(basename "$_src" .cpp)"); fi
done
unset _src

configure_asan() {
  configure_clang "$asan_build" \
    "-O1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" \
    -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_FUZZ=ON
}

# Reports name functions when an LLVM symbolizer is installed.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
  for candidate in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
    if command -v "$candidate" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH="$(command -v "$candidate")"
      break
    fi
  done
fi
