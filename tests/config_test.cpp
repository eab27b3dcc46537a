/*
 * Checks the compiled-in app configuration, the semantic version parser, the embedded asset table
 * and the bundled pictures. Both the main and the HUD window are held to one permission list with
 * no duplicates, which grants event and window-drag operations and refuses the rest. Asset loading
 * tells a missing path, which is a success holding nullopt, apart from an entry that fails to
 * decompress, which is an error.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <set>

#include "config/assets.h"
#include "lib.h"
#include "pictures.h"

namespace {

TEST(AppConfig, BuildsWithTheProgramsVersionAndOneListForBothWindows) {
  auto config = config::build_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Ostrel Voice");
  EXPECT_EQ(config->version_text, config::PACKAGE_VERSION);
  EXPECT_EQ(config->version, (config::SemVer{1, 0, 3, "", ""}));
  EXPECT_EQ(config->package_name, "ostrel-voice");
  EXPECT_EQ(config->update_public_key.size(), 152u);
  ASSERT_EQ(config->update_endpoints.size(), 1u);
  EXPECT_TRUE(config->update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config->update_endpoints[0].ends_with("/voice/latest.json"));
  EXPECT_TRUE(config->inline_script_hash.starts_with("'sha256-"));
  EXPECT_TRUE(config->inline_script_hash.ends_with("='"));

  // A set drops repeats, so equal sizes below show that no permission is listed twice.
  const std::set<std::string> unique(config->page_permissions.begin(), config->page_permissions.end());
  EXPECT_EQ(config->page_permissions.size(), 97u);
  EXPECT_EQ(unique.size(), 97u);
  for (const char* window : {"main", "hud"}) {
    for (const char* op : {"event:listen", "event:unlisten", "window:start_dragging", "window:toggle_maximize"}) {
      EXPECT_TRUE(config::permitted(*config, window, op)) << window << " " << op;
    }
    // The trailing space in "event:listen " must be refused, so a permission name has to match
    // exactly, with no trimming.
    for (const char* op : {"updater:check", "autostart:enable", "global_shortcut:register", "window:set_title",
                           "window:destroy", "shell:open", "event:listen "}) {
      EXPECT_FALSE(config::permitted(*config, window, op)) << window << " " << op;
    }
  }
  // A window outside "main" and "hud" is granted nothing, even an operation those two windows
  // have.
  EXPECT_FALSE(config::permitted(*config, "settings", "event:listen"));
}

TEST(AppConfig, SemanticVersions) {
  EXPECT_EQ(config::parse_semver("10.20.30-rc.1+b5").value(), (config::SemVer{10, 20, 30, "rc.1", "b5"}));
  // The parser rejects a missing or extra part, a leading zero, a non-digit, an empty string, an
  // empty pre-release after "-" and a "v" prefix.
  for (const char* bad : {"1.0", "1.0.3.4", "01.0.3", "1.0.x", "", "1.0.3-", "v1.0.3"}) {
    EXPECT_FALSE(config::parse_semver(bad)) << bad;
  }
}

TEST(Assets, ContentTypesAndMissingPaths) {
  EXPECT_EQ(assets::content_type("/index.html"), "text/html");
  EXPECT_EQ(assets::content_type("/assets/index-1a2b3c4d.js"), "text/javascript");
  EXPECT_EQ(assets::content_type("/assets/index-1a2b3c4d.css"), "text/css");
  EXPECT_EQ(assets::content_type("/assets/SourceSerif4Variable-Roman-1a2b3c4d.woff2"), "font/woff2");
  EXPECT_EQ(assets::load(assets::table(), "/index.html").value()->find("<title>Ostrel Voice</title>") !=
                std::string::npos,
            true);
  // A path that climbs out with ".." and a path with no leading slash both find no entry; neither
  // is an error.
  EXPECT_EQ(assets::load(assets::table(), "/../CMakeLists.txt").value(), std::nullopt);
  EXPECT_EQ(assets::load(assets::table(), "index.html").value(), std::nullopt);
  // An entry whose bytes are not brotli makes load return an error rather than nullopt.
  const assets::Asset broken[] = {{"/x.js", "not brotli at all"}};
  EXPECT_FALSE(assets::load(broken, "/x.js"));
}

TEST(Pictures, SizesOfTheCompiledInPictures) {
  EXPECT_TRUE(lib::png_has_size(pictures::tray_png(), 44, 36));
  EXPECT_TRUE(lib::png_has_size(pictures::tray_warning_png(), 44, 36));
  EXPECT_TRUE(lib::png_has_size(pictures::icon_dark_png(), 512, 512));
  EXPECT_TRUE(lib::png_has_size(pictures::icon_light_png(), 512, 512));
  // The first 20 bytes of a valid PNG are too few to confirm its size.
  EXPECT_FALSE(lib::png_has_size(pictures::tray_png().substr(0, 20), 44, 36));
}

}  // namespace
