// Book import speed: sentence cutting on a large mixed text; reading a real
// novel and a generated War and Peace-sized book with an SVG cover against
// the floor of merely decompressing their containers (target: at most 1.5
// times); and owlore-inspect as a process against the usual Python stack
// (ebooklib and BeautifulSoup) reading only the text (target: at most 0.15
// times).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/metadata/metadata_parser.h"
#include "core/metadata/plain_text.h"
#include "core/metadata/sentences.h"

namespace {


// The books beside the checkout, or where OWLORE_BOOKS_DIR in the environment says.
std::filesystem::path books_dir() {
  const char* from_environment = std::getenv("OWLORE_BOOKS_DIR");
  return from_environment && *from_environment ? std::filesystem::path(from_environment)
                                               : std::filesystem::path(OWLORE_BOOKS_DIR);
}

const std::filesystem::path kMobyDick = books_dir() / "idpf-moby-dick.epub";

// About 10 MB of English prose and Japanese text, with the line structure
// of a plain-text book.
std::string mixed_text() {
  const std::string paragraph =
      "Call me Ishmael. Some years ago\xE2\x80\x94never mind how long precisely\xE2\x80\x94having little or no "
      "money in my purse, and nothing particular to interest me on shore, I thought I would sail about a little "
      "and see the watery part of the world. It is a way I have of driving off the spleen, and regulating the "
      "circulation! Is it not? 3.14 is pi, e.g. here.\n"
      "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B\xE3\x80\x82"
      "\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xE3\x81\xBE\xE3\x81\xA0\xE7\x84\xA1\xE3\x81\x84\xE3\x80\x82"
      "山路を登りながら、こう考えた。智に働けば角が立つ！情に棹させば流される？意地を通せば窮屈だ。"
      "「とかくに人の世は住みにくい。」と言った。\n\n";
  std::string text;
  text.reserve(10u << 20);
  while (text.size() + paragraph.size() <= (10u << 20)) text += paragraph;
  return text;
}

void BM_SplitSentences(benchmark::State& state) {
  const std::string text = mixed_text();
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<std::string> sentences = owlore::split_sentences(text);
    count = sentences.size();
    benchmark::DoNotOptimize(sentences.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["sentences"] = static_cast<double>(count);
}
BENCHMARK(BM_SplitSentences)->Unit(benchmark::kMillisecond)->Repetitions(5);

void decompress_every_entry(benchmark::State& state, const std::filesystem::path& book);

// The floor: open the container and decompress every entry, nothing more.
void BM_DecompressEveryEntry(benchmark::State& state) { decompress_every_entry(state, kMobyDick); }
BENCHMARK(BM_DecompressEveryEntry)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ParseBookMobyDick(benchmark::State& state) {
  std::size_t chapters = 0;
  for (auto _ : state) {
    const owlore::ParsedBook book = owlore::MetadataParser::parse_book_in_process(kMobyDick);
    chapters = book.chapters.size();
    benchmark::DoNotOptimize(book.chapters.data());
  }
  if (chapters == 0) state.SkipWithError("Moby-Dick gave no chapters");
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_ParseBookMobyDick)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A War and Peace-sized book made here: 3 MB of prose in 60 documents and
// a 1.9 MB SVG cover (a picture embedded as a data URL, as many publishers
// ship covers), which opening must not draw.
const std::filesystem::path& generated_book() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "owlore-bench-generated.epub";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::vector<std::string> keep;
    keep.reserve(200);
    const auto add = [&](const std::string& name, std::string bytes) {
      keep.push_back(std::move(bytes));
      zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
      zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    };
    add("mimetype", "application/epub+zip");
    add("META-INF/container.xml",
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OPS/package.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>");
    std::string manifest = "<item id=\"cover\" href=\"cover.svg\" media-type=\"image/svg+xml\" properties=\"cover-image\"/>"
                           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
    std::string spine;
    std::string nav = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
                      "<nav epub:type=\"toc\"><ol>";
    // Real prose, so that the book compresses as books do: the paragraphs
    // of two novels from the shared books, over and over.
    std::vector<std::string> paragraphs;
    for (const char* name : {"gutenberg-3261-news-from-nowhere-crlf.txt", "gutenberg-11-alice.txt"}) {
      std::ifstream in(books_dir() / name, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The novel alone: the distributor's header and licence would end the
      // book at the first licence the paragraphs come round to.
      text = std::string(owlore::gutenberg_book(text));
      std::string line;
      std::string paragraph;
      for (char c : text + "\n\n") {
        if (c == '\r') continue;
        if (c != '\n') {
          line += c;
          continue;
        }
        if (line.empty() && !paragraph.empty()) {
          std::string escaped;
          for (char p : paragraph) escaped += p == '&' ? "&amp;" : p == '<' ? "&lt;" : std::string(1, p);
          paragraphs.push_back("<p>" + escaped + "</p>\n");
          paragraph.clear();
        } else if (!line.empty()) {
          paragraph += (paragraph.empty() ? "" : " ") + line;
        }
        line.clear();
      }
    }
    std::size_t next = 0;
    for (int i = 1; i <= 60; ++i) {
      const std::string id = "c" + std::to_string(i);
      std::string body = "<h2>Chapter " + std::to_string(i) + "</h2>\n";
      while (body.size() < 50000 && !paragraphs.empty()) body += paragraphs[next++ % paragraphs.size()];
      add("OPS/" + id + ".xhtml", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
                                     id + "</title></head><body>" + body + "</body></html>");
      manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
      spine += "<itemref idref=\"" + id + "\"/>";
      nav += "<li><a href=\"" + id + ".xhtml\">Chapter " + std::to_string(i) + "</a></li>";
    }
    add("OPS/nav.xhtml", nav + "</ol></nav></body></html>");
    std::string picture;
    for (std::size_t i = 0; picture.size() < (1900u << 10); ++i) picture += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 2654435761u) % 64];
    add("OPS/cover.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"1400\" height=\"2100\">"
                         "<image width=\"1400\" height=\"2100\" xlink:href=\"data:image/jpeg;base64," + picture +
                         "\"/><text x=\"100\" y=\"300\" font-size=\"120\">War and Peace</text></svg>");
    add("OPS/package.opf", "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Generated</dc:title>"
                           "<dc:creator>Bench</dc:creator><dc:language>en</dc:language></metadata><manifest>" +
                               manifest + "</manifest><spine>" + spine + "</spine></package>");
    zip_close(archive);
    return file;
  }();
  return path;
}

