// The WAV reader on arbitrary bytes: no crash, hang or leak; a success holds one float per
// 16-bit sample, each within [-1, 1).
#include <cstddef>
#include <cstdint>
#include <span>

#include "providers/local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto samples = providers::local::decode_wav_16k_mono(std::span<const uint8_t>(data, size));
  if (!samples) return 0;
  if (samples->size() * 2 > size) __builtin_trap();
  for (float s : *samples) {
    if (!(s >= -1.0f && s < 1.0f)) __builtin_trap();
  }
  return 0;
}
