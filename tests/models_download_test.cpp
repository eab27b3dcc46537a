/*
 * Tests for the model downloader. run_one streams a catalogue file into a ".part" file beside its
 * final path, resumes with a Range header and checks the SHA-256 digest before renaming. The file
 * also covers the helpers hash_existing, percent_of and url_for, and the download task and
 * commands that drive run_one through the app. A loopback Hub serves in-memory files in a
 * behaviour chosen by the first path segment and records every Range header, so tests can check
 * what was asked for. RunOneTest needs paths() called before fetch, because final_ and part_ start
 * empty.
 */
#include "models/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "model_commands.h"
#include "models/part_file.h"
#include "orchestrator/app.h"
#include "platform/fake/shell.h"
#include "platform/services.h"
#include "settings.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::download::Options;
using models::download::run_one;
using platform::fake::emitted;
using platform::fake::FakeShell;

// Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes two lowercase hex digits per
// digest byte; tests use it as the expected catalogue digest.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Deterministic filler: each byte is the top byte of a linear congruential step, so the same size
// and seed always give the same bytes, and prefixes and offsets can be compared exactly.
std::string pseudo_random(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    // The multiply and add wrap modulo 2^32 because the type is unsigned, so the step never
    // overflows in an undefined way.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

using testing_support::eventually;
using testing_support::read_file;

// Creating the parent folders first lets a test place a final or ".part" file under folders that
// run_one has not made yet.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  testing_support::write_file(path, data);
}

// Sets only base_url, so every other option keeps its default.
Options from_base(std::string base) {
  Options options;
  options.base_url = std::move(base);
  return options;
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
//   /gated/NAME    200 with the whole file once the gate is opened
//   /trickle/NAME  200 with the whole file in three pieces, `trickle_gap` apart
//   /endless/NAME  200 without a length, the file and then more, without end
class Hub {
 public:
  // Binding to a free loopback port before the listening thread starts means port_ is set, and
  // base() is usable, as soon as the constructor returns. The pattern's first group is the mode
  // word and the second group is the rest of the path.
  Hub() {
    server_.Get(R"(/(\w+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stopping_ is set before stop() so that content providers looping on the gate, a stall or a
  // trickle gap return, and the join can finish.
  ~Hub() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // Replaces any earlier file of that name; the lock is needed because serve reads files_ on the
  // server thread.
  void put(const std::string& name, std::string data) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(data);
  }
  // The Range header of every request so far ("" when none was sent).
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  // Releases every /gated transfer that is waiting; nothing closes the gate again.
  void open_gate() { gate_ = true; }
  // How much of the file /reset sends before failing.
  size_t cut = 100000;
  // Atomic because a test changes it between fetches while the provider lambda reads it on the
  // server thread.
  std::atomic<std::chrono::milliseconds> trickle_gap{std::chrono::milliseconds(1500)};

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    // Because the second group is ".+", it keeps slashes, so "/redirect/ranged/model.bin" gives
    // mode "redirect" and name "ranged/model.bin".
    std::string mode = req.matches[1];
    std::string name = req.matches[2];
    std::string data;
    {
      std::lock_guard lock(mutex_);
      ranges_.push_back(req.get_header_value("Range"));
      // operator[] inserts an empty entry for an unknown name, so an unknown file is served as an
      // empty body rather than a 404.
      data = files_[name];
    }
    // The handler decides about ranges itself; keep the server from slicing again.
    const_cast<httplib::Request&>(req).ranges.clear();
    uint64_t from = 0;
    // Only the open form "bytes=N-" is read: stoull stops at the '-', so "bytes=3000-" gives 3000.
    // Without that prefix, from stays 0.
    if (auto range = req.get_header_value("Range"); range.starts_with("bytes=")) from = std::stoull(range.substr(6));
    if (mode == "ranged" && req.has_header("Range")) {
      res.status = 206;
      // Clamping to the size turns a range at or past the end into a 206 with an empty body,
      // instead of substr throwing.
      res.set_content(data.substr(std::min<uint64_t>(from, data.size())), "application/octet-stream");
    } else if (mode == "plain" || mode == "ranged") {
      res.status = 200;
      res.set_content(data, "application/octet-stream");
    } else if (mode == "always206") {
      res.status = 206;
      res.set_content(data, "application/octet-stream");
    } else if (mode == "status") {
      // The name is the status code itself, so "/status/404" answers 404. The "no" body is what a
      // failing download must not keep.
      res.status = std::stoi(name);
      res.set_content("no", "text/plain");
    } else if (mode == "redirect") {
      res.status = 302;
      // The Location is relative and keeps the remaining segments, so "/redirect/ranged/model.bin"
      // leads to "/ranged/model.bin".
      res.set_header("Location", "/" + name);
    } else if (mode == "gated") {
      res.status = 200;
      // The lambda copies data because the provider runs after serve has returned. It polls the
      // gate every 5 ms, and stopping_ lets the destructor end it.
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this, data](size_t offset, size_t, httplib::DataSink& sink) {
                                 while (!gate_ && !stopping_) std::this_thread::sleep_for(5ms);
                                 sink.write(data.data() + offset, data.size() - offset);
                                 return true;
                               });
    } else if (mode == "trickle") {
      res.status = 200;
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this, data](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first piece goes out at once, so only the gaps between
                                 // pieces are timed against the client's read time-out.
                                 if (offset > 0) {
                                   const auto next = std::chrono::steady_clock::now() + trickle_gap.load();
                                   while (std::chrono::steady_clock::now() < next && !stopping_)
                                     std::this_thread::sleep_for(10ms);
                                 }
                                 // A piece is a third of the size plus one. For the 1 MiB file
                                 // (1048576 bytes) that gives 349526, 349526 and 349524 bytes:
                                 // three pieces with two gaps.
                                 size_t piece = std::min(data.size() - offset, data.size() / 3 + 1);
                                 sink.write(data.data() + offset, piece);
                                 // Returning false once the hub is stopping ends the transfer
                                 // early.
                                 return !stopping_;
                               });
    } else if (mode == "endless") {
      res.status = 200;
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, data](size_t offset, httplib::DataSink& sink) {
                                         // offset % size wraps back to the start of the file. Each
                                         // call writes the rest of the current copy, so the body
                                         // repeats the file with no Content-Length and no end.
                                         sink.write(data.data() + offset % data.size(),
                                                    data.size() - offset % data.size());
                                         return !stopping_;
                                       });
    } else if (mode == "reset" || mode == "stall") {
      res.status = 200;
      bool stall = mode == "stall";
      // Both modes announce the whole length, so the client expects more bytes than it will get.
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this, data, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 // In reset mode the first call writes bytes up to cut. The next
                                 // call, at offset cut, returns false, which ends the response
                                 // short of the promised length.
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
  std::atomic<bool> gate_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> ranges_;
};

