// The settings and history files: what loads, what is written, byte for byte.
#include <gtest/gtest.h>

#include "api_fakes.h"

namespace owlore {
namespace {

using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_file;

// One path serves all rows, and the fallback holds a key that none of the files contains. Getting
// it back therefore proves the stored content was dropped whole, even where part of it parses, as
// in "{} x".
TEST(LoadJson, MissingOrUnusableFilesGiveTheDefault) {
  TempDir dir;
  const ordered_json fallback = {{"default", true}};
  const struct {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file at all
  } unusable[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"not json", "{\"voice\": "},
      {"trailing garbage", "{} x"},
      {"invalid utf-8", "{\"voice\": \"\xff\"}"},
      {"array", "[1, 2]"},
      {"number", "42"},
      {"null", "null"},
      {"string", "\"text\""},
  };
  for (const auto& c : unusable) {
    const auto path = dir.path() / "file.json";
    // Clears what the row before wrote, so a row without content really meets a missing file.
    // Removing a path that does not exist is no error.
    std::filesystem::remove(path);
    if (c.content) write_file(path, *c.content);
    EXPECT_EQ(Store::load_json(path, fallback), fallback) << c.name;
    // An unusable file is left as it was.
    if (c.content) {
      EXPECT_EQ(read_file(path), *c.content) << c.name;
    }
  }
  // Here the path exists but cannot be read as a file, which must end in the fallback too rather
  // than in an exception.
  std::filesystem::create_directory(dir.path() / "a directory");
  EXPECT_EQ(Store::load_json(dir.path() / "a directory", fallback), fallback);
}

TEST(LoadJson, StoredObjectComesBackExactlyWithoutMerging) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  // The keys are neither sorted nor complete: sorting would move "alpha" to the front, and merging
  // would add defaults such as font_size.
  write_file(path, R"({"theme": "dark", "zeta": 1, "alpha": [1, 2.5], "voice": "Zoë"})");
  const auto loaded = Store::load_json(path, DEFAULT_SETTINGS);
  // Compares the dumped text, so key order, the 2.5 and the unescaped "ë" are checked along with
  // the values.
  EXPECT_EQ(loaded.dump(), R"({"theme":"dark","zeta":1,"alpha":[1,2.5],"voice":"Zoë"})");
}

TEST(SaveJson, TwoSpaceLayoutInInsertionOrderWithoutTrailingLineBreak) {
  TempDir dir;
  const auto path = dir.path() / "out.json";
  ordered_json data;
  data["voice"] = "Zoë 東京";
  // A double with a whole value must keep its decimal and be written as 1.0, while the integer 24
  // below stays 24.
  data["rate_val"] = 1.0;
  data["line_height"] = 1.8;
  data["font_size"] = 24;
  data["quote"] = "a\"b\\c";
  // In this initializer {1, 2} becomes an array because its first element is not a string. The
  // empty object has to be spelled out, since bare braces would make null.
  data["nested"] = {{"list", {1, 2}}, {"empty", ordered_json::object()}};
  Store::save_json(path, data);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"voice\": \"Zoë 東京\",\n"
            "  \"rate_val\": 1.0,\n"
            "  \"line_height\": 1.8,\n"
            "  \"font_size\": 24,\n"
            "  \"quote\": \"a\\\"b\\\\c\",\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"empty\": {}\n"
            "  }\n"
            "}");
  // The temporary file of the save is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Saving something shorter over the long file must leave exactly two characters, with no
  // remainder of the earlier text behind them.
  Store::save_json(path, ordered_json::object());
  EXPECT_EQ(read_file(path), "{}");
}

