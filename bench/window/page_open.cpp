// Opening a book in the real window: the longest stall of the page's main
// thread while the book arrives (the largest gap between animation frames,
// which is what freezes the splash), the time from the book's arrival to its
// sentences at the reading position being painted, and the memory of the
// application and its WebKit processes once it is open.
//
// Run under an X server (tests/e2e/xvfb.py gives one):
//   python3 tests/e2e/xvfb.py build/bin/bench_window_page_open BOOK [START_INDEX]
//   python3 tests/e2e/xvfb.py build/bin/bench_window_page_open --generate 100000 [START_INDEX]
// Targets: stall <= 100 ms, shown <= 300 ms, application + web process < 350 MB.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "bench/process_memory.h"
#include "core/api/api.h"
#include "core/speech/platform_engine.h"
#include "core/ui/page.h"
#include "host/gtk/gtk_host.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts frames and the largest gap between them, and wraps renderBook to
// note when the book arrives and when the frame after it has been painted.
const char* kProbe = R"JS((() => {
  const p = window.__probe = { maxGap: 0, measuring: false, last: performance.now() };
  const tick = () => {
    const now = performance.now();
    if (p.measuring) p.maxGap = Math.max(p.maxGap, now - p.last);
    p.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // The book reaches the page with its first script: a part of its
  // sentences, or renderBook itself for a short book.
  const arrived = () => {
    if (p.arrived === undefined) {
      p.arrived = performance.now();
      p.lastFrameBefore = p.last;
    }
  };
  const receive = window.receiveSentences;
  window.receiveSentences = (part) => {
    arrived();
    receive(part);
  };
  // Time spent in the page's own steps while renderBook runs, by function.
  p.steps = {};
  for (const name of ['textOffsets', 'makeChunks', 'sizeEmptyChunks', 'measureText', 'renderChapterList',
                      'revealSentence', 'updateChunkWindow', 'buildChunk', 'sentenceSpan']) {
    const step = window[name];
    if (typeof step !== 'function') continue;
    window[name] = function (...args) {
      const t = performance.now();
      try { return step.apply(this, args); } finally {
        if (p.entered !== undefined && p.returned === undefined) p.steps[name] = (p.steps[name] || 0) + performance.now() - t;
      }
    };
  }
  for (const name of ['scrollIntoView', 'getBoundingClientRect']) {
    const step = Element.prototype[name];
    Element.prototype[name] = function (...args) {
      const t = performance.now();
      try { return step.apply(this, args); } finally {
        if (p.entered !== undefined && p.returned === undefined) p.steps[name] = (p.steps[name] || 0) + performance.now() - t;
      }
    };
  }
  const render = window.renderBook;
  window.renderBook = (data) => {
    arrived();
    p.entered = performance.now();
    render(data);
    p.returned = performance.now();
    p.sentences = book.sentences.length;
    // Shown: painted in the first frame that has the reading position's sentence in view.
    const inView = () => {
      const s = document.getElementById('s-' + readingIdx);
      if (!s) return false;
      const v = document.getElementById('viewer').getBoundingClientRect();
      const r = s.getBoundingClientRect();
      return r.bottom > v.top && r.top < v.bottom;
    };
    const check = () => {
      if (inView()) setTimeout(() => { p.shown = performance.now(); }, 0); else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  };
})())JS";

// Evaluated once, after the measuring window has closed. A difference that uses a mark the probe
// never set is NaN, which JSON.stringify writes as null, so a null shownAfterLastFrameMs means the
// sentence was not seen in view in time. That figure counts from the last frame before the book
// arrived, so a freeze that begins with the arrival is included. startCentred is true as soon as
// the sentence overlaps the viewer vertically, wherever in it the sentence lies.
const char* kReport = R"JS(JSON.stringify({
  maxGapMs: __probe.maxGap,
  renderBookMs: __probe.returned - __probe.entered,
  renderBookAfterArrivalMs: __probe.entered - __probe.arrived,
  renderBookStepsMs: __probe.steps,
  shownAfterLastFrameMs: __probe.shown - __probe.lastFrameBefore,
  sentences: __probe.sentences,
  startIdx: readingIdx,
  spans: document.querySelectorAll('.sent').length,
  elements: document.getElementsByTagName('*').length,
  startCentred: (() => {
    const s = document.querySelector('.sent.active') || document.getElementById('s-' + readingIdx);
    if (!s) return false;
    const v = document.getElementById('viewer').getBoundingClientRect();
    const r = s.getBoundingClientRect();
    return r.bottom > v.top && r.top < v.bottom;
  })(),
}))JS";

using owlore::bench::Memory;

// The kernel cuts comm to 15 characters, so longer program names come back shortened. For a
// process that has already gone the file doesn't open and the name stays empty.
std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Memory of this process and of every process below it, by name.
std::map<std::string, Memory> tree_memory() {
  const pid_t self = getpid();
  // This process goes in under a fixed key rather than its comm name, so the totals in main can
  // find it whatever the binary is called.
  std::map<std::string, Memory> by_name{{"application", owlore::bench::memory_of(self)}};
  // Processes with the same name are added into one entry. One that exits between the listing and
  // the reading adds 0.
  for (pid_t pid : owlore::bench::processes_below(self)) by_name[name_of(pid)] += owlore::bench::memory_of(pid);
  return by_name;
}