class RunOneTest : public ::testing::Test {
 protected:
  // The same content is then reachable as model.bin under every mode.
  void SetUp() override { hub_.put("model.bin", content_); }

  // A catalogue file served from `path` on the hub, with the content's digest.
  models::ModelFile file(const std::string& path, const std::string& digest = "") {
    url_ = hub_.base() + path;
    digest_ = digest.empty() ? sha256_hex(content_) : digest;
    // The fields are the relative path, the URL, the digest and the size. The size is always the
    // content's size, so run_one knows the expected length even when the server sends more.
    return {"sub/model.bin", url_, digest_, content_.size()};
  }
  Status fetch(const models::ModelFile& f, Options options = {}) {
    offsets_.clear();
    // offsets_ is cleared first, so it holds only this call's progress reports.
    return run_one(f, final_, part_, cancel_, [this](uint64_t offset) { offsets_.push_back(offset); }, options);
  }

  Hub hub_;
  // 1 MiB with seed 7: large enough for several progress reports and larger than hub_.cut.
  std::string content_ = pseudo_random(1 << 20, 7);
  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path final_ = "";
  fs::path part_ = "";
  std::string url_, digest_;
  // Shared by every fetch in a test; once set, it stays set.
  std::atomic<bool> cancel_{false};
  std::vector<uint64_t> offsets_;

