/*
 * Records what an Api asks of its host and speech engine, and builds the books and directories
 * those calls work on. ApiRig wires one Api to a FakeHost and a FakeEngine. Calls enter through
 * dispatch, and what the Api does in return lands in the fakes' lists, which tests read back as
 * copies or wait on. One mutex in each fake guards its lists, since recording and reading may
 * happen on different threads. Dialog answers have to be queued before the call that opens the
 * dialog, because the fake host does not block for them.
 */
#include "api_fakes.h"

#include <stdlib.h>
#include <vips/vips.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/system/temp_file.h"

namespace owlore::test {

void FakeHost::create_window(const WindowSpec& spec, PageCallHandler on_call) {
  std::lock_guard lock(mutex_);
  window_ = spec;
  handler_ = std::move(on_call);
}

// Returns at once instead of looping, so a test can go on in the same thread after the application
// has started its host.
void FakeHost::run(bool) {
  std::lock_guard lock(mutex_);
  ran_ = true;
}

void FakeHost::evaluate(const std::string& script) {
  // The observer is copied under the lock and called without it, so it may itself call methods of
  // this host such as scripts(). At that moment the script is not yet in the list. The mutex is
  // not recursive; calling the observer with it held would deadlock on such a call.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(script);
  std::lock_guard lock(mutex_);
  // The time is taken under the same lock as the append, so the times never decrease along the
  // list even when several threads evaluate at once.
  evaluations_.push_back({script, Clock::now()});
  changed_.notify_all();
}

void FakeHost::set_title(const std::string& title) {
  std::lock_guard lock(mutex_);
  titles_.push_back(title);
  changed_.notify_all();
}

std::vector<std::string> FakeHost::open_file_dialog(const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  // The filters are recorded before the answer is looked up, so a cancelled dialog leaves its
  // trace too.
  open_filters_.push_back(filters);
  if (open_answers_.empty()) return {};
  auto answer = std::move(open_answers_.front());
  open_answers_.pop_front();
  return answer;
}

std::vector<std::string> FakeHost::save_file_dialog(const std::string& default_name,
                                                    const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  save_names_.push_back(default_name);
  // Save dialogs share this list with open dialogs: one save followed by one open gives two
  // entries here but a single one in save_names_.
  open_filters_.push_back(filters);
  if (save_answers_.empty()) return {};
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

void FakeHost::show_message(const Message& message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  // Called with the lock released, because the base evaluates a script, and evaluate takes the
  // same mutex.
  Host::show_message(message);
}

std::vector<Message> FakeHost::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void FakeHost::answer_open(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(paths));
}

void FakeHost::answer_save(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(paths));
}

void FakeHost::set_observer(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<Evaluation> FakeHost::evaluations() const {
  std::lock_guard lock(mutex_);
  return evaluations_;
}

std::vector<std::string> FakeHost::scripts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : evaluations_) out.push_back(e.script);
  return out;
}

std::vector<std::string> FakeHost::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

std::vector<std::vector<FileFilter>> FakeHost::open_filters() const {
  std::lock_guard lock(mutex_);
  return open_filters_;
}

std::vector<std::string> FakeHost::save_names() const {
  std::lock_guard lock(mutex_);
  return save_names_;
}

std::optional<WindowSpec> FakeHost::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

// Hands out a copy, so the test calls the handler without holding the lock and the handler is free
// to use this host.
PageCallHandler FakeHost::handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

bool FakeHost::ran() const {
  std::lock_guard lock(mutex_);
  return ran_;
}

// Forgets recorded output but keeps queued answers, recorded filters and save names, the window,
// the handler and the observer. Counts in wait_for_script start again from zero after it.
void FakeHost::clear() {
  std::lock_guard lock(mutex_);
  evaluations_.clear();
  titles_.clear();
  messages_.clear();
}

bool FakeHost::wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // pred runs with mutex_ held, once at the start and again after each wake-up, so it must judge
  // by the list it is given and not call this host. Scripts recorded before the wait began count
  // as well.
  return changed_.wait_for(lock, timeout, [&] {
    std::vector<std::string> scripts;
    for (const auto& e : evaluations_) scripts.push_back(e.script);
    return pred(scripts);
  });
}

bool FakeHost::wait_for_script(const std::string& script, int times) {
  return wait_for([&](const std::vector<std::string>& scripts) {
    return std::count(scripts.begin(), scripts.end(), script) >= times;
  });
}

std::string FakeEngine::generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                          const CancelToken&) {
  {
    std::lock_guard lock(mutex_);
    // The call is recorded before its file is written, so calls() can already show a request that
    // is still in progress. The cancel token is ignored: a cancelled request still yields a file.
    calls_.push_back({text, voice_id, rate_val});
  }
  // A valid WAV header with a few silent samples: enough for any player.
  static const unsigned char wav[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 1, 0, 0xC0, 0x5D, 0, 0, 0x80, 0xBB, 0, 0,
                                      2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto path = make_temp_file(".wav");
  // The length is passed explicitly because the bytes contain zeros, at which a string built from
  // the pointer alone would end.
  write_file(path, std::string(reinterpret_cast<const char*>(wav), sizeof wav));
  return path.string();
}

void FakeEngine::generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                   const std::string& output_path, const CancelToken&) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({text, voice_id, rate_val});
  }
  write_file(output_path, std::string(480, '\0'));
}

