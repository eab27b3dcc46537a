// Holding the data folder: one holder at a time, and free again once the
// holder goes, also when the other is another process and whatever lies
// where the lock file goes.

#include "folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether another process is refused the folder as taken by another copy.
bool refused_elsewhere(const fs::path& folder) {
  const pid_t child = fork();
  if (child == 0) {
    auto theirs = folder_lock::hold(folder);
    _exit(!theirs && theirs.error() == folder_lock::kTaken ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderLock, OneHolderAtATimeInAnyProcess) {
  testing_support::TempDir dir;
  const auto folder = dir.path() / "made" / "on demand";
  std::optional<folder_lock::Held> first;
  {
    auto held = folder_lock::hold(folder);
    ASSERT_TRUE(held) << held.error();
    first.emplace(std::move(*held));
  }
  auto again = folder_lock::hold(folder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), folder_lock::kTaken);

  EXPECT_TRUE(refused_elsewhere(folder));

  first.reset();
  EXPECT_TRUE(folder_lock::hold(folder));
}

// The first holder has the folder; a second one, in this process or another,
// is refused as another copy until the first lets go.
void expect_held_once(const fs::path& folder, const std::string& what) {
  std::optional<folder_lock::Held> first;
  {
    auto held = folder_lock::hold(folder);
    ASSERT_TRUE(held) << what << ": " << held.error();
    first.emplace(std::move(*held));
  }
  auto again = folder_lock::hold(folder);
  ASSERT_FALSE(again) << what;
  EXPECT_EQ(again.error(), folder_lock::kTaken) << what;
  EXPECT_TRUE(refused_elsewhere(folder)) << what;
  first.reset();
  EXPECT_TRUE(folder_lock::hold(folder)) << what;
}

// Where the lock file cannot be opened the folder is still held, by the
// folder itself; a link in its place is not followed out of the folder.
TEST(FolderLock, AFolderWhoseLockFileIsADirectoryOrALinkIsStillHeldOnce) {
  testing_support::TempDir scratch;
  const fs::path folder = scratch.path() / "data";
  fs::create_directory(folder);
  fs::create_directory(folder / ".lock");
  expect_held_once(folder, "a directory named .lock");

  fs::remove(folder / ".lock");
  fs::create_symlink("../elsewhere", folder / ".lock");
  expect_held_once(folder, "a symbolic link named .lock");
  EXPECT_FALSE(fs::exists(scratch.path() / "elsewhere"));
}

TEST(FolderLock, AFolderThatCannotBeWrittenIsStillHeldOnce) {
  testing_support::TempDir scratch;
  const fs::path folder = scratch.path() / "data";
  fs::create_directory(folder);
  testing_support::UnwritableFolder unwritable(folder);
  if (!unwritable.unwritable()) GTEST_SKIP() << unwritable.why();
  expect_held_once(folder, "a folder that cannot be written");
}

}  // namespace
