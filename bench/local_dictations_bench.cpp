// A day of dictation in a few minutes: whole dictations through the built program on the test
// desktop (the dictation key held through XTest while speech plays into the microphone, the
// text pasted, the history written), the PSS of the program's whole process tree read a few
// seconds after each. First with a cloud service at a loopback server (the control: the same
// program, pages and capture, without an on-device engine), then with the on-device engine: the
// registry's real tiny.en model, quantised as the catalogue's base model is and made as long as
// that entry's file, in the data folder under its name, so the program takes it for that model.
// The last line is the on-device growth per dictation after the first (the fitted slope of the
// tree's anonymous memory: the rest of its PSS is its share of the libraries, which moves with
// what else runs on the machine) and the PSS after the last. Run it through
// bench/local_dictations.sh (inside scripts/test-env).
//
// `local_dictations_bench BUILD_DIR [DICTATIONS]`
//
// `local_dictations_bench --engines [JOBS]` measures the engines alone instead, each in processes of
// its own: whisper (tiny.en), Parakeet (a transducer of random weights of the same structure) and
// the formatter's rewrite (a Qwen3-0.6B-shaped decoder answering a fixed table), JOBS jobs each,
// handed to the blocking pool as the program once did and to the engine's own thread as it does
// now; the process's anonymous memory and threads after each job.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/parakeet_files.h"
#include "fixtures/qwen3_files.h"
#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "formatter/host.h"
#include "history_read.h"
#include "keychain.h"
#include "lib/dry_run.h"
#include "models/catalog.h"
#include "platform/credential_store.h"
#include "providers/local.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "support/https_server.h"

// Last: Xlib's macros (Status, Success, True, ...) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kDictationKeycode = 108;  // right Alt, the default dictation key
constexpr const char* kLocalModel = "base-q5_1";
constexpr const char* kSentence = "Hello world. This is a test of the dictation program.";
constexpr auto kSettle = 3s;  // from the history entry to the reading

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "local_dictations: {}\n", why);
  std::exit(1);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A temporary folder, removed with what it holds.
