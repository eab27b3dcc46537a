// `cmake --install` lays out one relocatable application folder: the probe,
// installed exactly as the program is, runs from a moved copy with its engine
// libraries from its own Frameworks folder and finds it can update itself.

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string line_of(const std::string& output, const std::string& key) {
  size_t at = output.find(key + ": ");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return output.substr(at, output.find('\n', at) - at);
}

TEST(InstallLayout, TheInstalledFolderIsRelocatableAndSelfContained) {
  testing_support::TempDir dir;
  auto installed = fixtures::run_output({OSTREL_CMAKE_COMMAND, "--install", OSTREL_BINARY_DIR, "--component",
                                         "layout_probe", "--prefix", (dir.path() / "first").string()});
  ASSERT_TRUE(installed) << "cmake --install failed";
  fs::rename(dir.path() / "first", dir.path() / "moved");
  const fs::path app = fs::canonical(dir.path() / "moved/lib/ostrel-voice/Ostrel Voice.app");
  EXPECT_TRUE(fs::is_directory(app / "Contents/Resources"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "moved/bin/ostrel_layout_probe"));

  auto output = fixtures::run_output({(dir.path() / "moved/bin/ostrel_layout_probe").string()});
  ASSERT_TRUE(output) << "the installed probe did not run";
  EXPECT_EQ(line_of(*output, "executable"), (app / "Contents/MacOS/ostrel_layout_probe").string()) << *output;
  EXPECT_EQ(fs::weakly_canonical(line_of(*output, "program")).parent_path(), app / "Contents/Frameworks") << *output;
  for (const char* engine : {"whisper", "sherpa-onnx"}) {
    // "<version> <library file it was loaded from>"
    std::string line = line_of(*output, engine);
    fs::path library = fs::weakly_canonical(line.substr(line.find(' ') + 1));
    EXPECT_EQ(library.parent_path(), app / "Contents/Frameworks") << *output;
  }
  EXPECT_EQ(line_of(*output, "can replace itself"), "yes") << *output;
}

TEST(InstallLayout, TheBuildTreeCopyCannotReplaceItself) {
  auto output = fixtures::run_output({(fs::path(OSTREL_BINARY_DIR) / "ostrel_layout_probe").string()});
  ASSERT_TRUE(output);
  EXPECT_EQ(line_of(*output, "can replace itself"), "no") << *output;
}

}  // namespace