std::vector<SpeechCall> FakeEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "owlore-api-XXXXXX").string();
  // mkdtemp creates the directory and overwrites the X's in place, hence the writable buffer;
  // afterwards pattern holds the real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A file that could not be opened leaves the stream failed, so this one check after the write
  // covers that case too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string, the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::filesystem::path write_text_book(const std::filesystem::path& dir, const std::string& title,
                                      const std::string& author, int lines) {
  const auto path = dir / (title + " - " + author + ".txt");
  std::string text;
  // Two lines give "Line number 0." and "Line number 1.", each ended by a newline; zero lines give
  // an empty file.
  for (int i = 0; i < lines; ++i) text += "Line number " + std::to_string(i) + ".\n";
  write_file(path, text);
  return path;
}

namespace {

std::string png_bytes(int side) {
  // Initialised on the first call and once per process, even with several threads; a failed start
  // is remembered, so later calls throw as well.
  static const bool started = [] { return VIPS_INIT("owlore_api_tests") == 0; }();
  if (!started) throw std::runtime_error("vips failed to start");
  VipsImage* image = nullptr;
  if (vips_black(&image, side, side, "bands", 3, nullptr) != 0) throw std::runtime_error("vips_black failed");
  void* buf = nullptr;
  size_t len = 0;
  const int rc = vips_image_write_to_buffer(image, ".png", &buf, &len, nullptr);
  // Released before rc is checked, so the image is freed on the failure path too.
  g_object_unref(image);
  if (rc != 0) throw std::runtime_error("png encoding failed");
  std::string bytes(static_cast<const char*>(buf), len);
  g_free(buf);
  return bytes;
}

void add_entry(zip_t* zip, const std::string& name, const std::string& content, bool store) {
  // libzip copies nothing until zip_close, so the source keeps its own copy.
  char* copy = static_cast<char*>(malloc(content.size() ? content.size() : 1));
  std::copy(content.begin(), content.end(), copy);
  // The final 1 hands the copy to libzip, which releases it with free; that is why it comes from
  // malloc and not new.
  zip_source_t* src = zip_source_buffer(zip, copy, content.size(), 1);
  const zip_int64_t idx = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) throw std::runtime_error("zip_file_add failed");
  if (store) zip_set_file_compression(zip, idx, ZIP_CM_STORE, 0);
}

}  // namespace

std::filesystem::path write_epub_with_images(const std::filesystem::path& dir, int images) {
  const auto path = dir / "pictures.epub";
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) throw std::runtime_error("zip_open failed");
  // EPUB wants this entry first in the archive and uncompressed, so it must stay ahead of the
  // others.
  add_entry(zip, "mimetype", "application/epub+zip", true);
  add_entry(zip, "META-INF/container.xml",
            "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
            "</rootfiles></container>",
            false);
  std::string manifest =
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
      "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>";
  for (int i = 0; i < images; ++i) {
    const std::string name = "img" + std::to_string(i) + ".png";
    manifest += "<item id=\"img" + std::to_string(i) + "\" href=\"" + name + "\" media-type=\"image/png\"/>";
    // Sides grow by 40 pixels: three images measure 200, 240 and 280. The manifest is the one
    // place that names them; the chapter does not show them.
    add_entry(zip, "OEBPS/" + name, png_bytes(200 + 40 * i), false);
  }
  add_entry(zip, "OEBPS/content.opf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
            "version=\"2.0\" unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
            "<dc:title>Pictures</dc:title><dc:creator>Painter</dc:creator>"
            "<dc:identifier id=\"uid\">urn:uuid:1</dc:identifier><dc:language>en</dc:language></metadata>"
            "<manifest>" + manifest + "</manifest><spine toc=\"ncx\"><itemref idref=\"ch1\"/></spine></package>",
            false);
  add_entry(zip, "OEBPS/toc.ncx",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
            "version=\"2005-1\"><head/><docTitle><text>Pictures</text></docTitle><navMap>"
            "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Chapter One</text></navLabel>"
            "<content src=\"ch1.xhtml\"/></navPoint></navMap></ncx>",
            false);
  add_entry(zip, "OEBPS/ch1.xhtml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
            "<head><title>One</title></head><body><p>The first sentence. The second sentence.</p></body></html>",
            false);
  // The archive is written here, so the book cannot be read before this succeeds.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  return path;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The condition is tested before the clock, so even a zero timeout tries it once. With 25 ms and
  // a quick pred, the tries fall near 0, 10, 20 and 30 ms, and the last one gives up.
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string fake_player_command() { return std::string(OWLORE_TEST_DIR) + "/fake_player.sh"; }
std::string slow_player_command() { return std::string(OWLORE_TEST_DIR) + "/fake_player_slow.sh"; }

ApiRig::ApiRig(std::filesystem::path data, ExportFunction export_function, std::string player_command)
    : data_dir(data.empty() ? dir.path() / "data" : std::move(data)),
      export_function_(std::move(export_function)),
      player_command_(std::move(player_command)) {
  restart();
}

void ApiRig::restart() {
  // The old Api must be gone before the new one opens the same directory; assigning alone would
  // build the new one first. The host and engine stay, with all they have recorded.
  api.reset();
  api = std::make_unique<Api>(engine, "OwLore", "9.8.7", data_dir, host, player_command_, export_function_);
}

// Ends the Api while the host, the engine and the temporary directory still exist, whatever order
// the members are declared in.
ApiRig::~ApiRig() { api.reset(); }

void ApiRig::call(const std::string& method, nlohmann::ordered_json args) { api->dispatch(method, args); }

void ApiRig::call_and_wait(const std::string& method, nlohmann::ordered_json args) {
  api->dispatch(method, args);
  // Also waits for work started by earlier plain call()s, not just for this method.
  api->wait_idle();
}

}  // namespace owlore::test