  // The ".part" file sits beside the final file under models/sub, with the same name plus ".part".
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
  // Exactly one request, carrying no Range header, because no ".part" file existed.
  EXPECT_EQ(hub_.ranges(), std::vector<std::string>{""});
  // Progress is reported more than once, never goes backwards and ends at the full size.
  ASSERT_GT(offsets_.size(), 1u);
  EXPECT_TRUE(std::is_sorted(offsets_.begin(), offsets_.end()));
  EXPECT_EQ(offsets_.back(), content_.size());

  // A final file of the wrong size is replaced by the rename.
  write_file(final_, "short");
  // The same fetch through a 302 also checks that the redirect is followed to the ranged file.
  ASSERT_TRUE(fetch(file("/redirect/ranged/model.bin"))) << "through a redirect";
  EXPECT_EQ(read_file(final_), content_);
}

TEST_F(RunOneTest, KilledTransferResumesWithARangeAndEndsAtTheDigest) {
  paths();
  auto killed = fetch(file("/reset/model.bin"));
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().starts_with("download interrupted: ")) << killed.error();
  // After the dropped connection, the ".part" file holds exactly the first cut bytes, ready to
  // resume.
  EXPECT_EQ(read_file(part_), content_.substr(0, hub_.cut));
  EXPECT_FALSE(fs::exists(final_));

  ASSERT_TRUE(fetch(file("/ranged/model.bin")));
  // The resumed request asks for the bytes from cut onward.
  EXPECT_EQ(hub_.ranges().back(), fmt::format("bytes={}-", hub_.cut));
  EXPECT_EQ(read_file(final_), content_);
  EXPECT_FALSE(fs::exists(part_));
  // The first progress offset is already past cut, because the bytes kept from the earlier attempt
  // count as received.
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
  // Each expected Range is "bytes=" plus the existing ".part" size (3000 of junk, or the 5000-byte
  // head), or "" when there is none. When the server ignores the range, the junk is discarded and
  // the file restarts from zero.
  const Case cases[] = {
      {"server ignoring the range restarts", junk, "/plain/model.bin", "", "bytes=3000-"},
      {"206 without a range is a fresh start", "-", "/always206/model.bin", "", ""},
      {"404", "-", "/status/404", "download failed: HTTP 404 Not Found", ""},
      {"unknown code", head, "/status/599", "download failed: HTTP 599 <unknown status code>", "bytes=5000-"},
      {"prefix resumes", head, "/ranged/model.bin", "", "bytes=5000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the models folder keeps each case from seeing the final or ".part" file left by the
    // case before.
    fs::remove_all(dir_ / "models");
    if (c.part != "-") write_file(part_, c.part);
    auto result = fetch(file(c.path));
    // back() is the request this case made; every case makes at least one.
    EXPECT_EQ(hub_.ranges().back(), c.range);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(final_), content_);
      EXPECT_FALSE(fs::exists(part_));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      // A failed status leaves an existing ".part" file exactly as it was and creates none.
      EXPECT_EQ(fs::exists(part_), c.part != "-");
      if (c.part != "-") {
        EXPECT_EQ(read_file(part_), c.part);
      }
      EXPECT_FALSE(fs::exists(final_));
    }
  }
}

// A ".part" as long as the file, or longer, is settled by its digest before
// any request: a range past its end would be refused on every retry.
TEST_F(RunOneTest, PartHoldingTheWholeFileIsCheckedBeforeAnyRequest) {
  paths();
  write_file(part_, content_);
  // Any request to /status/416 would fail, so success together with an empty request log proves
  // the whole ".part" file was hashed and renamed without asking the hub.
  ASSERT_TRUE(fetch(file("/status/416")));
  EXPECT_TRUE(hub_.ranges().empty());
  EXPECT_EQ(read_file(final_), content_);
  EXPECT_FALSE(fs::exists(part_));

  std::string wrong = content_;
  // Same length, one bit flipped at byte 10, so only the digest can tell it apart.
  wrong[10] ^= 1;
  // Both the corrupt same-length file and the longer file are discarded, and the file is fetched
  // again from zero with no Range.
  for (const std::string& part : {wrong, content_ + "more"}) {
    fs::remove(final_);
    write_file(part_, part);
    ASSERT_TRUE(fetch(file("/ranged/model.bin")));
    EXPECT_EQ(hub_.ranges().back(), "") << "started over";
    EXPECT_EQ(read_file(final_), content_);
  }
}

