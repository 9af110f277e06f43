/*
 * Records how far an export has come in a file beside its part file, and finds that record again
 * when the export is restarted. The file is a fixed first line, a framed header naming the export,
 * then one framed record per point with the chapter starts and sentence times added since the one
 * before. create starts it, append adds a point, and tidy_export_folder reads a matching one back
 * into a SpokenBook and clears leftovers. A lock on the descriptor, held while the ExportJournal
 * lives, marks the export as running.
 */
#include "core/export/export_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace owlore {

namespace fs = std::filesystem;

namespace {

// The records are written as the machine holds its numbers; a journal only
// ever serves the machine that wrote it, and every machine OwLore runs on
// is little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr std::string_view kMagic = "OWLORE EXPORT JOURNAL 1\n";
constexpr std::size_t kDigestSize = 16;  // MD5: a check against torn writes, not against forgery
constexpr auto kStaleAfter = std::chrono::hours(24 * 7);
constexpr auto kOrphanAfter = std::chrono::hours(1);

std::string digest(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  std::string out(kDigestSize, '\0');
  gsize size = kDigestSize;
  g_checksum_get_digest(sum, reinterpret_cast<guint8*>(out.data()), &size);
  g_checksum_free(sum);
  return out;
}

std::string hex_digest(GChecksumType type, const std::vector<std::string_view>& parts) {
  GChecksum* sum = g_checksum_new(type);
  for (const std::string_view part : parts) {
    g_checksum_update(sum, reinterpret_cast<const guchar*>(part.data()), static_cast<gssize>(part.size()));
    // A separator that no text holds keeps "ab"+"c" apart from "a"+"bc".
    g_checksum_update(sum, reinterpret_cast<const guchar*>("\0\x1f"), 2);
  }
  std::string out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return out;
}

// The width of T is the width in the file, which is why callers cast to fixed-size integers. get
// has to be called with the same types in the same order.
template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads what put wrote; false when the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get_bytes(std::size_t n, std::string& out) {
    if (bytes_.size() - at_ < n) return false;
    out.assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A length, the bytes and their digest.
std::string framed(std::string_view payload) {
  std::string out;
  put(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  out += digest(payload);
  return out;
}

bool read_framed(Reader& in, std::string& payload) {
  std::uint32_t size = 0;
  std::string check;
  // A record cut short fails in one of the reads, a complete but damaged one at the digest. The
  // reader may have moved on and payload may be filled even when this is false, so both count only
  // after true.
  return in.get(size) && in.get_bytes(size, payload) && in.get_bytes(kDigestSize, check) && check == digest(payload);
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the rest goes round again. A result of zero sets no
    // errno, so it is reported as a full disk.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error("cannot write the export's journal " + path.string() + ": " +
                               std::strerror(n < 0 ? errno : ENOSPC));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_fd(int fd) {
  std::string out;
  char buf[64 * 1024];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One point of a journal, folded into speech; false when it does not read.
bool read_point(std::string_view payload, SpokenBook& speech, std::string& writer_state) {
  // The order and widths of the fields mirror ExportJournal::append; a change to one needs the
  // same change in the other.
  Reader in(payload);
  std::uint64_t chapter = 0, next = 0, done = 0, unspoken = 0, samples = 0;
  std::uint32_t starts = 0, times = 0, state_size = 0;
  if (!in.get(chapter) || !in.get(next) || !in.get(done) || !in.get(unspoken) || !in.get(samples)) return false;
  if (!in.get(starts)) return false;
  for (std::uint32_t i = 0; i < starts; ++i) {
    double start = 0;
    if (!in.get(start)) return false;
    speech.chapter_starts.push_back(start);
  }
  if (!in.get(times)) return false;
  for (std::uint32_t i = 0; i < times; ++i) {
    std::uint64_t sentence = 0, start = 0, end = 0;
    if (!in.get(sentence) || !in.get(start) || !in.get(end)) return false;
    speech.sentence_times.push_back({static_cast<std::size_t>(sentence), start, end});
  }
  if (!in.get(state_size) || !in.get_bytes(state_size, writer_state)) return false;
  // These five are totals and replace those of the point before, whereas the two lists above grow,
  // since a record carries only its new entries.
  speech.chapter = static_cast<std::size_t>(chapter);
  speech.next_sentence = static_cast<std::size_t>(next);
  speech.done = static_cast<std::size_t>(done);
  speech.unspoken = static_cast<std::size_t>(unspoken);
  speech.samples = samples;
  return true;
}

// The files of one interrupted or running export: the part file and what
// lies beside it under its name.
struct PartGroup {
  std::string target_name;  // the file the export was to write
  std::vector<fs::path> files;
};

void remove_group(const PartGroup& group) {
  std::error_code ec;
  for (const fs::path& file : group.files) fs::remove(file, ec);
}

bool older_than(const fs::path& file, std::chrono::system_clock::duration age,
                std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return now - modified > age;
}

}  // namespace

std::string export_journal_header(const ExportRequest& request) {
  const Book& book = *request.book;
  // Titles, sentences and speech run into one digest without a mark between the groups; the two
  // counts in the header tell where the titles and the sentences end.
  std::vector<std::string_view> text;
  text.reserve(book.chapters.size() + 2 * book.sentences.size());
  for (const Book::ChapterRun& chapter : book.chapters) text.push_back(chapter.title);
  for (const std::string& sentence : book.sentences) text.push_back(sentence);
  for (const std::string& spoken : book.speech) text.push_back(spoken);
  char rate[32];
  // 17 significant digits tell any two doubles apart, so even the smallest change of the rate
  // gives another header; 1.1 becomes "1.1000000000000001".
  std::snprintf(rate, sizeof rate, "%.17g", request.rate_val);
  const nlohmann::ordered_json header = {
      {"target", fs::path(request.output_path).filename().string()},
      {"format", request.format == ExportFormat::epub ? "epub" : "m4b"},
      {"book", hex_digest(G_CHECKSUM_SHA256, text)},
      {"chapters", book.chapters.size()},
      {"sentences", book.sentences.size()},
      {"voice", request.voice_id},
      {"rate", rate},
  };
  // With replace, bytes that are not UTF-8, as a file name may hold, become U+FFFD where the
  // default would throw. The text is compared byte for byte on resuming, so the order of the keys,
  // which ordered_json keeps, matters.
  return header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

fs::path ExportJournal::path_for(const fs::path& part) { return fs::path(part.string() + ".journal"); }

ExportJournal::ExportJournal(ExportJournal&& other) noexcept
    : part_(std::move(other.part_)),
      fd_(other.fd_),
      speech_(std::move(other.speech_)),
      writer_states_(std::move(other.writer_states_)),
      times_written_(other.times_written_),
      starts_written_(other.starts_written_) {
  // Only one object may close the descriptor, since closing it also gives up the lock.
  other.fd_ = -1;
}

ExportJournal::~ExportJournal() {
  if (fd_ >= 0) ::close(fd_);
}

ExportJournal ExportJournal::create(const fs::path& part, const std::string& header) {
  ExportJournal journal;
  journal.part_ = part;
  const fs::path path = path_for(part);
  journal.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The lock is taken without waiting, and it tells tidy_export_folder in another process to leave
  // this export's files alone.
  if (journal.fd_ < 0 || ::flock(journal.fd_, LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("cannot write the export's journal " + path.string() + ": " + std::strerror(errno));
  }
  write_all(journal.fd_, std::string(kMagic) + framed(header), path);
  ::fdatasync(journal.fd_);
  return journal;
}

void ExportJournal::append(const SpokenBook& speech, const SpeechPoint& at, const std::string& writer_state) {
  std::string payload;
  put(payload, static_cast<std::uint64_t>(at.chapter));
  put(payload, static_cast<std::uint64_t>(at.next_sentence));
  put(payload, static_cast<std::uint64_t>(at.done));
  put(payload, static_cast<std::uint64_t>(at.unspoken));
  put(payload, at.samples);
  // Only entries not yet in the file are written: with 3 starts written and 5 at this point, the
  // count is 2 and entries 3 and 4 follow. The bound comes from at because speech may have gone
  // further since the point was marked. Points must come in order of progress, or the unsigned
  // difference wraps.
  put(payload, static_cast<std::uint32_t>(at.chapter_starts - starts_written_));
  for (std::size_t i = starts_written_; i < at.chapter_starts; ++i) put(payload, speech.chapter_starts[i]);
  put(payload, static_cast<std::uint32_t>(at.sentence_times - times_written_));
  for (std::size_t i = times_written_; i < at.sentence_times; ++i) {
    const SentenceTime& t = speech.sentence_times[i];
    put(payload, static_cast<std::uint64_t>(t.sentence));
    put(payload, t.start);
    put(payload, t.end);
  }
  put(payload, static_cast<std::uint32_t>(writer_state.size()));
  payload += writer_state;
  write_all(fd_, framed(payload), path_for(part_));
  // The point counts only once a power cut can no longer take it back.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) {
    throw std::runtime_error("cannot write the export's journal " + path_for(part_).string() + ": " +
                             std::strerror(errno));
  }
  // Moved on only after the record is written and synced, since the next record starts from these
  // counts.
  starts_written_ = at.chapter_starts;
  times_written_ = at.sentence_times;
}

void ExportJournal::remove() {
  std::error_code ec;
  fs::remove(path_for(part_), ec);
}

std::optional<ExportJournal> tidy_export_folder(const fs::path& target, const std::string& header,
                                                std::chrono::system_clock::time_point now) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  // "NAME.m4b.part-XXXXXX" and what lies beside it under that name
  // (".journal", a read-along book's chapter audio, a copy on its way in),
  // and the chapter audio "NAME.epub.audio-XXXXXX" of the versions that kept
  // it beside the target.
  static const std::regex pattern(R"(^(.+\.(?:m4b|epub|vtt))\.((?:part|audio)-[A-Za-z0-9]{6})(\..*)?$)");
  std::map<std::string, PartGroup> groups;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string file = it->path().filename().string();
    std::smatch m;
    if (!std::regex_match(file, m, pattern)) continue;
    // Files of one export share a key: "a.m4b.part-Ab12Cd" and "a.m4b.part-Ab12Cd.journal" both go
    // under "a.m4b.part-Ab12Cd".
    PartGroup& group = groups[m[1].str() + "." + m[2].str()];
    group.target_name = m[1].str();
    group.files.push_back(it->path());
  }

  std::optional<ExportJournal> found;
  for (const auto& [stem, group] : groups) {
    const fs::path part = dir / stem;
    const fs::path journal_path = ExportJournal::path_for(part);
    const int fd = ::open(journal_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // export_book makes the part file just before its journal, so a part without one may belong to
    // an export that is only starting. A single file younger than an hour keeps the whole group.
    if (fd < 0) {
      bool old = true;
      for (const fs::path& file : group.files) old = old && older_than(file, kOrphanAfter, now);
      if (old) remove_group(group);
      continue;
    }
    ExportJournal journal;
    journal.part_ = part;
    journal.fd_ = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its export is running
    // Age is checked before the name, so week-old leftovers of other targets go too, while younger
    // ones stay.
    if (older_than(journal_path, kStaleAfter, now)) {
      remove_group(group);
      continue;
    }
    if (group.target_name != name) continue;  // another export's, which may yet resume

    const std::string bytes = read_fd(fd);
    Reader in(bytes);
    // The header has to match byte for byte, so another voice, rate or text discards the
    // leftovers. If several groups match, the first in name order that holds a whole point is
    // taken and the others are removed.
    std::string magic, recorded;
    const bool same = in.get_bytes(kMagic.size(), magic) && magic == kMagic && read_framed(in, recorded) &&
                      recorded == header && !found && fs::exists(part, ec);
    if (!same) {
      remove_group(group);
      continue;
    }
    // The end of the last record that read whole, at first the end of the header; the reader
    // itself may already stand past a damaged one. Reading also left the file offset at the old
    // end, hence the seek after the cut: with 460 good bytes of 500, writing on without it would
    // leave 40 zero bytes before the next record.
    std::size_t good = in.at();
    std::string payload;
    while (read_framed(in, payload)) {
      std::string state;
      if (!read_point(payload, journal.speech_, state)) break;
      journal.writer_states_.push_back(std::move(state));
      good = in.at();
    }
    // A record torn by the kill is cut off, so that new ones follow the last whole one.
    if (::ftruncate(fd, static_cast<off_t>(good)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      remove_group(group);
      continue;
    }
    if (journal.writer_states_.empty()) {
      remove_group(group);
      continue;
    }
    // Anything else under the part's name (a copy on its way in) was not
    // finished and is not needed.
    for (const fs::path& file : group.files) {
      if (file != part && file != journal_path) fs::remove(file, ec);
    }
    // append goes on from these counts, so the next record repeats nothing of what was just read.
    journal.starts_written_ = journal.speech_.chapter_starts.size();
    journal.times_written_ = journal.speech_.sentence_times.size();
    found.emplace(std::move(journal));
  }
  return found;
}

}  // namespace owlore
