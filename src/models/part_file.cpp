/*
 * Gives the ".part" writer and its digest their behaviour. The feeding thread copies chunks into a
 * slot, and submit() queues it for the writer thread. That thread appends the slot to the file and
 * passes it to the hasher thread, which reads the same range back with pread, folds it into the
 * digest and returns the slot as a spare. One mutex and condition variable guard the queues,
 * counters and flags. finish() waits for in_flight_ to reach zero before it flushes and closes the
 * file, and stop() ends both threads. hash_existing rebuilds the digest an earlier attempt left,
 * so a resumed writer can continue it.
 */
#include "models/part_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace models::download {
namespace {

constexpr size_t kHashBlock = 65536;

}  // namespace

using files::Fd;

// The defaulted moves transfer the context pointer, so a moved-from Sha256 holds no context.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }

void Sha256::reset() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

// EVP_MAX_MD_SIZE fits any digest; SHA-256 sets length to 32, which gives 64 hex digits. The reset
// lets the same object hash a new message.
std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  reset();
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<PartialFile> hash_existing(const std::filesystem::path& path) {
  PartialFile partial;
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // An unopenable file counts as empty, so run_one asks for the file from byte 0.
  if (!in.valid()) return partial;
  std::vector<char> block(kHashBlock);
  for (;;) {
    ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("reading partial download: " + files::error_text(errno));
    }
    if (n == 0) break;
    partial.digest.update(block.data(), static_cast<size_t>(n));
    partial.length += static_cast<uint64_t>(n);
  }
  return partial;
}

// If lseek fails, start_ is -1. The writeback step is then skipped, and the hasher reads from
// offset 0.
PartWriter::PartWriter(files::Fd out, Sha256 digest)
    // The end, not the current offset: a file opened for appending starts
    // at offset 0 although its writes land after the bytes already there.
    : out_(std::move(out)), start_(::lseek(out_.get(), 0, SEEK_END)), digest_(std::move(digest)) {
  try {
    writer_ = std::thread([this] { write_slots(); });
    hasher_ = std::thread([this] { hash_slots(); });
  } catch (...) {
    stop();
    throw;
  }
}

PartWriter::~PartWriter() {
  // A partly filled slot is still written. Each thread leaves only once its queue is drained after
  // closing_ or writer_done_ is set.
  if (!filling_.empty()) submit();
  stop();
}

Status PartWriter::feed(const char* data, size_t size) {
  if (failed_.load()) return failure();
  filling_.insert(filling_.end(), data, data + size);
  // The whole chunk is copied in before the check, so a slot can pass kSlotBytes. For example, 16
  // chunks of 16 KiB fill one slot.
  if (filling_.size() >= kSlotBytes) submit();
  return {};
}

Status PartWriter::finish() {
  if (!filling_.empty()) submit();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_flight_ == 0; });
  (void)::fdatasync(out_.get());
  // The file is examined before it is closed, so lies_at can later compare its device, inode and
  // size.
  if (struct stat info {}; ::fstat(out_.get(), &info) == 0) written_ = info;
  out_.close();
  lock.unlock();
  if (failed_.load()) return failure();
  return {};
}

bool PartWriter::lies_at(const std::filesystem::path& path, uint64_t size) const {
  struct stat there {};
  return written_ && static_cast<uint64_t>(written_->st_size) == size && ::stat(path.c_str(), &there) == 0 &&
         there.st_dev == written_->st_dev && there.st_ino == written_->st_ino;
}

void PartWriter::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  // The first failure wins; later texts are dropped.
  if (failed_.load()) return;
  failure_ = std::move(text);
  failed_ = true;
}

Status PartWriter::failure() {
  std::lock_guard lock(mutex_);
  return fail(failure_);
}

void PartWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
}

void PartWriter::submit() {
  std::vector<char> next;
  {
    std::unique_lock lock(mutex_);
    to_write_.push_back(std::move(filling_));
    ++in_flight_;
    changed_.notify_all();
    // Waits for a returned slot, or makes a fresh, empty one while fewer than kSlots have been
    // made.
    changed_.wait(lock, [this] { return !spare_.empty() || made_ < kSlots; });
    if (spare_.empty()) {
      ++made_;
    } else {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // clear() keeps the capacity, so a reused slot does not reallocate.
  next.clear();
  filling_ = std::move(next);
}

void PartWriter::write_slots() {
  pthread_setname_np(pthread_self(), "download-write");
  // Every few megabytes the disk is handed what arrived, without waiting,
  // so the flush at the end has little left to do.
  uint64_t written = 0;
  // Marks the end of the range already handed to sync_file_range. With 256 KiB slots, the next
  // range is queued after every 32 slots (8 MiB).
  uint64_t written_back = 0;
  std::unique_lock lock(mutex_);
  while (auto slot = next_slot(lock, to_write_, closing_)) {
    lock.unlock();
    // After a failure, slots still go on to the hasher, so in_flight_ can fall to zero and
    // finish() stops waiting.
    if (!failed_.load()) {
      if (auto wrote = files::write_all(out_.get(), {slot->data(), slot->size()}); !wrote) {
        fail_with(wrote.error());
      } else if ((written += slot->size()) - written_back >= kWritebackStep && start_ >= 0) {
        (void)::sync_file_range(out_.get(), start_ + static_cast<off_t>(written_back),
                                static_cast<off_t>(written - written_back), SYNC_FILE_RANGE_WRITE);
        written_back = written;
      }
    }
    lock.lock();
    to_hash_.push_back(std::move(*slot));
    changed_.notify_all();
  }
  writer_done_ = true;
  changed_.notify_all();
}

void PartWriter::hash_slots() {
  pthread_setname_np(pthread_self(), "download-hash");
  // `at` moves on by each slot's full size, even when the read-back was short, so later slots are
  // read where they were written.
  off_t at = std::max<off_t>(start_, 0);
  std::unique_lock lock(mutex_);
  while (auto slot = next_slot(lock, to_hash_, writer_done_)) {
    lock.unlock();
    // The slot is this thread's now: the bytes read back land in it. A
    // file cut short by another writer gives fewer, and so another digest.
    size_t got = 0;
    while (!failed_.load() && got < slot->size()) {
      const ssize_t n = ::pread(out_.get(), slot->data() + got, slot->size() - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_with(files::error_text(errno));
      // A read of zero bytes means the file is shorter than what was written. The digest then gets
      // fewer bytes and cannot match.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (!failed_.load()) digest_.update(slot->data(), got);
    at += static_cast<off_t>(slot->size());
    lock.lock();
    spare_.push_back(std::move(*slot));
    --in_flight_;
    changed_.notify_all();
  }
}

std::optional<std::vector<char>> PartWriter::next_slot(std::unique_lock<std::mutex>& lock,
                                                      std::deque<std::vector<char>>& queue,
                                                      const bool& upstream_done) {
  // Returns with the lock held. It returns none only when the queue is empty and upstream is done,
  // so every queued slot is handled first.
  changed_.wait(lock, [&] { return !queue.empty() || upstream_done; });
  if (queue.empty()) return std::nullopt;
  std::vector<char> slot = std::move(queue.front());
  queue.pop_front();
  return slot;
}

}  // namespace models::download