// Two downloads of one file at once, as two copies of the program would make
// them: the second is refused while the first holds the folder, and what the
// first renames is the file on disk, checked whole, not only the bytes it
// streamed. A writer that does not ask (an older copy) has put bytes of its
// own into the ".part" file here, and the first download refuses it.
TEST_F(RunOneTest, TwoDownloadsOfOneFileNeverReportSuccessWithAWrongFile) {
  paths();
  const auto gated = file("/gated/model.bin");
  // The first download runs on another thread, without the options argument, and blocks in the
  // gated provider until open_gate.
  auto first = std::async(std::launch::async, [&] {
    return run_one(gated, final_, part_, cancel_, [](uint64_t) {});
  });
  // The ".part" file appearing shows that the first download has started and holds the folder.
  ASSERT_TRUE(eventually([&] { return fs::exists(part_); }, 30s)) << "the first download never began";

  std::atomic<bool> keep_going{false};
  auto second = run_one(gated, final_, part_, keep_going, [](uint64_t) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another download is running");
  // The hub still has only the first download's request, so the second was refused before any
  // network access.
  EXPECT_EQ(hub_.ranges().size(), 1u) << "the second asked the hub";

  {
    // Appending while the first download is writing mimics a writer that does not check; the file
    // on disk becomes longer than the catalogue size.
    std::ofstream other(part_, std::ios::binary | std::ios::app);
    other << std::string(content_.size() + 10, 'z');
  }
  hub_.open_gate();
  // Every byte the first download streamed is correct, yet hashing the whole file on disk catches
  // the extra bytes, and both files are removed.
  auto result = first.get();
  ASSERT_FALSE(result) << "a success with a file of " << fs::file_size(final_) << " bytes";
  EXPECT_EQ(result.error(), "corrupted download, retry");
  EXPECT_FALSE(fs::exists(final_));
  EXPECT_FALSE(fs::exists(part_));

  // With both files gone, a new fetch starts cleanly and succeeds.
  ASSERT_TRUE(fetch(file("/ranged/model.bin")));
  EXPECT_EQ(read_file(final_), content_);
}

TEST_F(RunOneTest, ServerSendingMoreThanTheFileIsStoppedAtItsSize) {
  paths();
  // The endless stream has no Content-Length, so only the catalogue size can stop it.
  auto result = fetch(file("/endless/model.bin"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "corrupted download, retry");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(final_));
  ASSERT_FALSE(offsets_.empty());
  // Progress never passes the catalogue size, even though the server keeps sending.
  EXPECT_LE(offsets_.back(), content_.size());
}

// The read time-out is the longest wait for the next data, not an average
// speed: pieces that come further apart than it end the download.
TEST_F(RunOneTest, ReadTimeOutIsTheWaitForTheNextData) {
  paths();
  // Gaps well either side of the limit, so that a loaded machine's delays move neither across it.
  Options quick;
  quick.read_timeout = 2s;
  // Each gap between pieces is four times the 2 s limit, so the second piece never arrives in
  // time.
  hub_.trickle_gap = 8s;
  auto slow = fetch(file("/trickle/model.bin"), quick);
  ASSERT_FALSE(slow);
  // The message gives the limit in milliseconds.
  EXPECT_EQ(slow.error(), "download interrupted: no data received for 2000 ms");
  // A time-out keeps the ".part" file so that a later attempt can resume.
  EXPECT_TRUE(fs::exists(part_));

  // Gaps of 200 ms, ten times shorter than the limit, let the whole file through.
  hub_.trickle_gap = 200ms;
  auto steady = fetch(file("/trickle/model.bin"), quick);
  EXPECT_TRUE(steady) << steady.error();
}

TEST_F(RunOneTest, DigestMismatchDeletesThePartFile) {
  paths();
  // A digest different from the content's, so the download completes but the check fails.
  auto result = fetch(file("/ranged/model.bin", std::string(64, '0')));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "corrupted download, retry");
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(final_));
  // The next attempt starts from zero.
  ASSERT_TRUE(fetch(file("/ranged/model.bin")));
  // No Range is sent, because the failed check deleted the ".part" file.
  EXPECT_EQ(hub_.ranges().back(), "");
}

