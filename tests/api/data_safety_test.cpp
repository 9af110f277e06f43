// What the store does so that no data is lost: unusable files kept aside,
// failed saves shown, stale temporaries removed, any file name stored.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api_fakes.h"
#include "core/api/json_reader.h"
#include "core/api/stored_path.h"
#include "core/base/text.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::ApiRig;
using test::read_file;
using test::TempDir;
using test::write_file;

// Finds copies by the prefix, for example "settings.json.unusable-", since what follows it is not
// fixed. The tests count the results: one bad file must leave one copy.
std::vector<fs::path> kept_aside(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(name + ".unusable-")) found.push_back(entry.path());
  }
  return found;
}

// Counts alerts and not occurrences: an alert that holds the words twice still adds one. Other
// scripts are skipped even if they contain them.
std::size_t alerts_containing(const test::FakeHost& host, const std::string& words) {
  std::size_t count = 0;
  for (const auto& script : host.scripts()) {
    if (script.starts_with("alert(") && script.find(words) != std::string::npos) ++count;
  }
  return count;
}

// A depth of 2 gives "[[]]", which is valid JSON; depth is the one thing a reader could object to.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each kind of unusable content is tried for both files. Reading must give defaults and leave the
// file alone; the first save moves it aside, and later saves find a good file and must not move or
// report anything again.
TEST(DataFiles, AnUnusableFileIsKeptAsideAtTheFirstSaveAndTheUserToldOnce) {
  const struct {
    const char* name;
    // The binary case passes its length because the content starts with a zero byte, at which a
    // plain C string would already end.
    std::string content;
  } cases[] = {
      {"truncated", R"({"voice": "v2", "rate_val": )"},
      {"binary", std::string("\x00\xff\xfe PNG", 8)},
      {"an array", "[1, 2]"},
      {"nested too deep", "{\"a\": " + nested_arrays(70000) + "}"},
      {"a directory", ""},
  };
  for (const auto& c : cases) {
    for (const std::string file : {"settings.json", "history.json"}) {
      SCOPED_TRACE(std::string(c.name) + " " + file);
      TempDir dir;
      const bool is_dir = std::string(c.name) == "a directory";
      if (is_dir) {
        fs::create_directory(dir.path() / file);
      } else {
        write_file(dir.path() / file, c.content);
      }
      ApiRig rig(dir.path());
      EXPECT_EQ(rig.api->settings(), DEFAULT_SETTINGS);
      EXPECT_EQ(rig.api->history(), ordered_json::object());
      // Nothing is touched until something is saved.
      if (!is_dir) {
        EXPECT_EQ(read_file(dir.path() / file), c.content);
      }
      EXPECT_TRUE(kept_aside(dir.path(), file).empty());

      // Three saves, each with a new font size or a new book, so that there is something to write
      // each time.
      for (int i = 0; i < 3; ++i) {
        if (file == "settings.json") {
          rig.call_and_wait("save_settings_dict", ordered_json::array({ordered_json{{"font_size", 30 + i}}}));
        } else {
          const auto book = test::write_text_book(rig.dir.path(), "Book" + std::to_string(i), "Writer", 3);
          rig.host.answer_open({book.string()});
          rig.call_and_wait("open_file_dialog");
        }
      }
      const auto aside = kept_aside(dir.path(), file);
      ASSERT_EQ(aside.size(), 1u);
      if (!is_dir) {
        EXPECT_EQ(read_file(aside[0]), c.content);
      }
      EXPECT_TRUE(Store::load_json(dir.path() / file, {}).is_object());
      EXPECT_EQ(alerts_containing(rig.host, "kept as"), 1u);
      // The alert names the copy itself, so the user can find it.
      EXPECT_EQ(alerts_containing(rig.host, aside[0].filename().string()), 1u);
    }
  }
}

