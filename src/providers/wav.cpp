/*
 * Decodes a WAV held in memory through libsndfile's virtual I/O. A MemoryFile cursor over the
 * bytes backs the length, seek, read and tell callbacks, and the file is opened for reading only.
 * Once the container is confirmed to be WAV, every frame is read as 16-bit shorts and scaled into
 * floats.
 */
#include "providers/wav.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace providers::local {

namespace {

// libsndfile reads from memory through these callbacks.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  sf_count_t at = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = file->at + offset;
  if (whence == SEEK_END) target = size + offset;
  // Targets outside the data are clamped: with 100 bytes, SEEK_END -10 gives 90, and SEEK_CUR +20
  // from 95 gives 100.
  file->at = std::clamp<sf_count_t>(target, 0, size);
  return file->at;
}

sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  // Reads near the end come up short: with 100 bytes, at 90 and count 64, 10 bytes are copied, and
  // at the end 0 is returned.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file->at));
  std::memcpy(out, file->bytes.data() + file->at, static_cast<size_t>(n));
  file->at += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

struct CloseSndfile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

Result<std::vector<float>> decode_wav_16k_mono(std::span<const uint8_t> bytes) {
  MemoryFile memory{bytes};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, CloseSndfile> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  if (!file) return fail(std::string("bad wav: ") + sf_strerror(nullptr));
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return fail("bad wav: not a RIFF WAVE file");

  // Samples are interleaved, so the count is frames times channels, and a channel count of 0
  // counts as 1.
  const auto total = static_cast<size_t>(info.frames) * static_cast<size_t>(std::max(info.channels, 1));
  std::vector<short> raw(total);
  const sf_count_t read = sf_read_short(file.get(), raw.data(), static_cast<sf_count_t>(total));
  if (read < 0 || static_cast<size_t>(read) != total || sf_error(file.get()) != SF_ERR_NO_ERROR) {
    return fail(std::string("bad wav sample: ") + sf_strerror(file.get()));
  }
  std::vector<float> samples(total);
  // -32768 maps to -1.0, and 32767 to just under 1.0.
  for (size_t i = 0; i < total; ++i) samples[i] = static_cast<float>(raw[i]) / 32768.0f;
  return samples;
}

}  // namespace providers::local
