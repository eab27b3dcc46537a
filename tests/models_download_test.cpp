#include "models/download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::download::Options;
using models::download::run_one;

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string pseudo_random(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A loopback model hub serving in-memory files under /NAME in several
// behaviours, chosen by the first path segment:
//   /ranged/NAME   honours "Range: bytes=N-" with 206 (empty when N is the size)
//   /plain/NAME    ignores the range, always 200 with the whole file
//   /always206/NAME 206 with the whole file, even without a range
//   /status/CODE   answers CODE with a short body
//   /reset/NAME    promises the whole file, sends part of it, drops the connection
//   /stall/NAME    promises the whole file, then sends nothing
//   /redirect/REST 302 to /REST
class Hub {
 public:
  Hub() {
    server_.Get(R"(/(\w+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Hub() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void put(const std::string& name, std::string data) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(data);
  }
  // The Range header of every request so far ("" when none was sent).
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  // How much of the file /reset sends before failing.
  size_t cut = 100000;

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string mode = req.matches[1];
    std::string name = req.matches[2];
    std::string data;
    {
      std::lock_guard lock(mutex_);
      ranges_.push_back(req.get_header_value("Range"));
      data = files_[name];
    }
    // The handler decides about ranges itself; keep the server from slicing again.
    const_cast<httplib::Request&>(req).ranges.clear();
    uint64_t from = 0;
    if (auto range = req.get_header_value("Range"); range.starts_with("bytes=")) from = std::stoull(range.substr(6));
    if (mode == "ranged" && req.has_header("Range")) {
      res.status = 206;
      res.set_content(data.substr(std::min<uint64_t>(from, data.size())), "application/octet-stream");
    } else if (mode == "plain" || mode == "ranged") {
      res.status = 200;
      res.set_content(data, "application/octet-stream");
    } else if (mode == "always206") {
      res.status = 206;
      res.set_content(data, "application/octet-stream");
    } else if (mode == "status") {
      res.status = std::stoi(name);
      res.set_content("no", "text/plain");
    } else if (mode == "redirect") {
      res.status = 302;
      res.set_header("Location", "/" + name);
    } else if (mode == "reset" || mode == "stall") {
      res.status = 200;
      bool stall = mode == "stall";
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this, data, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (!stall && offset < cut) {
                                   sink.write(data.data() + offset, cut - offset);
                                   return true;
                                 }
                                 while (stall && !stopping_) std::this_thread::sleep_for(10ms);
                                 return false;
                               });
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> ranges_;
};

class RunOneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-download-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    hub_.put("model.bin", content_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A catalogue file served from `path` on the hub, with the content's digest.
  models::ModelFile file(const std::string& path, const std::string& digest = "") {
    url_ = hub_.base() + path;
    digest_ = digest.empty() ? sha256_hex(content_) : digest;
    return {"sub/model.bin", url_, digest_, content_.size()};
  }
  Status fetch(const models::ModelFile& f, Options options = {}) {
    offsets_.clear();
    return run_one(f, final_, part_, cancel_, [this](uint64_t offset) { offsets_.push_back(offset); }, options);
  }

  Hub hub_;
  std::string content_ = pseudo_random(1 << 20, 7);
  fs::path dir_;
  fs::path final_ = "";
  fs::path part_ = "";
  std::string url_, digest_;
  std::atomic<bool> cancel_{false};
  std::vector<uint64_t> offsets_;

  void paths() {
    final_ = dir_ / "models" / "sub" / "model.bin";
    part_ = dir_ / "models" / "sub" / "model.bin.part";
  }
};

TEST_F(RunOneTest, FreshDownloadStreamsToPartAndRenamesAtTheRightDigest) {
  paths();
  ASSERT_TRUE(fetch(file("/ranged/model.bin"))) << "fresh";
  EXPECT_EQ(read_file(final_), content_);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(hub_.ranges(), std::vector<std::string>{""});
  ASSERT_GT(offsets_.size(), 1u);
  EXPECT_TRUE(std::is_sorted(offsets_.begin(), offsets_.end()));
  EXPECT_EQ(offsets_.back(), content_.size());

  // A final file of the wrong size is replaced by the rename.
  write_file(final_, "short");
  ASSERT_TRUE(fetch(file("/redirect/ranged/model.bin"))) << "through a redirect";
  EXPECT_EQ(read_file(final_), content_);
}

TEST_F(RunOneTest, KilledTransferResumesWithARangeAndEndsAtTheDigest) {
  paths();
  auto killed = fetch(file("/reset/model.bin"));
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().starts_with("download interrupted: ")) << killed.error();
  EXPECT_EQ(read_file(part_), content_.substr(0, hub_.cut));
  EXPECT_FALSE(fs::exists(final_));

  ASSERT_TRUE(fetch(file("/ranged/model.bin")));
  EXPECT_EQ(hub_.ranges().back(), fmt::format("bytes={}-", hub_.cut));
  EXPECT_EQ(read_file(final_), content_);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_GT(offsets_.front(), hub_.cut);
}