TEST_F(RunOneTest, CancelIsSeenAtTheFirstChunkAndKeepsThePartFile) {
  paths();
  std::string head = content_.substr(0, 4096);
  write_file(part_, head);
  // The flag is set before the fetch, so cancellation is seen at the first chunk received.
  cancel_ = true;
  auto result = fetch(file("/ranged/model.bin"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  // No progress is reported and the ".part" file keeps only its old head, so none of the
  // response's bytes were appended.
  EXPECT_TRUE(offsets_.empty());
  EXPECT_EQ(read_file(part_), head);
  EXPECT_FALSE(fs::exists(final_));
}

TEST_F(RunOneTest, StallRefusedConnectionFullDiskAndUnwritableFolder) {
  paths();
  Options quick;
  quick.read_timeout = 1s;
  auto stalled = fetch(file("/stall/model.bin"), quick);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("download interrupted: ")) << stalled.error();
  // The 200 answer made run_one start the ".part" file over, and the stall then left it empty.
  EXPECT_EQ(fs::file_size(part_), 0u) << "the answer was 200, so the part file was started over";

  // ClosedPort provides a loopback port with nothing listening, so the connection is refused.
  test_support::ClosedPort closed;
  int port = closed.port();
  // Built by hand, reusing digest_ from the earlier file() call, with the URL set to the closed
  // port.
  models::ModelFile nowhere{"sub/model.bin", "", digest_, content_.size()};
  std::string url = fmt::format("http://127.0.0.1:{}/x", port);
  nowhere.url = url;
  auto refused = fetch(nowhere);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("download failed: ")) << refused.error();
  // The refused connection leaves the empty ".part" file from the stall untouched.
  EXPECT_EQ(fs::file_size(part_), 0u);

  // A file that cannot grow any further: the write fails, the transfer stops.
  fs::remove(part_);
  {
    // Ignoring SIGXFSZ makes a write past the file-size limit fail with EFBIG instead of killing
    // the test process. The limit and the handler are both restored before any assertion runs.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // 300000 bytes, well under the 1 MiB content, so writing stops part way through.
    small.rlim_cur = 300000;
    setrlimit(RLIMIT_FSIZE, &small);
    auto full = fetch(file("/ranged/model.bin"));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    // The expected text is built from the standard file_too_large message, so it matches whatever
    // wording the platform uses.
    EXPECT_EQ(full, Status(fail("writing model file: " + std::make_error_code(std::errc::file_too_large).message())));
    EXPECT_FALSE(fs::exists(final_));
    EXPECT_LE(fs::file_size(part_), 300000u) << "the part file keeps what could be written";
  }

  // A regular file named "blocker" stands where a folder is needed, so creating blocker/sub fails.
  write_file(dir_ / "blocker", "file");
  final_ = dir_ / "blocker" / "sub" / "model.bin";
  part_ = dir_ / "blocker" / "sub" / "model.bin.part";
  auto blocked = fetch(file("/ranged/model.bin"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("creating models dir: ")) << blocked.error();
}

TEST_F(RunOneTest, HttpsIsVerifiedAgainstTheTrustedRoots) {
  paths();
  test_support::HttpsServer server;
  server.routes().Get("/model.bin", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(content_, "application/octet-stream");
  });
  server.start();
  std::string url = server.base_url() + "/model.bin";
  std::string digest = sha256_hex(content_);
  models::ModelFile f{"sub/model.bin", url, digest, content_.size()};

  auto untrusted = fetch(f);  // the built-in public roots do not know the test CA
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("download failed: ")) << untrusted.error();
  // Because the TLS handshake fails, no ".part" file is created.
  EXPECT_FALSE(fs::exists(part_));

  Options trusting;
  // Passing the test server's CA in PEM form makes its certificate verify.
  trusting.trusted_roots = server.ca_pem();
  auto trusted = fetch(f, trusting);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(read_file(final_), content_);
}