struct Scratch {
  explicit Scratch(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) die("no temporary folder");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv without a shell; its standard output, or none when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

bool microphone_in_use() {
  auto streams = run({"pactl", "list", "short", "source-outputs"});
  return streams && streams->find_first_not_of(" \t\n") != std::string::npos;
}

// The program under test, its standard error in `log`, ended with it.
class Program {
 public:
  Program(const fs::path& binary, const fs::path& data, const fs::path& log, const std::vector<std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    entries.push_back("OSTREL_VOICE_DATA_DIR=" + data.string());
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = binary.string();
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  const fs::path tasks = fmt::format("/proc/{}/task", pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string name = read_text(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// `pid` and every process descended from it.
std::vector<pid_t> process_tree(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent follows the command's closing parenthesis: "PID (comm) STATE PPID ...".
    const std::string stat = read_text(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree{pid};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [child, of] : parent) {
      if (of == tree[i]) tree.push_back(child);
    }
  }
  return tree;
}

struct Reading {
  double pss_mb = 0, anon_mb = 0;  // the whole tree
  double program_pss_mb = 0, program_anon_mb = 0;  // the program's own process
  std::vector<std::string> threads;  // the program's own, by name
};

double rollup_kib(pid_t pid, const std::string& field) {
  std::istringstream in(read_text(fmt::format("/proc/{}/smaps_rollup", pid)));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

Reading read_memory(pid_t pid) {
  Reading r;
  for (pid_t p : process_tree(pid)) {
    r.pss_mb += rollup_kib(p, "Pss") / 1024;
    r.anon_mb += rollup_kib(p, "Pss_Anon") / 1024;
  }
  r.program_pss_mb = rollup_kib(pid, "Pss") / 1024;
  r.program_anon_mb = rollup_kib(pid, "Pss_Anon") / 1024;
  r.threads = thread_names(pid);
  return r;
}

class DictationKey {
 public:
  DictationKey() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) die("no X display (run it through bench/local_dictations.sh)");
  }
  ~DictationKey() { XCloseDisplay(display_); }
  DictationKey(const DictationKey&) = delete;
  DictationKey& operator=(const DictationKey&) = delete;
  void press(bool down) {
    XTestFakeKeyEvent(display_, kDictationKeycode, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// One whole dictation: the key held while the speech plays, then the history entry it leaves.
void dictate(DictationKey& key, const fs::path& data, const fs::path& speech, const fs::path& log) {
  const size_t before = history::read_recent(data, 1000).size();
  key.press(true);
  if (!eventually(microphone_in_use, 30s)) {
    key.press(false);
    die("the capture never opened; the program said:\n" + read_text(log));
  }
  const bool played = run({"paplay", "--latency-msec=20", "-d", "vsink", speech.string()}).has_value();
  std::this_thread::sleep_for(200ms);  // the tail still on its way through the sound server
  key.press(false);
  if (!played) die("paplay could not play the speech into the microphone");
  std::vector<history::HistoryEntry> entries;
  if (!eventually([&] { return (entries = history::read_recent(data, 1000)).size() > before; }, 120s)) {
    die("the dictation left no history entry; the program said:\n" + read_text(log));
  }
  if (!entries.front().ok || entries.front().text.empty()) {
    die(fmt::format("the dictation failed ({}); the program said:\n{}", entries.front().error.value_or("no text"),
                    read_text(log)));
  }
}

struct Series {
  std::vector<Reading> readings;
  // Per dictation after the first: the fitted slope of the readings' anonymous part, or of the
  // whole PSS. The file-backed rest is the tree's share of the libraries it maps, which moves
  // with whatever else on the machine maps them (other programs with WebKit, GTK, Mesa).
  double growth_mb(bool anonymous = true) const;
};

Series dictations(const fs::path& binary, const fs::path& data, const std::vector<std::string>& env,
                  const fs::path& speech, int count) {
  const fs::path log = data.parent_path() / (data.filename().string() + "-stderr.txt");
  Program program(binary, data, log, env);
  if (program.pid() <= 0) die("cannot start " + binary.string());
  auto listening = [&] {
    for (const auto& name : thread_names(program.pid())) {
      if (name == "hotkey-listener") return true;
    }
    return false;
  };
  if (!eventually(listening, 60s)) die("the program never listened for the dictation key:\n" + read_text(log));
  DictationKey key;
  Series series;
  for (int i = 0; i < count; ++i) {
    dictate(key, data, speech, log);
    std::this_thread::sleep_for(kSettle);
    series.readings.push_back(read_memory(program.pid()));
  }
  return series;
}

double slope(const std::vector<double>& values);

double Series::growth_mb(bool anonymous) const {
  std::vector<double> mb;
  for (const auto& r : readings) mb.push_back(anonymous ? r.anon_mb : r.pss_mb);
  return slope(mb);
}

std::string list(const Series& s, const std::function<double(const Reading&)>& of) {
  std::string out;
  for (const auto& r : s.readings) out += fmt::format("{}{:.0f}", out.empty() ? "" : " ", of(r));
  return out;
}

// The threads of `after` that `before` does not have, by name and count ("rt-blocking-3 x2").
std::string added_threads(const Reading& before, const Reading& after) {
  std::map<std::string, int> count;
  for (const auto& name : after.threads) ++count[name];
  for (const auto& name : before.threads) --count[name];
  std::string out;
  for (const auto& [name, n] : count) {
    if (n > 0) out += fmt::format("{}{}{}", out.empty() ? "" : ", ", name, n > 1 ? fmt::format(" x{}", n) : "");
  }
  return out.empty() ? "none" : out;
}

void report(const std::string& what, const Series& s) {
  const Reading& first = s.readings.front();
  const Reading& last = s.readings.back();
  fmt::print("local_dictations {}: PSS after each (MB): {}\n", what, list(s, [](const Reading& r) { return r.pss_mb; }));
  fmt::print("local_dictations {}: of it anonymous (MB): {}\n", what, list(s, [](const Reading& r) { return r.anon_mb; }));
  fmt::print("local_dictations {}: of it the program's own process (MB): {}, anonymous {}\n", what,
             list(s, [](const Reading& r) { return r.program_pss_mb; }),
             list(s, [](const Reading& r) { return r.program_anon_mb; }));
  fmt::print(
      "local_dictations {}: {:.1f} MB per dictation after the first (anonymous; {:.1f} MB of the whole PSS); "
      "{:.0f} MB PSS after {} ({:.2f} x after 1, {:.0f} MB); the program's threads {} -> {} (new since the first: "
      "{})\n",
      what, s.growth_mb(), s.growth_mb(false), last.pss_mb, s.readings.size(), last.pss_mb / first.pss_mb,
      first.pss_mb, first.threads.size(), last.threads.size(), added_threads(first, last));
  std::fflush(stdout);
}

// The least-squares slope of `values` over their index.
double slope(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x, sy += values[i], sxx += x * x, sxy += x * values[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// One engine's jobs in this process, on the blocking pool or the engine's own thread; prints the
// anonymous memory (MB) and the thread count after each.
int engine_child(const std::string& engine, const std::string& where, int jobs, const fs::path& dir) {
  providers::local::silence_engine_logs();
  auto wav = fixtures::spoken_wav(kSentence);
  if (!wav) die(wav.error());
  auto pcm = providers::local::decode_wav_16k_mono(*wav);
  if (!pcm) die(pcm.error());
  providers::local::pad_to_minimum(*pcm);
  auto host = std::make_shared<providers::local::ModelHost>();
  auto formatter = std::make_shared<formatter::FormatterHost>();
  providers::local::ModelFiles speech;
  const models::ModelFile formatter_files[] = {
      {"s1-mini/s1-mini-q4_k_m.gguf", "", "", fs::exists(dir / "models/s1-mini/s1-mini-q4_k_m.gguf")
                                                  ? fs::file_size(dir / "models/s1-mini/s1-mini-q4_k_m.gguf")
                                                  : 0},
      {"s1-mini/tokenizer.json", "", "", fs::file_size(fixtures::qwen3_tokenizer())}};
  const models::CatalogEntry formatter_entry{"s1-mini", "", "", formatter_files, models::ModelEngine::Formatter};
  runtime::Lane lane = runtime::Lane::Speech;
  std::function<bool()> job;
  if (engine == "whisper") {
    speech = {"tiny.en", providers::local::Engine::Whisper, {{dir / "tiny.en.bin", fs::file_size(dir / "tiny.en.bin")}}};
  } else if (engine == "parakeet") {
    speech = {"parakeet", providers::local::Engine::Parakeet, {}};
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
      speech.files.push_back({dir / "parakeet" / name, fs::file_size(dir / "parakeet" / name)});
    }
  } else {
    lane = runtime::Lane::Formatter;
  }
  int round = 0;
  if (engine == "formatter") {
    // Texts of different lengths, so that the decoder's context is made again as a day's would be.
    job = [&] {
      const std::string text = round++ % 2 ? std::string(kSentence) + " " + kSentence + " " + kSentence : kSentence;
      (void)formatter->format_now(text, formatter::Style::Casual, formatter_entry);
      return true;
    };
  } else {
    job = [&] { return host->transcribe(speech, false, *pcm, std::nullopt, std::nullopt).has_value(); };
  }
  runtime::Runtime rt;
  for (int i = 0; i < jobs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto ran = where != "pool" ? runtime::block_on(rt, runtime::spawn_on_lane(rt, lane, job))
                               : runtime::block_on(rt, runtime::spawn_blocking(rt, job));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!ran || !*ran) die(fmt::format("{} job {} failed", engine, i + 1));
    const Reading r = read_memory(getpid());
    fmt::print("{:.1f} {} {:.1f}\n", r.program_anon_mb, r.threads.size(), took.count());
    std::fflush(stdout);
  }
  return 0;
}

const std::map<std::string, std::string> kWhere = {{"pool", "blocking pool"}, {"lane", "engine's own thread"}};

// The engines alone, each on the blocking pool and on its own thread, in processes of their own.
int engines(const char* self, int jobs) {
  const Scratch scratch("ostrel-engine-jobs");
  const fs::path& dir = scratch.path;
  if (auto st = fixtures::convert_ct2_tiny_en(fixtures::test_models_dir() / "tiny.en-ct2", dir / "tiny.en.bin"); !st) {
    die(st.error());
  }
  fs::create_directories(dir / "parakeet");
  if (auto st = fixtures::write_random_parakeet(dir / "parakeet"); !st) die(st.error());
  // The prompt's last token is a blank line; the answer is two words and the end of the turn.
  fixtures::NextTokenTable table{{{271, 9707}, {9707, 1879}, {1879, 151645}}, 151645};
  const fs::path gguf = dir / "models/s1-mini/s1-mini-q4_k_m.gguf";
  fs::create_directories(gguf.parent_path());
  if (auto st = fixtures::write_qwen3_gguf(gguf, fixtures::kQwen3_0_6B, table); !st) die(st.error());
  fs::copy_file(fixtures::qwen3_tokenizer(), dir / "models/s1-mini/tokenizer.json");
  for (const char* engine : {"whisper", "parakeet", "formatter"}) {
    for (const char* where : {"pool", "lane"}) {
      const std::string out = (dir / "out.txt").string();
      const std::string cmd = fmt::format("OSTREL_VOICE_DATA_DIR='{}' '{}' --engine {} {} {} '{}' >'{}'", dir.string(),
                                          self, engine, where, jobs, dir.string(), out);
      if (std::system(cmd.c_str()) != 0) die(fmt::format("the {} jobs on the {} failed", engine, where));
      std::vector<double> anon;
      std::vector<int> threads;
      std::vector<double> ms;
      std::istringstream in(read_text(out));
      for (double a = 0; in >> a;) {
        int t = 0;
        double m = 0;
        in >> t >> m;
        anon.push_back(a);
        threads.push_back(t);
        ms.push_back(m);
      }
      if (anon.size() != static_cast<size_t>(jobs)) die(fmt::format("the {} jobs on the {} gave no figures", engine, where));
      std::string list;
      for (double a : anon) list += fmt::format("{}{:.0f}", list.empty() ? "" : " ", a);
      // The first job loads the model; the others' median time.
      std::vector<double> later(ms.begin() + 1, ms.end());
      std::sort(later.begin(), later.end());
      fmt::print("local_dictations engine {} on the {}: anonymous memory after each job (MB): {}; {:.1f} MB per job "
                 "after the first; threads {} -> {}; a job after the first {:.0f} ms (median)\n",
                 engine, kWhere.at(where), list, slope(anon), threads.front(), threads.back(),
                 later.empty() ? 0.0 : later[later.size() / 2]);
      std::fflush(stdout);
    }
  }
  return 0;
}

settings::Settings base_settings() {
  settings::Settings s;
  s.onboarding_completed = true;
  // A benchmark keeps to the loopback: no update check.
  s.auto_update = false;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: local_dictations_bench BUILD_DIR [DICTATIONS] | --engines [JOBS]");
  if (std::string(argv[1]) == "--engine" && argc == 6) return engine_child(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  if (std::string(argv[1]) == "--engines") {
    if (bench::dry_run(argv[0], {bench::file(fixtures::test_models_dir() / "tiny.en-ct2", "the tiny.en model"),
                                 bench::file(fixtures::qwen3_tokenizer(), "the Qwen3 tokenizer")})) {
      return 0;
    }
    return engines(argv[0], argc > 2 ? std::atoi(argv[2]) : 20);
  }
  const fs::path build = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 20;
  if (count < 2) die("at least 2 dictations");
  const fs::path tiny_en = fixtures::test_models_dir() / "tiny.en-ct2";
  if (bench::dry_run(argv[0], {bench::file(build / "ostrel-voice", "the program"),
                               bench::file(build / "ostrel-voice-loopback", "the program with its cloud at loopback"),
                               bench::file(tiny_en / "model.bin", "the tiny.en model's weights"),
                               bench::file(tiny_en / "vocabulary.txt", "the tiny.en model's vocabulary"),
                               bench::program("paplay"), bench::program("pactl"), bench::program("espeak-ng"),
                               bench::program("sox")})) {
    return 0;
  }
  if (std::getenv("OSTREL_TEST_ENV_INNER") == nullptr) die("run it inside scripts/test-env");

  const Scratch scratch("ostrel-local-dictations");
  const fs::path& work = scratch.path;

  auto wav = fixtures::spoken_wav(kSentence);
  if (!wav) die("no speech: " + wav.error());
  const fs::path speech = work / "speech.wav";
  std::ofstream(speech, std::ios::binary).write(reinterpret_cast<const char*>(wav->data()),
                                                static_cast<std::streamsize>(wav->size()));

  // The control: the same dictations sent to a cloud service at loopback.
  test_support::HttpsServer service;
  service.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format(R"({{"text":" {} "}})", kSentence), "application/json");
  });
  service.start();
  const fs::path ca = work / "loopback-ca.pem";
  std::ofstream(ca) << *service.ca_pem();
  auto keyring = platform::make_system_credential_store();
  if (auto st = keychain::set_key(*keyring, settings::Provider::OpenAi, "sk-bench-loopback"); !st) {
    die("cannot store the service's key: " + st.error());
  }
  const fs::path cloud_data = work / "cloud";
  fs::create_directories(cloud_data);
  settings::Settings cloud = base_settings();
  cloud.active_provider = settings::Provider::OpenAi;
  if (auto st = settings::save(cloud_data, cloud); !st) die(st.error());
  const Series control = dictations(build / "ostrel-voice-loopback", cloud_data,
                                    {"OSTREL_LOOPBACK_CLOUD_URL=" + service.base_url(),
                                     "OSTREL_LOOPBACK_CLOUD_CA=" + ca.string()},
                                    speech, count);
  (void)keychain::delete_key(*keyring, settings::Provider::OpenAi);
  report("cloud at loopback", control);

  const fs::path local_data = work / "local";
  const models::CatalogEntry* entry = models::entry(kLocalModel);
  if (entry == nullptr || entry->files.size() != 1) die("no single-file catalogue entry " + std::string(kLocalModel));
  const fs::path model = models::path_in(local_data / "models", entry->files[0]);
  fs::create_directories(model.parent_path());
  if (auto st = fixtures::convert_ct2_tiny_en(tiny_en, model, fixtures::Weights::Q5_1, entry->files[0].size); !st) {
    die("cannot make the model: " + st.error());
  }
  settings::Settings local = base_settings();
  local.active_provider = settings::Provider::Local;
  local.local_model = kLocalModel;
  if (auto st = settings::save(local_data, local); !st) die(st.error());
  const Series engine = dictations(build / "ostrel-voice", local_data, {}, speech, count);
  report("on-device (whisper, tiny.en)", engine);

  fmt::print("local_dictations: {:.1f} MB per dictation after the first (target <= 2); {:.0f} MB PSS after {} "
             "(target <= 1.5 x after 1)\n",
             engine.growth_mb(), engine.readings.back().pss_mb, engine.readings.size());
  return 0;
}