TEST_F(RunOneTest, StatusDecidesBetweenResumeRestartAndFailure) {
  paths();
  struct Case {
    const char* name;
    std::string part;  // what the ".part" file holds before, "-" for none
    std::string path;
    std::string error;  // "" for success
    std::string range;  // the Range header sent
  };
  std::string head = content_.substr(0, 5000);
  std::string junk(3000, 'j');
  const Case cases[] = {
      {"server ignoring the range restarts", junk, "/plain/model.bin", "", "bytes=3000-"},
      {"206 without a range is a fresh start", "-", "/always206/model.bin", "", ""},
      {"whole file in part, 206 empty body", content_, "/ranged/model.bin", "", fmt::format("bytes={}-", content_.size())},
      {"whole file in part, 200 restarts", content_, "/plain/model.bin", "", fmt::format("bytes={}-", content_.size())},
      {"whole file in part, 416 ends it", content_, "/status/416", "download failed: HTTP 416 Range Not Satisfiable",
       fmt::format("bytes={}-", content_.size())},
      {"404", "-", "/status/404", "download failed: HTTP 404 Not Found", ""},
      {"unknown code", head, "/status/599", "download failed: HTTP 599 <unknown status code>", "bytes=5000-"},
      {"prefix resumes", head, "/ranged/model.bin", "", "bytes=5000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "models");
    if (c.part != "-") write_file(part_, c.part);
    auto result = fetch(file(c.path));
    EXPECT_EQ(hub_.ranges().back(), c.range);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(final_), content_);
      EXPECT_FALSE(fs::exists(part_));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(fs::exists(part_), c.part != "-");
      if (c.part != "-") {
        EXPECT_EQ(read_file(part_), c.part);
      }
      EXPECT_FALSE(fs::exists(final_));
    }
  }
}

TEST_F(RunOneTest, DigestMismatchDeletesThePartFile) {
  paths();
  auto result = fetch(file("/ranged/model.bin", std::string(64, '0')));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "corrupted download, retry");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(final_));
  // The next attempt starts from zero.
  ASSERT_TRUE(fetch(file("/ranged/model.bin")));
  EXPECT_EQ(hub_.ranges().back(), "");
}

TEST_F(RunOneTest, CancelIsSeenAtTheFirstChunkAndKeepsThePartFile) {
  paths();
  std::string head = content_.substr(0, 4096);
  write_file(part_, head);
  cancel_ = true;
  auto result = fetch(file("/ranged/model.bin"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_TRUE(offsets_.empty());
  EXPECT_EQ(read_file(part_), head);
  EXPECT_FALSE(fs::exists(final_));
}

TEST_F(RunOneTest, StallAndRefusedConnectionAndUnwritableFolder) {
  paths();
  Options quick;
  quick.read_timeout = 1s;
  auto stalled = fetch(file("/stall/model.bin"), quick);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("download interrupted: ")) << stalled.error();
  EXPECT_EQ(fs::file_size(part_), 0u) << "the answer was 200, so the part file was started over";

  // A port nobody listens on: bound once, then released.
  int port = 0;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    port = ntohs(addr.sin_port);
    close(fd);
  }
  models::ModelFile nowhere{"sub/model.bin", "", digest_, content_.size()};
  std::string url = fmt::format("http://127.0.0.1:{}/x", port);
  nowhere.url = url;
  auto refused = fetch(nowhere);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("download failed: ")) << refused.error();
  EXPECT_EQ(fs::file_size(part_), 0u);

  write_file(dir_ / "blocker", "file");
  final_ = dir_ / "blocker" / "sub" / "model.bin";
  part_ = dir_ / "blocker" / "sub" / "model.bin.part";
  auto blocked = fetch(file("/ranged/model.bin"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("creating models dir: ")) << blocked.error();
}

TEST(ModelsDownload, HashExistingAndPercentAndAddresses) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-hash-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  std::string data = pseudo_random(200000, 3);  // spans several 64 KiB blocks
  write_file(dir / "a.part", data);
  auto partial = models::download::hash_existing(dir / "a.part");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->length, data.size());
  EXPECT_EQ(partial->digest.hex_digest(), sha256_hex(data));
  auto missing = models::download::hash_existing(dir / "none.part");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->length, 0u);
  EXPECT_EQ(missing->digest.hex_digest(), sha256_hex(""));
  auto folder = models::download::hash_existing(dir);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("reading partial download: ")) << folder.error();
  fs::remove_all(dir);

  using models::download::percent_of;
  EXPECT_EQ(percent_of(0, 0), 100u);
  EXPECT_EQ(percent_of(5, 0), 100u);
  EXPECT_EQ(percent_of(0, 1000), 0u);
  EXPECT_EQ(percent_of(999, 1000), 99u);
  EXPECT_EQ(percent_of(1000, 1000), 100u);
  EXPECT_EQ(percent_of(5000, 1000), 100u);
  EXPECT_EQ(percent_of(UINT64_MAX / 200, UINT64_MAX), 0u);
  EXPECT_EQ(percent_of(UINT64_MAX / 2, UINT64_MAX), 1u) << "the product saturates";
  EXPECT_EQ(percent_of(UINT64_MAX, UINT64_MAX), 1u);

  models::ModelFile f{"x.bin", "https://huggingface.co/org/repo/resolve/main/x.bin", "", 0};
  EXPECT_EQ(models::download::url_for(f, {}), f.url);
  Options local;
  local.base_url = "http://127.0.0.1:9";
  EXPECT_EQ(models::download::url_for(f, local), "http://127.0.0.1:9/org/repo/resolve/main/x.bin");
}

}  // namespace
