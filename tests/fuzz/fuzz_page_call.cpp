// A message posted by the page, decoded by the bridge and run through the
// Api's dispatch table, with the window, the speech engine and the player
// faked. Every script the native side sends back must be pure ASCII.
#include <cstdint>
#include <mutex>

#include "core/api/api.h"
#include "core/speech/speech_engine.h"
#include "core/system/temp_file.h"
#include "host/gtk/bridge_script.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

class RecordingHost : public Host {
 public:
  void create_window(const WindowSpec&, PageCallHandler) override {}
  void run(bool) override {}
  void evaluate(const std::string& script) override {
    check(fuzz::is_ascii(script), "scripts are pure ASCII");
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void set_title(const std::string& title) override { check(fuzz::is_utf8(title), "titles are valid UTF-8"); }
  std::vector<std::string> open_file_dialog(const std::vector<FileFilter>&) override { return {book_}; }
  std::vector<std::string> save_file_dialog(const std::string&, const std::vector<FileFilter>&) override {
    return {};
  }
  std::string book_;

 private:
  std::mutex mutex_;
  long count_ = 0;
};

class SilentEngine : public SpeechEngine {
 public:
  std::vector<VoiceEntry> get_voices() override { return {{"v1", "Voice \xc3\xa9", "local"}}; }
  std::string generate_play_file(const std::string&, const std::string&, double, const CancelToken&) override {
    return make_temp_file(".wav").string();
  }
  void generate_raw_file(const std::string&, const std::string&, double, const std::string&,
                         const CancelToken&) override {}
};

Api& api(RecordingHost& host) {
  static Api* const instance = [&] {
    const auto data = fuzz::scratch() / "data";
    host.book_ = (fuzz::scratch() / "Book - Writer.txt").string();
    std::FILE* f = std::fopen(host.book_.c_str(), "w");
    std::fputs("One \xe2\x80\x94 \"quoted\" </script>. Two\xe2\x80\xa8three.\nFour.\n", f);
    std::fclose(f);
    return new Api(std::make_shared<SilentEngine>(), "OwLore", "1.0.0", data, host, std::string("/bin/true"));
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RecordingHost host;
  Api& the_api = api(host);
  const auto call = gtk::parse_page_call(std::string(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  check(call->args.is_array(), "decoded arguments are an array");
  // Nothing that waits on a person or plays for long: the fake dialogs
  // answer at once and the player is /bin/true.
  the_api.dispatch(call->method, call->args);
  the_api.wait_idle();
  the_api.player().stop();
  the_api.player().stop_preview();
  return 0;
}
