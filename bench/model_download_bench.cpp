// Driver pieces of the model_download benchmark (bench/model_download.sh):
//   model_download_bench serve FILE [BYTES_PER_SECOND]
//                                       serves FILE at /model on a loopback port,
//                                       each answer paced to the rate when given,
//                                       prints the port, runs until killed
//   model_download_bench fetch URL SIZE SHA256 OUT
//                                       downloads through run_one into OUT, prints
//                                       "seconds peak_rss_kib"
// The downloader runs in its own process so its peak resident memory is its own.

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/download.h"

namespace {

int serve(const std::string& path, double rate) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  auto size = static_cast<size_t>(std::filesystem::file_size(path));
  httplib::Server server;
  server.Get("/model", [fd, size, rate](const httplib::Request&, httplib::Response& res) {
    // A link of `rate` bytes a second: each block waits until the answer's
    // bytes so far are due, in small blocks so that the pace stays even.
    auto started = std::chrono::steady_clock::now();
    const size_t block_size = rate > 0 ? 256 * 1024 : 1 << 20;
    auto provide = [fd, rate, started, block_size](size_t offset, size_t length, httplib::DataSink& sink) {
      if (rate > 0) std::this_thread::sleep_until(started + std::chrono::duration<double>(offset / rate));
      std::vector<char> block(std::min<size_t>(length, block_size));
      ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
      if (n <= 0) return false;
      return sink.write(block.data(), static_cast<size_t>(n));
    };
    res.set_content_provider(size, "application/octet-stream", provide);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

int fetch(const std::string& url, uint64_t size, const std::string& sha256, const std::filesystem::path& out) {
  models::ModelFile file{"model", url, sha256, size};
  std::atomic<bool> cancel{false};
  auto part = out.string() + ".part";
  std::filesystem::remove(part);
  uint64_t last = 101;
  uint64_t events = 0;
  auto started = std::chrono::steady_clock::now();
  auto done = models::download::run_one(
      file, out, part, cancel,
      [&](uint64_t offset) {
        // The same work the download task does per chunk, short of emitting.
        uint64_t percent = models::download::percent_of(offset, size);
        if (percent != last) ++events;
        last = percent;
      },
      {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "serve") {
    return serve(args[1], args.size() == 3 ? std::stod(args[2]) : 0.0);
  }
  if (args.size() == 5 && args[0] == "fetch") return fetch(args[1], std::stoull(args[2]), args[3], args[4]);
  std::fprintf(stderr, "usage: %s serve FILE [BYTES_PER_SECOND] | fetch URL SIZE SHA256 OUT\n", argv[0]);
  return 2;
}
