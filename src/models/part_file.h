#pragma once
// A model file's ".part" file as a download grows it: the writer that appends
// the received bytes and reads them back into a SHA-256 digest on threads of
// its own, the digest itself, and the digest of what an earlier attempt left.

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "result.h"

namespace models::download {

// A running SHA-256 computation. Movable, not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // Starts over from the empty message.
  void reset();
  // Finishes the digest as 64 lower-case hexadecimal digits; the state then
  // starts over.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// What an earlier attempt left in a ".part" file.
struct PartialFile {
  Sha256 digest;
  uint64_t length = 0;
};

// Hashes the ".part" file at `path` in 64 KiB blocks. A file that cannot be
// opened (as when it does not exist) gives the empty digest and length 0; a
// read failure gives "reading partial download: {}".
Result<PartialFile> hash_existing(const std::filesystem::path& path);

// Writes the received bytes to the ".part" file and hashes them on two
// threads of its own, so that disk and digest work overlap receiving (and
// each other) instead of adding up. Chunks are gathered into slots of
// kSlotBytes, each written, then read back from where it was written and
// hashed, in order; at most kSlots are in flight, whatever the file's size.
// The digest is so of the file as it lies, which is what the rename puts in
// place: bytes another writer put there show as a mismatch, and reading back
// what the page cache still holds costs little beside a second pass over the
// whole file at the end.
class PartWriter {
 public:
  // Appends to `out`, continuing `digest` (what the file already holds).
  // Throws when a thread cannot be started (the file is closed then).
  PartWriter(files::Fd out, Sha256 digest);
  // Writes out what was fed, then stops both threads.
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Copies the chunk in; waits while every slot is taken. Fails with the
  // system's text of a write that failed earlier (nothing more is written then).
  Status feed(const char* data, size_t size);

  // Waits until everything fed is written and hashed, flushes the file's data
  // to disk (best effort: a lost tail shows up as a mismatch or a shorter
  // ".part" next time) and closes it. Fails with the system's text of a
  // failed write or read.
  Status finish();

  // The digest of everything written, as read back; only after finish().
  std::string hex_digest() { return digest_.hex_digest(); }

  // Whether the file written is the one at `path` and holds `size` bytes (no
  // more: another writer may have added some); only after finish().
  bool lies_at(const std::filesystem::path& path, uint64_t size) const;

 private:
  static constexpr size_t kSlots = 8;
  static constexpr size_t kSlotBytes = 256 * 1024;
  static constexpr uint64_t kWritebackStep = 8u << 20;

  // Keeps the first failure's text; a later one adds nothing.
  void fail_with(std::string text);
  Status failure();
  void stop();
  // Hands the filled slot on and takes a spare one to fill next.
  void submit();
  // Takes the next slot from `queue`, or none once closing and drained.
  std::optional<std::vector<char>> next_slot(std::unique_lock<std::mutex>& lock, std::deque<std::vector<char>>& queue,
                                             const bool& upstream_done);
  void write_slots();
  void hash_slots();

  files::Fd out_;
  const off_t start_;          // where this session's bytes begin in the file
  Sha256 digest_;              // the hasher's while it runs
  std::optional<struct stat> written_;  // the file as finish() left it
  std::vector<char> filling_;  // the feeding thread's
  // The first failure of the writer or the hasher; its text is written once,
  // under the lock, before the flag is raised.
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> to_write_;
  std::deque<std::vector<char>> to_hash_;
  std::vector<std::vector<char>> spare_;
  size_t made_ = 0;
  size_t in_flight_ = 0;  // submitted, not yet hashed
  bool closing_ = false;
  bool writer_done_ = false;
  std::thread writer_;
  std::thread hasher_;
};

}  // namespace models::download
