// Holding the data folder: one holder at a time, and free again once the
// holder goes, also when the other is another process.

#include "folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "support/temp_dir.h"

namespace {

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

  // Another process is refused too: a child exits 0 only when refused.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto theirs = folder_lock::hold(folder);
    _exit(!theirs && theirs.error() == folder_lock::kTaken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.reset();
  EXPECT_TRUE(folder_lock::hold(folder));
}

}  // namespace
