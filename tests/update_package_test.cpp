// Unpacking update packages: what lands in the new folder, and members that
// would land outside it refusing the whole package.

#include "updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/signing.h"
#include "support/temp_dir.h"

namespace {

using fixtures::file;
using fixtures::fifo;
using fixtures::folder;
using fixtures::hardlink;
using fixtures::symlink;
using fixtures::TarMember;
namespace fs = std::filesystem;

TEST(UpdatePackage, UnpacksFoldersFilesAndLinksInside) {
  for (bool gzip : {true, false}) {
    testing_support::TempDir dir;
    std::string package = fixtures::tar(
        {
            folder("./"),
            file("Contents/MacOS/ostrel-voice", "#!/bin/sh\n", 0755),
            file("Contents/Frameworks/libengine.so.1", "ELF"),
            symlink("Contents/Frameworks/libengine.so", "libengine.so.1"),
            symlink("Contents/Resources/Frameworks", "../Frameworks"),
            hardlink("Contents/Resources/copy.so", "Contents/Frameworks/libengine.so.1"),
            file("Contents/Resources/empty", "", 0600),
        },
        gzip);
    auto unpacked = updater::unpack(package, dir.path());
    ASSERT_TRUE(unpacked) << unpacked.error();
    const fs::path contents = dir.path() / "Contents";
    EXPECT_EQ(testing_support::read_file(contents / "MacOS/ostrel-voice"), "#!/bin/sh\n");
    EXPECT_NE(fs::status(contents / "MacOS/ostrel-voice").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::read_symlink(contents / "Frameworks/libengine.so"), "libengine.so.1");
    EXPECT_EQ(testing_support::read_file(contents / "Resources/Frameworks/libengine.so"), "ELF");
    EXPECT_EQ(fs::hard_link_count(contents / "Frameworks/libengine.so.1"), 2u);
    EXPECT_TRUE(fs::is_regular_file(contents / "Resources/empty"));
  }
}

TEST(UpdatePackage, MembersLeavingTheFolderRefuseThePackage) {
  struct Case {
    const char* what;
    std::vector<TarMember> members;
    const char* error_part;
  } cases[] = {
      {"absolute name", {file("/tmp/ostrel-evil", "x")}, "has an absolute name"},
      {"dot-dot name", {file("../evil", "x")}, "leaves the folder"},
      {"dot-dot inside a name", {file("Contents/../../evil", "x")}, "leaves the folder"},
      {"absolute link", {symlink("Contents/etc", "/etc")}, "links outside the folder"},
      {"link climbing out", {symlink("Contents/up", "../../evil")}, "links outside the folder"},
      {"link climbing after a step", {symlink("back", "Contents/../..")}, "links outside the folder"},
      {"hard link to an outside name", {hardlink("Contents/h", "../evil")}, "outside the folder"},
      {"file through a link", {folder("Contents/"), symlink("alias", "Contents"), file("alias/evil", "x")},
       "goes through a link"},
      {"device-like member", {fifo("Contents/pipe")}, "is neither a file, a folder nor a link"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir outer;
    const fs::path into = outer.path() / "staged";
    fs::create_directory(into);
    std::vector<TarMember> members{file("Contents/MacOS/ostrel-voice", "#!/bin/sh\n", 0755)};
    members.insert(members.end(), c.members.begin(), c.members.end());
    auto unpacked = updater::unpack(fixtures::tar(members), into);
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_NE(unpacked.error().find(c.error_part), std::string::npos) << c.what << ": " << unpacked.error();
    // Nothing beside the new folder, nothing in the system's temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(outer.path()), fs::directory_iterator()), 1) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/ostrel-evil")) << c.what;
  }
}

TEST(UpdatePackage, UnreadableBytesAreRefused) {
  testing_support::TempDir dir;
  std::string package = fixtures::tar({file("Contents/MacOS/ostrel-voice", std::string(4096, 'x'))});
  for (std::string bytes : {std::string("not a tar archive at all"), package.substr(0, package.size() / 2)}) {
    EXPECT_FALSE(updater::unpack(bytes, dir.path()));
  }
}

}  // namespace