TEST(SaveJson, FailedSaveKeepsThePreviousContentAndLeavesNothingBehind) {
  TempDir dir;
  // Nothing can be renamed over a directory, so this save fails at its last step.
  const auto blocked = dir.path() / "history.json";
  std::filesystem::create_directory(blocked);
  write_file(blocked / "inside", "kept");
  // The failure has to stay inside save_json: an exception escaping here would fail the test
  // before the checks below.
  Store::save_json(blocked, {{"a", 1}});
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(read_file(blocked / "inside"), "kept");
  // The one entry counted is the blocked directory itself; a temporary file left beside it would
  // make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A missing directory is not created.
  Store::save_json(dir.path() / "missing" / "settings.json", {{"a", 1}});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(SettingsStore, SaveMergesIntoTheRecordAndWritesItWhole) {
  test::ApiRig rig;
  // Nothing is written at start: neither file exists until something changes.
  EXPECT_TRUE(std::filesystem::is_directory(rig.data_dir));
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "history.json"));
  // The defaults are in effect in memory although no file holds them yet.
  EXPECT_EQ(rig.api->settings(), DEFAULT_SETTINGS);

  // Keys new to the record are added at the end in the order the page sent them.
  const nlohmann::ordered_json record = {
      {"rate_val", 2}, {"voice", "Zoë"}, {"theme", "sepia"}, {"zz_extra", "ü"}, {"aa_extra", 1}};
  // The outer array is the argument list, with the record as its one argument. Keys already known
  // keep their place, so "voice" is still written before "rate_val" although the page sent them
  // the other way round, and "zz_extra" stays ahead of "aa_extra".
  rig.call_and_wait("save_settings_dict", nlohmann::ordered_json::array({record}));
  EXPECT_EQ(read_file(rig.data_dir / "settings.json"),
            "{\n"
            "  \"voice\": \"Zoë\",\n"
            "  \"rate_val\": 2,\n"
            "  \"font_family\": \"serif\",\n"
            "  \"font_size\": 24,\n"
            "  \"line_height\": 1.8,\n"
            "  \"text_width\": 800,\n"
            "  \"theme\": \"sepia\",\n"
            "  \"zz_extra\": \"ü\",\n"
            "  \"aa_extra\": 1\n"
            "}");
  // A record that is not an object changes nothing.
  rig.call_and_wait("save_settings_dict", nlohmann::json::array({"voice"}));
  EXPECT_EQ(rig.api->settings()["voice"], "Zoë");
}

TEST(SettingsStore, StoredRecordLackingKeysIsUsedAsStoredAndExtraKeysSurvive) {
  TempDir dir;
  write_file(dir.path() / "settings.json", R"({"theme": "dark", "mine": [1]})");
  {
    // The inner scope destroys this rig before the file is read and before a second rig opens the
    // same directory.
    test::ApiRig rig(dir.path());
    EXPECT_EQ(rig.api->settings().dump(), R"({"theme":"dark","mine":[1]})");
    // A save of one key must not bring in the other defaults: the file ends with the two stored
    // keys followed by font_size.
    rig.call_and_wait("save_settings_dict", nlohmann::json::array({nlohmann::json{{"font_size", 30}}}));
  }
  EXPECT_EQ(read_file(dir.path() / "settings.json"),
            "{\n  \"theme\": \"dark\",\n  \"mine\": [\n    1\n  ],\n  \"font_size\": 30\n}");
  test::ApiRig again(dir.path());
  EXPECT_EQ(again.api->settings().dump(), R"({"theme":"dark","mine":[1],"font_size":30})");
}

// Forty saves are sent without waiting in between. They share eight keys, so key0 is sent 0, 8,
// 16, 24 and 32 in turn; the test fixes how many keys remain, not which value wins.
TEST(SettingsStore, ConcurrentSavesNeverInterleave) {
  test::ApiRig rig;
  for (int i = 0; i < 40; ++i) {
    rig.call("save_settings_dict", nlohmann::json::array({nlohmann::json{{"key" + std::to_string(i % 8), i}}}));
  }
  // The file may be compared with memory only after the queued calls are done.
  rig.api->wait_idle();
  // A half-written file would not parse and would come back as the empty fallback, which fails
  // both checks below.
  const auto stored = Store::load_json(rig.data_dir / "settings.json", {});
  EXPECT_EQ(stored, rig.api->settings());
  EXPECT_EQ(stored.size(), DEFAULT_SETTINGS.size() + 8);
}

}  // namespace
}  // namespace owlore