TEST(ModelsDownload, HashExistingAndPercentAndAddresses) {
  testing_support::TempDir temp;
  const fs::path& dir = temp.path();
  std::string data = pseudo_random(200000, 3);  // spans several 64 KiB blocks
  write_file(dir / "a.part", data);
  auto partial = models::download::hash_existing(dir / "a.part");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->length, data.size());
  EXPECT_EQ(partial->digest.hex_digest(), sha256_hex(data));
  // A missing file counts as empty: length 0 and the digest of no bytes.
  auto missing = models::download::hash_existing(dir / "none.part");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->length, 0u);
  EXPECT_EQ(missing->digest.hex_digest(), sha256_hex(""));
  // A directory cannot be read as a file, which gives the prefixed error.
  auto folder = models::download::hash_existing(dir);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("reading partial download: ")) << folder.error();

  using models::download::percent_of;
  // A zero total reports 100, and results are floored and capped: 999 of 1000 is 99, and 5000 of
  // 1000 is 100.
  EXPECT_EQ(percent_of(0, 0), 100u);
  EXPECT_EQ(percent_of(5, 0), 100u);
  EXPECT_EQ(percent_of(0, 1000), 0u);
  EXPECT_EQ(percent_of(999, 1000), 99u);
  EXPECT_EQ(percent_of(1000, 1000), 100u);
  EXPECT_EQ(percent_of(5000, 1000), 100u);
  // UINT64_MAX/200 times 100 still fits (about UINT64_MAX/2), and dividing by UINT64_MAX gives 0.
  // For UINT64_MAX/2, times 100 saturates at UINT64_MAX, and the division gives 1 rather than 50.
  EXPECT_EQ(percent_of(UINT64_MAX / 200, UINT64_MAX), 0u);
  EXPECT_EQ(percent_of(UINT64_MAX / 2, UINT64_MAX), 1u) << "the product saturates";
  EXPECT_EQ(percent_of(UINT64_MAX, UINT64_MAX), 1u);

  models::ModelFile f{"x.bin", "https://huggingface.co/org/repo/resolve/main/x.bin", "", 0};
  EXPECT_EQ(models::download::url_for(f, {}), f.url);
  Options local;
  local.base_url = "http://127.0.0.1:9";
  // With a base_url set, the URL's path after the host is appended to the base.
  EXPECT_EQ(models::download::url_for(f, local), "http://127.0.0.1:9/org/repo/resolve/main/x.bin");
}

// The download task and the two commands, against a loopback hub and a
// private data directory.
class DownloadTask : public ::testing::Test {
 protected:
  DownloadTask() {
    // a.bin is served by ranged mode and b.bin by plain mode, which ignores ranges.
    hub_.put("pair/a.bin", a_);
    hub_.put("pair/b.bin", b_);
  }

  // Waits until "model-download-done" was emitted `count` times.
  std::vector<FakeShell::Call> wait_done(size_t count = 1) {
    // Gives up after 20 s and returns the calls anyway, so callers still check the event counts.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (shell_.events(std::string(models::download::DONE_EVENT)).size() < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return shell_.calls();
  }
  settings::Settings saved() const { return settings::load(data_.path()); }
  fs::path models() const { return data_.path() / "models"; }

  Hub hub_;
  std::string a_ = pseudo_random(300000, 1);
  std::string b_ = pseudo_random(700000, 2);
  std::string a_sha_ = sha256_hex(a_), b_sha_ = sha256_hex(b_);
  std::string a_url_ = hub_.base() + "/ranged/pair/a.bin";
  std::string b_url_ = hub_.base() + "/plain/pair/b.bin";
  // The two files total 300000 + 700000 = 1,000,000 bytes, the total in the progress events.
  models::ModelFile files_[2] = {{"pair/a.bin", a_url_, a_sha_, a_.size()}, {"pair/b.bin", b_url_, b_sha_, b_.size()}};
  models::CatalogEntry speech_{"pair", "Test", "~1 MB RAM", files_, models::ModelEngine::Parakeet};
  models::CatalogEntry formatter_{"fmt", "Test", "~1 MB RAM", files_, models::ModelEngine::Formatter};

  testing_support::TempDir data_;
  // models() and saved() read under data_, the same path this fixture places in the environment
  // variable.
  testing_support::ScopedEnv env_{"OSTREL_VOICE_DATA_DIR", data_.path().string()};
  FakeShell shell_;
  platform::Services services_{.shell = &shell_};
  orchestrator::App app_;
  runtime::Runtime rt_{2, 2};
  orchestrator::AppHandle handle_{services_, rt_, app_};
};

