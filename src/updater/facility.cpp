/*
 * Drives one update through three calls on a Facility made by build. check fetches the manifest
 * under a byte bound and a whole-request time limit, then reads the chosen package's signed
 * comment before anything large is fetched. download fetches the package under only a stall limit
 * and verifies it against the configured key. install unpacks it into a scratch folder beside the
 * application folder and hands that to the platform's swap. signed_as is shared by check and
 * download, so the signed version and platform are tested twice: once from the comment alone, once
 * after the package's signature holds.
 */
#include "updater/facility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "files.h"
#include "http/client.h"
#include "http/status.h"
#include "logging.h"
#include "platform/self_update.h"
#include "updater/manifest.h"
#include "updater/package.h"

namespace updater {
namespace {

// Every request fails when `timeout` passes without a byte. The manifest is
// small and must come within `timeout` in all: a server that trickles it
// would otherwise hold the pass, and every later one, for as long as it
// likes. A package is large: its download may take as long as it keeps coming.
enum class Whole { Limited, AsLongAsItComes };

// Either is read into memory before anything about it is checked, so each
// has a bound, which `what` names in the error.
Result<std::string> fetch(const std::string& url, const Config& config, std::chrono::milliseconds timeout,
                          Whole whole, size_t max_bytes, std::string_view what) {
  http::Options options;
  options.trusted_roots = config.trusted_roots;
  options.stall_timeout = timeout;
  options.max_body = max_bytes;
  // With Limited the same duration also caps the whole request, so a 5-second timeout means 5
  // seconds for the whole manifest however steadily it trickles.
  if (whole == Whole::Limited) options.total_timeout = timeout;
  auto response = http::get(url, options);
  // A body past the bound gets a message naming `what` and the bound, e.g. with the default
  // manifest limit "the release manifest is larger than 16384 bytes"; other transport errors keep
  // the client's text.
  if (!response && response.error().kind == http::Error::TooLarge) {
    return fail(std::string(what) + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  if (!response) return fail(response.error().message);
  if (response->status != 200) return fail("HTTP " + http::status_text(response->status));
  return std::move(response->body);
}

// Shared by the cleanup and by install's mkdtemp pattern, so the cleanup finds the folders install
// makes.
constexpr std::string_view kScratchPrefix = ".ostrel-voice-update-";

// Scratch folders an earlier install left behind beside the application
// folder (the program stopped part-way): removed once they are an hour old,
// which no install in progress is.
void remove_stale_scratch(const std::filesystem::path& dir) {
  std::error_code error;
  const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // Entries whose type cannot be read are skipped too, since these error_code overloads then
    // report false.
    if (!name.starts_with(kScratchPrefix) || !entry.is_directory(error) || entry.is_symlink(error)) continue;
    const auto changed = entry.last_write_time(error);
    // A folder whose time cannot be read is left in place rather than taken as old.
    if (error || changed > cutoff) continue;
    std::error_code removed;
    std::filesystem::remove_all(entry.path(), removed);
    if (removed) logging::line("could not remove an earlier update's scratch folder: {}", removed.message());
  }
}

}  // namespace

// Walks up by name: "/Applications/X.app/Contents/MacOS/x" passes "MacOS" and "Contents" and
// yields "/Applications/X.app".
std::optional<std::filesystem::path> app_folder_of(const std::filesystem::path& executable) {
  std::filesystem::path macos = executable.parent_path();
  if (macos.filename() != "MacOS") return std::nullopt;
  std::filesystem::path contents = macos.parent_path();
  if (contents.filename() != "Contents" || contents == macos) return std::nullopt;
  std::filesystem::path folder = contents.parent_path();
  if (folder.empty() || folder == contents || folder.filename().empty()) return std::nullopt;
  // A relative path such as "X.app/Contents/MacOS/x" leaves the folder without a parent and is
  // refused; install needs that parent to hold its scratch folder.
  if (folder.parent_path().empty() || folder.parent_path() == folder) return std::nullopt;
  return folder;
}

Result<Facility> Facility::build(const Config& config, platform::SelfUpdate& system,
                                 std::chrono::milliseconds request_timeout, const Limits& limits) {
  auto current = parse_version(config.current_version);
  if (!current) return fail(current.error());
  if (!config.endpoint.starts_with("https://")) return fail("the update endpoint is not an https address");
  auto key = minisign::decode_public_key(config.public_key);
  if (!key) return fail(key.error());
  return Facility(config, system, std::move(*current), *key, request_timeout, limits);
}

Result<std::optional<Release>> Facility::check() const {
  auto text =
      fetch(config_->endpoint, *config_, timeout_, Whole::Limited, limits_.manifest_bytes, "the release manifest");
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail("unreadable release manifest: " + manifest.error());
  auto offered = parse_version(manifest->version);
  if (!offered) return fail(offered.error());
  // An equal or older offer gives an empty optional before platforms or signatures are looked at,
  // so a missing package for this platform is an error only when something newer is offered.
  if (compare(*offered, current_) <= 0) return std::optional<Release>();
  auto package = manifest->platforms.find(platform_key());
  if (package == manifest->platforms.end()) {
    return fail("the release manifest has no package for " + std::string(platform_key()));
  }
  // The signature's comment is checked now, before any package is fetched.
  auto signature = minisign::decode_base64(package->second.signature);
  if (!signature) return fail("invalid signature: " + signature.error());
  // Only the global signature is checked here; the package bytes are not yet at hand.
  auto comment = minisign::trusted_comment(key_, *signature);
  if (!comment) return fail(comment.error());
  // The comment must name this platform and the manifest's version, so a newer version number
  // cannot be paired with an older signed package.
  auto release = signed_as(*comment, manifest->version);
  if (!release) return fail(release.error());
  // The notes come from the signed comment; the manifest's own notes are dropped.
  return std::optional<Release>(
      Release{manifest->version, std::move(release->notes), package->second.url, package->second.signature});
}

Result<std::string> Facility::download(const Release& release) const {
  // Decoded first, so a malformed signature fails before any bytes are downloaded.
  auto signature = minisign::decode_base64(release.signature);
  if (!signature) return fail("invalid signature: " + signature.error());
  auto package = fetch(release.url, *config_, timeout_, Whole::AsLongAsItComes, limits_.package_bytes, "the package");
  if (!package) return fail(package.error());
  auto comment = minisign::verify(key_, *package, *signature);
  if (!comment) return fail(comment.error());
  // Held to the same rule as in check, now that the package signature is known to hold, so a
  // Release not made by check gets no pass.
  if (auto signed_release = signed_as(*comment, release.version); !signed_release) return fail(signed_release.error());
  return package;
}

Result<SignedRelease> Facility::signed_as(std::string_view trusted_comment, std::string_view offered) const {
  auto release = parse_signed_release(trusted_comment);
  if (!release) return fail(release.error());
  if (release->platform != platform_key()) {
    return fail("the package was signed for " + release->platform + ", not for " + std::string(platform_key()));
  }
  auto version = parse_version(release->version);
  if (!version) return fail("the package was signed with an " + version.error());
  if (compare(*version, current_) <= 0) {
    return fail("the package was signed as version " + release->version + ", which is not newer than " +
                config_->current_version);
  }
  // Compared as text, not as parsed versions, so the signed spelling must match the manifest's
  // exactly.
  if (release->version != offered) {
    return fail("the package was signed as version " + release->version + ", not as " + std::string(offered));
  }
  return release;
}

Status Facility::install(std::string_view package) const {
  auto executable = system_->executable();
  if (!executable) return fail(executable.error());
  auto folder = app_folder_of(*executable);
  if (!folder) return fail("the program is not inside an application folder");

  remove_stale_scratch(folder->parent_path());
  // mkdtemp replaces the six X's in place and creates an owner-only folder, so pattern then holds
  // its path.
  std::string pattern = (folder->parent_path() / (std::string(kScratchPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(files::error_text(errno));
  const std::filesystem::path staged = pattern;
  // Every failure after the folder exists goes through discard, which removes the partial folder
  // and leaves the installed one untouched.
  auto discard = [&staged](std::string error) -> Status {
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
    return fail(std::move(error));
  };

  if (auto unpacked = unpack(package, staged, limits_.unpacked); !unpacked) return discard(unpacked.error());
  // Only a package that brings the program back is swapped in.
  std::filesystem::path program = std::filesystem::path("Contents") / "MacOS" / executable->filename();
  struct stat info {};
  // lstat rather than stat, so a symbolic link in the program's place is refused; it must be a
  // regular file executable by its owner.
  if (::lstat((staged / program).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return discard("the package holds no executable " + program.string());
  }
  // The new folder takes the old one's permissions (the scratch folder starts private).
  if (::stat(folder->c_str(), &info) == 0) (void)::chmod(staged.c_str(), info.st_mode & 07777);

  if (auto swapped = system_->swap_in(staged, *folder); !swapped) return discard(swapped.error());
  std::error_code removed;
  // After a successful swap the scratch path holds the previous version; failing to remove it is
  // only logged and the install still succeeds.
  std::filesystem::remove_all(staged, removed);
  if (removed) logging::line("could not remove the previous version: {}", removed.message());
  return {};
}

}  // namespace updater
