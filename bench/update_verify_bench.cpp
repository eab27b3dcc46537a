// Driver piece of the update_verify benchmark (bench/update_verify.sh):
//   update_verify_bench PACKAGE SIGNATURE PUBLIC_KEY
// maps the package into memory (the updater holds a downloaded package in
// memory), checks its minisign signature and reads the release its trusted
// comment names, the way the updater does, and prints "ok" or the error, then
// the seconds the check itself took.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "files.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE PUBLIC_KEY\n", argv[0]);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) {
    std::fprintf(stderr, "unreadable package\n");
    return 1;
  }
  auto size = static_cast<size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "could not map the package\n");
    return 1;
  }
  auto signature = files::read_all(argv[2]);
  auto key_text = files::read_all(argv[3]);
  if (!signature || !key_text) {
    std::fprintf(stderr, "unreadable signature or key\n");
    return 1;
  }
  auto started = std::chrono::steady_clock::now();
  auto key = updater::minisign::parse_public_key(*key_text);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  Status verified;
  const std::string_view package(static_cast<const char*>(mapped), size);
  if (auto comment = updater::minisign::verify(*key, package, *signature); !comment) {
    verified = fail(comment.error());
  } else if (auto release = updater::parse_signed_release(*comment); !release) {
    verified = fail(release.error());
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%s %.3f\n", verified ? "ok" : verified.error().c_str(), took.count());
  return verified ? 0 : 1;
}