TEST_F(DownloadTask, SkipsCompleteFilesRestartsIgnoredRangeAndSelectsThePendingModel) {
  settings::Settings before;
  before.active_provider = settings::Provider::Groq;
  ASSERT_TRUE(settings::save(data_.path(), before));
  // a.bin is already complete, so the task skips it without a request.
  write_file(models() / "pair/a.bin", a_);               // complete: skipped
  // "not b at all" is 12 bytes, which is why the only request asks for "bytes=12-". The plain
  // server answers 200, so b.bin starts over.
  write_file(models() / "pair/b.bin.part", "not b at all");  // the server ignores the range
  app_.pending_choice.set("pair");
  // The active download and the pending choice are set as they would be when a start command
  // begins the task; success clears both.
  app_.active_download.set(std::make_shared<models::download::ActiveDownload>());

  runtime::block_on(rt_, models::download::run(handle_, speech_, std::make_shared<std::atomic<bool>>(false)));

  EXPECT_EQ(read_file(models() / "pair/b.bin"), b_);
  EXPECT_FALSE(fs::exists(models() / "pair/b.bin.part"));
  EXPECT_EQ(hub_.ranges(), std::vector<std::string>{"bytes=12-"}) << "only b was requested";
  EXPECT_EQ(app_.active_download.get(), nullptr);
  EXPECT_EQ(app_.pending_choice.get(), std::nullopt);
  EXPECT_EQ(saved().local_model, "pair");
  EXPECT_EQ(saved().active_provider, settings::Provider::Local);

  auto calls = shell_.calls();
  ASSERT_GE(calls.size(), 3u);
  // Settings change once, just before the done event, because the pending model became the local
  // one and the provider switched to Local.
  EXPECT_EQ(calls[calls.size() - 2], emitted("settings-changed", "null"));
  EXPECT_EQ(calls.back(), emitted("model-download-done", R"({"error":null,"id":"pair","ok":true})"));
  std::vector<uint64_t> received;
  std::set<uint64_t> percents;
  // Every call before the last two is a progress event.
  for (size_t i = 0; i + 2 < calls.size(); ++i) {
    ASSERT_EQ(calls[i].name, "model-download-progress");
    auto payload = json::parse(calls[i].payload).value();
    EXPECT_EQ(json::compact(payload).value(),
              fmt::format(R"({{"id":"pair","received":{},"total":1000000}})", payload["received"].get<uint64_t>()));
    received.push_back(payload["received"].get<uint64_t>());
    // A percentage repeated across two events would fail the insert, so at most one event is sent
    // per whole percent.
    EXPECT_TRUE(percents.insert(received.back() * 100 / 1000000).second) << "one event per whole percentage";
  }
  ASSERT_FALSE(received.empty());
  // a.bin's bytes are counted before any of b.bin arrives.
  EXPECT_GT(received.front(), a_.size()) << "the skipped file counts as received";
  EXPECT_EQ(received.back(), 1000000u);
}