// The text depends only on the sentence count, so runs with the same count load the same book. The
// stream closes on return, which flushes the file before the path is used.
fs::path generate_book(const fs::path& dir, int sentences) {
  const fs::path path = dir / "Generated - Bench.txt";
  std::ofstream out(path);
  for (int i = 0; i < sentences; ++i) {
    out << "Sentence " << i << " tells a little more of the story";
    // Lengths cycle through 0 to 3 extra clauses: sentence 4 gets none, sentence 7 gets three.
    for (int k = 0; k < i % 4; ++k) out << ", and goes on a while";
    // Every 25th sentence, starting with number 24, ends its paragraph with a blank line.
    out << (i % 25 == 24 ? ".\n\n" : ". ");
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " BOOK|--generate N [START_INDEX]\n";
    return 2;
  }
  // The process id keeps simultaneous runs apart. The generated book and the application's data
  // both live here, so the final remove_all clears them together.
  const fs::path dir = fs::temp_directory_path() / ("owlore-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int arg = 1;
  fs::path book;
  if (std::string(argv[1]) == "--generate") {
    book = generate_book(dir, std::stoi(argv[2]));
    arg = 3;
  } else {
    book = argv[1];
    // arg is where START_INDEX would stand: argv[2] after a book path, argv[3] after --generate
    // and its count.
    arg = 2;
  }
  const int start = argc > arg ? std::stoi(argv[arg]) : 0;
  fs::create_directories(dir / "data");
  // The saved place goes to disk before the Api is built on this data directory. With a start of 0
  // no history is written, and load_book is later told not to use a saved place.
  if (start > 0) {
    owlore::Store::save_json(dir / "data" / "history.json",
                            {{"last_opened_file", fs::absolute(book).string()}, {fs::absolute(book).string(), start}});
  }

  owlore::GtkHost host(owlore::GtkHost::Options{false});
  owlore::Api api(owlore::make_platform_engine(), "OwLore", "bench", dir / "data", host);
  const std::string html = owlore::get_html("OwLore", "Create Audiobooks. Fully Offline.", "", "");
  std::promise<void> ready;
  bool ready_set = false;
  owlore::WindowSpec spec;
  spec.title = "OwLore bench";
  spec.html = html;
  spec.width = 1000;
  spec.height = 700;
  spec.min_width = 600;
  spec.min_height = 400;
  spec.methods = owlore::Api::page_methods();
  host.create_window(spec,
                     [&](const std::string& method, const nlohmann::ordered_json&) {
                       // The book is opened by the benchmark, not by start-up.
                       if (method == "init_app" && !ready_set) {
                         ready_set = true;
                         ready.set_value();
                       }
                     });

  std::string report;
  std::map<std::string, Memory> memory;
  // The measurement sleeps and blocks, so it runs beside the GTK loop that host.run() keeps on the
  // main thread. It captures main's locals by reference, which holds because main joins it before
  // they go.
  std::thread worker([&] {
    ready.get_future().wait();
    // The probe has to wrap the page's functions before the book arrives. Measuring starts only
    // after a further 500 ms, which keeps gaps from start-up and from installing the probe out of
    // maxGap.
    host.evaluate(kProbe);
    std::this_thread::sleep_for(500ms);
    host.evaluate("__probe.measuring = true");
    // As the page's start-up would: the book at its saved place while the splash still plays.
    api.load_book(book.string(), start > 0);
    // This is also the limit for the page: a sentence that comes into view after the report is
    // taken has no shown time.
    std::this_thread::sleep_for(3s);
    host.evaluate("__probe.measuring = false");
    std::promise<std::string> result;
    // WebKit's view may be used only on the GTK main thread. The callback is a plain C function
    // pointer and can't capture, so the promise travels as user data; it stays alive on this stack
    // because the worker blocks on its future below.
    host.dispatch([&] {
      webkit_web_view_evaluate_javascript(
          host.web_view(), kReport, -1, nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<std::promise<std::string>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
            if (!value) {
              // The promise is fulfilled on failure too, otherwise the worker would wait forever
              // and never close the window.
              out->set_value(std::string("error: ") + (error ? error->message : "?"));
              if (error) g_error_free(error);
              return;
            }
            char* text = jsc_value_to_string(value);
            // set_value copies the text into a std::string, so the buffer can be freed straight
            // after.
            out->set_value(text);
            g_free(text);
            g_object_unref(value);
          },
          &result);
    });
    report = result.get_future().get();
    std::this_thread::sleep_for(2s);
    // Read before the window closes, while the web processes still exist to be counted.
    memory = tree_memory();
    host.close();
  });
  host.run();
  // After the join, report and memory can be read here without a lock.
  worker.join();

  std::cout << "book: " << book.filename().string() << " (" << fs::file_size(book) / 1024 << " KiB), start " << start
            << "\npage: " << report << "\n";
  // The figure of record: the application and its web process, in 10^6 bytes.
  const auto mb = [](long kb) { return kb * 1024 / 1000000; };
  // Summed in kB and converted once: two processes of 1500 kB give 3 MB, where adding their
  // rounded figures would give 2.
  Memory together;
  for (const auto& [name, m] : memory) {
    std::cout << name << ": pss " << mb(m.pss_kb) << " MB, rss " << mb(m.rss_kb) << " MB\n";
    // The second name is WebKitWebProcess as comm cuts it, at 15 characters. Other processes get
    // their own line above but stay out of the sum.
    if (name == "application" || name == "WebKitWebProces") {
      together.pss_kb += m.pss_kb;
      together.rss_kb += m.rss_kb;
    }
  }
  std::cout << "application + web process: pss " << mb(together.pss_kb) << " MB (rss added up "
            << mb(together.rss_kb) << " MB)\n";
  fs::remove_all(dir);
  return 0;
}