// Three settings saves and one history save fail, yet one alert is shown: the limit holds for the
// run and not for each file. Each failed save must still leave the program working.
TEST(DataFiles, AFailedSaveIsShownOncePerRunAndLaterSavesStillWork) {
  ApiRig rig;
  const fs::path data = rig.data_dir;
  const fs::path moved = data.string() + ".away";
  // A read-only directory stops a user but not root; a file where the
  // directory was stops both.
  if (::geteuid() == 0) {
    // The directory with its files is put aside whole, so it can come back unchanged further down.
    fs::rename(data, moved);
    write_file(data, "not a directory");
  } else {
    // Without write permission no file can be created or renamed in the directory, while those in
    // it can still be read.
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (int i = 0; i < 3; ++i) {
    rig.call_and_wait("save_settings_dict", ordered_json::array({ordered_json{{"font_size", 30 + i}}}));
  }
  const auto book = test::write_text_book(rig.dir.path(), "Book", "Writer", 3);
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  EXPECT_EQ(alerts_containing(rig.host, "cannot save"), 1u);
  // The settings in force are what the user chose, saved or not.
  EXPECT_EQ(rig.api->settings()["font_size"], 32);

  if (::geteuid() == 0) {
    fs::remove(data);
    fs::rename(moved, data);
  } else {
    // Permission is given back for the save below, and so that the temporary directory can be
    // removed at the end.
    fs::permissions(data, fs::perms::owner_all);
  }
  rig.call_and_wait("save_settings_dict", ordered_json::array({ordered_json{{"font_size", 40}}}));
  EXPECT_EQ(Store::load_json(data / "settings.json", {})["font_size"], 40);
  // Still one: the save that worked neither repeats the alert nor adds another.
  EXPECT_EQ(alerts_containing(rig.host, "cannot save"), 1u);
}

// A leftover is one of the two stored names followed by a dot and six letters or digits. Five
// characters, a "bak" ending or another base name do not match, so those files stay. Building the
// rig is enough; init_app is not needed.
TEST(DataFiles, StaleSaveTemporariesAreRemovedAtStartAndOtherFilesKept) {
  TempDir dir;
  for (const char* name : {"history.json.a1B2c3", "settings.json.XyZ789", "history.json.bak", "history.json.a1B2c",
                           "notes.json.a1B2c3"}) {
    write_file(dir.path() / name, "");
  }
  ApiRig rig(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "history.json.a1B2c3"));
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.XyZ789"));
  for (const char* kept : {"history.json.bak", "history.json.a1B2c", "notes.json.a1B2c3"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
}

// JSON text must be UTF-8, but a file name can be any bytes. In "/x/%41\xc3" the percent sign has
// to be encoded along with the bad byte, or the path would come back with an "A" in place of
// "%41".
TEST(StoredPath, EveryPathComesBackAndValidOnesAreStoredAsTheyStand) {
  const std::string paths[] = {
      "/home/u/Books/Zoë.epub",   "/home/u/b\xff\xfek.txt",      "/x/%41\xc3",      "relative\x80",
      "owlore-path-bytes:odd",    "owlore-path-bytes:%ZZ\xff",   "",                "/a/\xed\xa0\x80.txt",
      std::string("/nul\0in", 7),
  };
  for (const std::string& path : paths) {
    const std::string stored = path_for_store(path);
    EXPECT_EQ(path_from_store(stored), path) << path;
    // dump throws on text that is not valid UTF-8, so getting past it also shows that the stored
    // form can be written.
    EXPECT_TRUE(ordered_json(stored).dump().find("\\ufffd") == std::string::npos);
    // A path that itself begins with the prefix has to be encoded even if it is valid, or reading
    // would decode it by mistake.
    const bool valid = !path.starts_with(kStoredPathPrefix) && sanitize_utf8(path) == path;
    if (valid) {
      EXPECT_EQ(stored, path);
    }
  }
  // The byte FF becomes "%FF", and the prefix marks the text as encoded.
  EXPECT_EQ(path_for_store("/b\xffk.txt"), "owlore-path-bytes:/b%FFk.txt");
}

TEST(StoredPath, ABookWithANonUtf8NameReopensAtItsPosition) {
  ApiRig rig;
  const fs::path original = test::write_text_book(rig.dir.path(), "Plain", "Writer", 40);
  const fs::path book = rig.dir.path() / "Caf\xe9 - Writer.txt";  // Latin-1, not UTF-8
  fs::rename(original, book);
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  ASSERT_EQ(rig.api->current_file_path(), book.string());
  // Sent without waiting, because playback goes on by itself; the next line waits until it has
  // moved past sentence 25.
  rig.call("toggle_play", ordered_json::array({25}));
  ASSERT_TRUE(test::eventually([&] { return rig.api->current_idx() >= 26; }));
  // The second toggle stops playback. The position is read after the wait, when it no longer moves
  // and can be compared with the one after the restart.
  rig.call_and_wait("toggle_play", ordered_json::array({nullptr}));
  const int position = rig.api->current_idx();

  const std::string text = read_file(rig.data_dir / "history.json");
  EXPECT_NE(text.find("owlore-path-bytes:"), std::string::npos) << text;
  EXPECT_TRUE(read_json(text)) << text;

  rig.restart();
  rig.call_and_wait("init_app");
  EXPECT_EQ(rig.api->current_file_path(), book.string());
  EXPECT_EQ(rig.api->current_idx(), position);
}

TEST(JsonReader, RefusesNestingPastTheLimitAndKeepsWhatTheLibraryReads) {
  // The limit itself is still accepted, and one level more is refused.
  EXPECT_TRUE(read_json(nested_arrays(kMaxJsonDepth)));
  EXPECT_FALSE(read_json(nested_arrays(kMaxJsonDepth + 1)));
  // Far deeper input must come back as a refusal too, not exhaust the stack, whether or not its
  // brackets are closed.
  EXPECT_FALSE(read_json(nested_arrays(100000)));
  EXPECT_FALSE(read_json(std::string(100000, '[')));
  EXPECT_FALSE(read_json("{\"a\": 1} x"));
  EXPECT_FALSE(read_json(""));

  const char* documents[] = {
      R"({"b": 1, "a": [1, 2.5, -3, 18446744073709551615, true, null, "Zoë"], "c": {"x": {}}})",
      R"({"k": 1, "j": 2, "k": 3})",
      R"([{"a": 1}, [], "\u00e9\ud83d\ude00"])",
      R"("text")",
  };
  for (const char* text : documents) {
    const auto read = read_json(text);
    ASSERT_TRUE(read) << text;
    // Comparing the written form also catches a changed key order or number type;
    // 18446744073709551615, for one, fits an unsigned 64-bit integer but not a signed one.
    EXPECT_EQ(read->dump(), ordered_json::parse(text).dump()) << text;
  }

  // Many keys keep their order, and a repeated one its first place.
  std::string big = "{";
  // Keys run down from 4999 to 0 while values run up, so "/book/0" holds 4999. The line after it
  // repeats the first key with -1: the count stays 5000, and the new value takes the first key's
  // place at the front.
  for (int i = 0; i < 5000; ++i) big += "\"/book/" + std::to_string(4999 - i) + "\": " + std::to_string(i) + ",";
  big += "\"/book/4999\": -1}";
  const auto read = read_json(big);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 5000u);
  EXPECT_EQ(read->begin().key(), "/book/4999");
  EXPECT_EQ(read->begin().value(), -1);
  EXPECT_EQ((*read)["/book/0"], 4999);
}

}  // namespace
}  // namespace owlore
