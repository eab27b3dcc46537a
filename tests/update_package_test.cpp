// Unpacking update packages: what lands in the new folder, and members that
// would land outside it refusing the whole package.

#include "updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/signing.h"
#include "support/temp_dir.h"
#include "updater/minisign.h"

namespace {

using fixtures::file;
using fixtures::fifo;
using fixtures::folder;
using fixtures::hardlink;
using fixtures::symlink;
using fixtures::TarMember;
namespace fs = std::filesystem;

TEST(UpdatePackage, UnpacksFoldersFilesAndLinksInside) {
  // The same members are unpacked from a gzip-compressed tar and from a plain one, each into its
  // own new folder.
  for (bool gzip : {true, false}) {
    testing_support::TempDir dir;
    // libengine.so.2 is a hard link to the symlink libengine.so, not to the file. Reading it must
    // still give the file's bytes.
    std::string package = fixtures::tar(
        {
            folder("./"),
            file("Contents/MacOS/ostrel-voice", "#!/bin/sh\n", 0755),
            file("Contents/Frameworks/libengine.so.1", "ELF"),
            symlink("Contents/Frameworks/libengine.so", "libengine.so.1"),
            symlink("Contents/Resources/Frameworks", "../Frameworks"),
            hardlink("Contents/Resources/copy.so", "Contents/Frameworks/libengine.so.1"),
            hardlink("Contents/Frameworks/libengine.so.2", "Contents/Frameworks/libengine.so"),
            file("Contents/Resources/empty", "", 0600),
        },
        gzip);
    auto unpacked = updater::unpack(package, dir.path());
    ASSERT_TRUE(unpacked) << unpacked.error();
    const fs::path contents = dir.path() / "Contents";
    EXPECT_EQ(testing_support::read_file(contents / "MacOS/ostrel-voice"), "#!/bin/sh\n");
    // Mode 0755 must survive unpacking, at least the owner's execute bit.
    EXPECT_NE(fs::status(contents / "MacOS/ostrel-voice").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::read_symlink(contents / "Frameworks/libengine.so"), "libengine.so.1");
    // Reading through Resources/Frameworks, which points at ../Frameworks, checks that a link
    // resolves from its own folder.
    EXPECT_EQ(testing_support::read_file(contents / "Resources/Frameworks/libengine.so"), "ELF");
    // Exactly two names share this inode: the file itself and copy.so. libengine.so.2 links the
    // symlink, so it does not count.
    EXPECT_EQ(fs::hard_link_count(contents / "Frameworks/libengine.so.1"), 2u);
    EXPECT_EQ(testing_support::read_file(contents / "Frameworks/libengine.so.2"), "ELF");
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
      // Inside where it stands, three levels above the folder where its hard link does.
      {"hard link to a link that climbs too far from the link's place",
       {symlink("Contents/Frameworks/deep/up", "../../.."), hardlink("escape", "Contents/Frameworks/deep/up")},
       "package member `escape` links outside the folder"},
      {"file through a link", {folder("Contents/"), symlink("alias", "Contents"), file("alias/evil", "x")},
       "goes through a link"},
      {"device-like member", {fifo("Contents/pipe")}, "is neither a file, a folder nor a link"},
  };
  // Each case starts in a fresh folder and puts one harmless member first, so the refusal comes
  // after something has already been unpacked.
  for (const Case& c : cases) {
    testing_support::TempDir outer;
    const fs::path into = outer.path() / "staged";
    fs::create_directory(into);
    std::vector<TarMember> members{file("Contents/MacOS/ostrel-voice", "#!/bin/sh\n", 0755)};
    members.insert(members.end(), c.members.begin(), c.members.end());
    // unpack writes into `staged` inside `outer`, so anything written beside it would show up as a
    // second entry in `outer`.
    auto unpacked = updater::unpack(fixtures::tar(members), into);
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_NE(unpacked.error().find(c.error_part), std::string::npos) << c.what << ": " << unpacked.error();
    // Nothing beside the new folder, nothing in the system's temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(outer.path()), fs::directory_iterator()), 1) << c.what;
    // This is the path the absolute-name case names; its absence shows the member never landed
    // there.
    EXPECT_FALSE(fs::exists("/tmp/ostrel-evil")) << c.what;
  }
}

// Three bad inputs: text that is not a tar, a package cut in half, and a damaged gzip stream. Each
// must be refused with a message that is not empty.
TEST(UpdatePackage, UnreadableBytesAreRefusedWithAText) {
  std::string package = fixtures::tar({file("Contents/MacOS/ostrel-voice", std::string(4096, 'x'))});
  // A damaged gzip stream on which the reader fails without setting its error text.
  auto no_error_text = updater::minisign::decode_base64(
      "H4sICPkoI2sC/2hsX2xpbmsudGFyAO3VMQqDMBTG8cyewtK5zXuaNAdwLoX2BFYCCmIg0Z6/KrgIpRTUoX6/JZDlCck/Zq5pbdMGec2L20O6"
      "0Hpbn16uKqxYCvWM1uPam69EiRasdKKMITXsc8qkRExiA11oc99/itin40E+q0aGMrJF6WI+01lFAvYim/q/2+A6X9gg/dIzhsQvSn3un3jW"
      "P5uU0f8WPBLYtbyu8rDyjO/906x/0kP/yfQ4of/VlBvM+P38OTVaxDxezjX/TDh/AAAAAAAAAAAA+B/0/G8Ab3soAAA=");
  ASSERT_TRUE(no_error_text);
  // The size check confirms that the fixture decoded to the expected bytes before any case relies
  // on it.
  ASSERT_EQ(no_error_text->size(), 230u);
  for (const std::string& bytes :
       {std::string("not a tar archive at all"), package.substr(0, package.size() / 2), *no_error_text}) {
    testing_support::TempDir dir;
    auto unpacked = updater::unpack(bytes, dir.path());
    ASSERT_FALSE(unpacked);
    EXPECT_FALSE(unpacked.error().empty());
  }
}

// A small package that unpacks to more than its bounds stops at the member
// that passes them, whether it declares its size or brings the bytes.
TEST(UpdatePackage, UnpackingStopsAtTheBounds) {
  // With these bounds, 5,000 + 5,000 = 10,000 bytes and 3 members pass, so both bounds are
  // inclusive. 6,000 + 6,000 = 12,000 fails at `a/2`, and the fifth member, `a/3`, fails the bound
  // of 4.
  const updater::UnpackLimits limits{.bytes = 10'000, .members = 4};
  struct Case {
    const char* what;
    std::vector<TarMember> members;
    const char* error;  // empty: unpacked
  } cases[] = {
      {"at both bounds", {folder("a/"), file("a/1", std::string(5'000, '1')), file("a/2", std::string(5'000, '2'))}, ""},
      {"contents past the bound",
       {file("a/1", std::string(6'000, '1')), file("a/2", std::string(6'000, '2'))},
       "package member `a/2` takes the package past 10000 unpacked bytes"},
      // A megabyte of zeros is a thousand bytes compressed.
      {"one large file", {file("zeros", std::string(1 << 20, '\0'))},
       "package member `zeros` takes the package past 10000 unpacked bytes"},
      {"members past the bound",
       {folder("a/"), symlink("a/l", "1"), file("a/1", ""), file("a/2", ""), hardlink("a/3", "a/1")},
       "package member `a/3` takes the package past 4 members"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    auto unpacked = updater::unpack(fixtures::tar(c.members), dir.path(), limits);
    // An empty expected error means the package must unpack.
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(unpacked) << c.what << ": " << unpacked.error();
    } else {
      ASSERT_FALSE(unpacked) << c.what;
      EXPECT_EQ(unpacked.error(), c.error) << c.what;
    }
    // The large file is refused before it is written, so no `zeros` file is left behind.
    EXPECT_FALSE(fs::exists(dir.path() / "zeros")) << c.what;
  }
}

// A sparse member's map may place its bytes far past the size it declares:
// the file it would make counts as large as its furthest byte, so one block
// 4 TiB in is refused before it lands, and the 2 GiB bound holds.
TEST(UpdatePackage, ASparseMemberCountsAsLargeAsItsFurthestByte) {
  // 4 << 40 = 4,398,046,511,104 bytes, that is, 4 TiB.
  const uint64_t tebibytes4 = uint64_t{4} << 40;
  struct Case {
    const char* what;
    uint64_t declared, reach;
    const char* error;  // empty: unpacked
  } cases[] = {
      {"a map past its declared size", 8192, tebibytes4,
       "package member `sparse` takes the package past 2147483648 unpacked bytes"},
      {"an honest hole past the bound", tebibytes4 + 4096, tebibytes4,
       "package member `sparse` takes the package past 2147483648 unpacked bytes"},
      {"an honest hole inside the bound", (uint64_t{1} << 20) + 4096, uint64_t{1} << 20, ""},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    // Passing {} uses the default limits, whose byte bound the messages give as 2147483648, that
    // is, 2 GiB.
    auto unpacked = updater::unpack(fixtures::sparse_tar("sparse", c.declared, c.reach), dir.path(), {});
    std::error_code error;
    // The error-code overload reports a missing file instead of throwing, which the refused cases
    // allow.
    const auto size = fs::file_size(dir.path() / "sparse", error);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(unpacked) << c.what << ": " << unpacked.error();
      // The one 4096-byte block sits at `reach`, so 1 MiB in gives 1,048,576 + 4,096 = 1,052,672
      // bytes.
      EXPECT_EQ(size, c.reach + 4096) << c.what;
    } else {
      ASSERT_FALSE(unpacked) << c.what;
      EXPECT_EQ(unpacked.error(), c.error) << c.what;
      // On refusal the file is either absent or no bigger than one block, which shows the 4 TiB
      // reach was never written.
      EXPECT_TRUE(error || size <= 4096) << c.what << ": the file grew to " << size << " bytes";
    }
  }
}

}  // namespace
