// The main window's size and maximised state, remembered in the settings.
#include <gtest/gtest.h>

#include "api_fakes.h"

namespace owlore {
namespace {

using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_file;

// A tuple brings its own comparison, and gtest can print it when a row fails.
std::tuple<int, int, bool> as_tuple(const WindowState& s) { return {s.width, s.height, s.maximized}; }

TEST(WindowState, StoredStatesLoadAndUnusableOnesGiveTheDefaultWindow) {
  // Each field is judged by itself: a width of 1280 alone is kept beside the default height of
  // 700. A string, a float such as 1.5e3 (even though it is whole), a negative number and one too
  // large for a 32-bit int each fall back to that field's default.
  const struct {
    std::string settings;
    std::tuple<int, int, bool> expected;
  } cases[] = {
      // Settings files from before the window was remembered.
      {R"({"voice": "v1", "theme": "dark"})", {1000, 700, false}},
      {R"({"window": {"width": 1280, "height": 900, "maximized": true}})", {1280, 900, true}},
      {R"({"window": {"width": 1280}})", {1280, 700, false}},
      {R"({"window": [1280, 900]})", {1000, 700, false}},
      {R"({"window": {"width": "1280", "height": 1.5e3, "maximized": "yes"}})", {1000, 700, false}},
      {R"({"window": {"width": -5, "height": 99999999999}})", {1000, 700, false}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row keeps one row's settings from reaching the next, and the file
    // is in place before the rig is built on it.
    TempDir dir;
    write_file(dir.path() / "settings.json", c.settings);
    test::ApiRig rig(dir.path());
    EXPECT_EQ(as_tuple(rig.api->window_state()), c.expected) << c.settings;
  }
}

TEST(WindowState, RememberedBesideTheOtherSettingsAndKeptAcrossARestart) {
  TempDir dir;
  write_file(dir.path() / "settings.json", R"({"theme": "sepia"})");
  test::ApiRig rig(dir.path());
  rig.api->remember_window_state({1111, 666, false});
  // Read with no wait in between, so remember_window_state must have written the file by the time
  // it returns.
  EXPECT_EQ(read_file(dir.path() / "settings.json"),
            "{\n  \"theme\": \"sepia\",\n  \"window\": {\n    \"width\": 1111,\n    \"height\": 666,\n"
            "    \"maximized\": false\n  }\n}");
  // The page's own save keeps the window, and the window keeps the page's settings.
  rig.call_and_wait("save_settings_dict", nlohmann::json::array({nlohmann::json{{"theme", "dark"}}}));
  // Differs from the first state in the flag alone, so the check after the restart shows that this
  // later write replaced the earlier one.
  rig.api->remember_window_state({1111, 666, true});
  rig.restart();
  EXPECT_EQ(as_tuple(rig.api->window_state()), std::make_tuple(1111, 666, true));
  EXPECT_EQ(rig.api->settings()["theme"], "dark");
}

TEST(WindowState, AnUnchangedDefaultWindowWritesNothing) {
  test::ApiRig rig;
  // No file exists at this point, so any write at all, even one of the same default values, would
  // show as a new settings.json.
  rig.api->remember_window_state(WindowState{});
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "settings.json"));
}

}  // namespace
}  // namespace owlore