void decompress_every_entry(benchmark::State& state, const std::filesystem::path& book) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int error = 0;
    zip_t* archive = zip_open(book.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
      state.SkipWithError("cannot open the book");
      return;
    }
    std::size_t total = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      if (!file) continue;
      zip_int64_t n;
      while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(n);
      zip_fclose(file);
    }
    zip_discard(archive);
    benchmark::DoNotOptimize(total);
  }
}

void BM_DecompressEveryEntryGenerated(benchmark::State& state) { decompress_every_entry(state, generated_book()); }
BENCHMARK(BM_DecompressEveryEntryGenerated)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ParseBookGenerated(benchmark::State& state) {
  std::size_t chapters = 0;
  for (auto _ : state) {
    const owlore::ParsedBook book = owlore::MetadataParser::parse_book_in_process(generated_book());
    chapters = book.chapters.size();
    if (book.covers.empty()) state.SkipWithError("the generated book lost its cover");
    benchmark::DoNotOptimize(book.chapters.data());
  }
  if (chapters != 60) state.SkipWithError("the generated book lost chapters");
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_ParseBookGenerated)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Whole processes, as a user runs them: owlore-inspect (built beside this
// program) against the usual Python stack reading only the text, each with
// its standard output going to /dev/null, as into a file, so that neither
// is timed by how fast this program could read it.
// The counter "peak_MiB" is the largest resident size the process reached.
void run_process(benchmark::State& state, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  long peak_kib = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      break;
    }
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

// A plain-text book near the largest the reader takes (64 MiB): the two
// novels' text, without their distributor's header and licence, over and
// over, as their files wrap it. Target: read by owlore-inspect within 3 s
// and 400 MB.
const std::filesystem::path& large_text_book() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "owlore-bench-large.txt";
    std::string novels;
    for (const char* name : {"gutenberg-3261-news-from-nowhere-crlf.txt", "gutenberg-11-alice.txt"}) {
      std::ifstream in(books_dir() / name, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      novels += owlore::gutenberg_book(text);
    }
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; !novels.empty() && written + novels.size() <= (std::size_t{60} << 20);
         written += novels.size()) {
      out << novels;
    }
    return file;
  }();
  return path;
}

std::string beside_me(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

void BM_InspectProcess(benchmark::State& state, const std::filesystem::path& book) {
  run_process(state, {beside_me("owlore-inspect"), book.string()});
}
void BM_PythonStackProcess(benchmark::State& state, const std::filesystem::path& book) {
  run_process(state, {"/usr/bin/python3", std::string(OWLORE_BENCH_DIR) + "/reading/python_reader.py", book.string()});
}
BENCHMARK_CAPTURE(BM_InspectProcess, MobyDick, kMobyDick)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_PythonStackProcess, MobyDick, kMobyDick)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_InspectProcess, Generated, generated_book())->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_InspectProcess, LargeText, large_text_book())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PythonStackProcess, Generated, generated_book())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

}  // namespace

// glibc hands freed memory back to the system as soon as the heap top is
// free, so every repetition would pay again for faulting in the tens of
// megabytes that a result of 280 000 strings occupies. A running
// application keeps its heap; so does this program, and the figures show
// the work of the code rather than the kernel's page faults.
int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