TEST_F(DownloadTask, CompleteEntryFinishesAtOnceAndTurnsTheFormatterOn) {
  write_file(models() / "pair/a.bin", a_);
  write_file(models() / "pair/b.bin", b_);
  app_.enable_formatter_after = true;
  runtime::block_on(rt_, models::download::run(handle_, formatter_, std::make_shared<std::atomic<bool>>(false)));
  // Both files are complete, so the task makes no request and only emits its results.
  EXPECT_TRUE(hub_.ranges().empty());
  EXPECT_EQ(shell_.calls(), (std::vector<FakeShell::Call>{
                                emitted("settings-changed", "null"),
                                emitted("model-download-done", R"({"error":null,"id":"fmt","ok":true})"),
                            }));
  EXPECT_TRUE(saved().formatter_enabled);
  // The flag is used once and cleared, so the second run below saves nothing.
  EXPECT_FALSE(app_.enable_formatter_after);

  // Without the flag a finished formatter download changes no setting.
  shell_.clear();
  runtime::block_on(rt_, models::download::run(handle_, formatter_, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_EQ(shell_.calls(), (std::vector<FakeShell::Call>{
                                emitted("model-download-done", R"({"error":null,"id":"fmt","ok":true})"),
                            }));
}

TEST_F(DownloadTask, FailureKeepsThePendingChoiceForTheNextSuccess) {
  std::string missing = hub_.base() + "/status/404";
  // a.bin downloads normally; b.bin points at a 404.
  models::ModelFile broken[] = {{"pair/a.bin", a_url_, a_sha_, a_.size()}, {"pair/b.bin", missing, b_sha_, b_.size()}};
  models::CatalogEntry failing{"pair", "Test", "", broken, models::ModelEngine::Whisper};
  app_.pending_choice.set("pair");
  runtime::block_on(rt_, models::download::run(handle_, failing, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_EQ(shell_.events("model-download-done"),
            std::vector<std::string>{R"({"error":"download failed: HTTP 404 Not Found","id":"pair","ok":false})"});
  EXPECT_TRUE(shell_.events("settings-changed").empty());
  EXPECT_EQ(app_.pending_choice.get(), "pair");
  // a.bin, finished before b.bin failed, stays on disk.
  EXPECT_TRUE(fs::exists(models() / "pair/a.bin")) << "files finished before the failure stay";
  EXPECT_NE(saved().local_model, "pair");

  shell_.clear();
  runtime::block_on(rt_, models::download::run(handle_, speech_, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_EQ(shell_.events("model-download-done"), std::vector<std::string>{R"({"error":null,"id":"pair","ok":true})"});
  EXPECT_EQ(saved().local_model, "pair");
  EXPECT_EQ(app_.pending_choice.get(), std::nullopt);
}

TEST_F(DownloadTask, OneDownloadAtATimeAndCancelEndsItAtTheFirstChunk) {
  // The real catalogue entry, fetched from the loopback hub; the body waits for the gate.
  const auto& base = *models::entry("base-q5_1");
  std::string path = std::string(models::download::url_for(base.files[0], from_base("http://h"))).substr(9);
  hub_.put(path, std::string(4096, 'w'));
  Options gated = from_base(hub_.base() + "/gated");

  EXPECT_EQ(models::download_model(handle_, app_, "nope", true, gated), Status(fail("unknown model")));
  // The start succeeds, sets the pending choice and leaves the download blocked at the gate.
  ASSERT_TRUE(models::download_model(handle_, app_, "base-q5_1", true, gated));
  EXPECT_EQ(app_.pending_choice.get(), "base-q5_1");
  EXPECT_EQ(models::download_model(handle_, app_, "small-q5_1", true, gated),
            Status(fail("another download is running")));
  EXPECT_EQ(models::download_model(handle_, app_, "s1-mini", true, gated), Status(fail("another download is running")));
  EXPECT_EQ(app_.pending_choice.get(), "base-q5_1") << "a refused start touches nothing";
  EXPECT_FALSE(app_.enable_formatter_after);
  // The first listed model is the one downloading.
  EXPECT_EQ(models::list_models(app_)[0].state, "downloading");
  EXPECT_EQ(models::delete_model(handle_, app_, "base-q5_1"), Status(fail("cancel the download first")));

  // Cancelling before the gate opens means the flag is already set when the first chunk arrives,
  // so no progress is reported.
  models::cancel_download(app_);
  hub_.open_gate();
  wait_done();
  EXPECT_EQ(shell_.events("model-download-done"),
            std::vector<std::string>{R"({"error":"cancelled","id":"base-q5_1","ok":false})"});
  EXPECT_TRUE(shell_.events("model-download-progress").empty());
  EXPECT_EQ(app_.active_download.get(), nullptr);
  EXPECT_EQ(app_.pending_choice.get(), "base-q5_1") << "the choice survives the cancel";
  // The ".part" file is kept after a cancel, ready to resume.
  EXPECT_TRUE(fs::exists(models() / "ggml-base-q5_1.bin.part"));

  // A new download has a flag of its own: the earlier cancel does not reach it.
  ASSERT_TRUE(models::download_model(handle_, app_, "base-q5_1", false, from_base(hub_.base() + "/status/404")));
  // Waits for the second done event, since the first is already counted.
  wait_done(2);
  EXPECT_EQ(shell_.events("model-download-done").back(),
            R"({"error":"download failed: HTTP 404 Not Found","id":"base-q5_1","ok":false})");
  models::cancel_download(app_);  // nothing running: no effect
}

}  // namespace
