// The media player on the session bus, driven with gdbus as the desktop's
// media keys and sound menu drive it, on a private bus of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>

#include "api_fakes.h"
#include "core/api/mpris.h"
#include "core/system/process.h"

namespace owlore {
namespace {

using nlohmann::json;
using test::ApiRig;

class Mpris : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // One gdbus call on the player's object; its output, or nullopt when it failed.
  static std::optional<std::string> gdbus(std::vector<std::string> method_and_args) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.owlore",
                                     "--object-path", "/org/mpris/MediaPlayer2", "--method"};
    argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult result = Process::run(argv, options);
    if (result.exit_code != 0) return std::nullopt;
    return result.out;
  }
  static std::optional<std::string> player_property(const std::string& name) {
    return gdbus({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", name});
  }
  static bool status_becomes(const std::string& status) {
    return test::eventually([&] { return player_property("PlaybackStatus") == "(<'" + status + "'>,)\n"; });
  }
  static void press(const std::string& method) {
    ASSERT_TRUE(gdbus({"org.mpris.MediaPlayer2.Player." + method})) << method;
  }

  GTestDBus* bus_ = nullptr;
};

TEST_F(Mpris, MediaKeysActAsTheControlBarAndTheBookIsShown) {
  ApiRig rig({}, {}, test::slow_player_command());
  const auto book = test::write_epub_with_images(rig.dir.path(), 2);
  auto media = std::make_shared<MprisService>(*rig.api, "OwLore", "owlore");
  // The listener keeps the service as long as the Api may call it.
  rig.api->set_state_listener([media] { media->changed(); });

  ASSERT_TRUE(status_becomes("Stopped"));  // registered, and no book open yet
  EXPECT_EQ(gdbus({"org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "Identity"}), "(<'OwLore'>,)\n");
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  ASSERT_TRUE(status_becomes("Paused"));

  const auto metadata = player_property("Metadata").value_or("");
  EXPECT_NE(metadata.find("'xesam:title': <'Pictures'>"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("'xesam:artist': <['Painter']>"), std::string::npos) << metadata;
  std::smatch art;
  ASSERT_TRUE(std::regex_search(metadata, art, std::regex("'mpris:artUrl': <'file://([^']+)'>"))) << metadata;
  EXPECT_EQ(test::read_file(art[1].str()), read_cover_candidate(book, rig.api->current_meta().epub_images.front()));

  rig.host.clear();
  press("PlayPause");
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(true)"));
  EXPECT_TRUE(status_becomes("Playing"));
  press("Play");  // already playing: nothing changes
  press("PlayPause");
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)"));
  EXPECT_TRUE(status_becomes("Paused"));
  press("Pause");  // already paused: nothing changes
  press("Next");
  ASSERT_TRUE(rig.host.wait_for_script("highlightSentence(1)"));
  press("Previous");
  ASSERT_TRUE(test::eventually([&] { return rig.api->current_idx() == 0; }));
  press("Play");
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(true)", 2));
  EXPECT_TRUE(status_becomes("Playing"));
  press("Stop");
  ASSERT_TRUE(rig.host.wait_for_script("setPlayState(false)", 2));
  EXPECT_TRUE(status_becomes("Paused"));
  rig.api->wait_idle();

  // Two presses started playback, each once; the redundant Play and Pause did nothing.
  const auto scripts = rig.host.scripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "setPlayState(true)"), 2);
  EXPECT_EQ(rig.api->current_idx(), 0);
  EXPECT_FALSE(rig.api->is_playing());
}

}  // namespace
}  // namespace owlore
