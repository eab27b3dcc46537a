#pragma once
// Reading the program's recordings back into samples.

#include <cstdint>
#include <span>
#include <vector>

#include "result.h"

namespace providers::local {

// Every sample of a WAV file as a float (signed 16-bit divided by 32768). The
// header's rate and channel count are not examined: recordings are always
// 16 kHz mono. Fails with "bad wav: …" or "bad wav sample: …".
Result<std::vector<float>> decode_wav_16k_mono(std::span<const uint8_t> bytes);

}  // namespace providers::local
