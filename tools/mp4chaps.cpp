// mp4chaps -i FILE
//
// Imports the chapter list beside an MPEG-4 audio file (FILE with its
// extension replaced by ".chapters.txt", one "HH:MM:SS.mmm Title" line per
// chapter) into FILE as chapter marks, both as a QuickTime chapter track and
// as a Nero "chpl" list, so that Apple players and the others find them.
// Chapter marks already in FILE are replaced.
//
// The file is remuxed by libavformat without re-encoding: every stream, the
// cover picture and the metadata tags are copied as they are. The result is
// written beside FILE and renamed over it, so FILE is untouched on failure.
// Exits 0 on success, 1 with a message on standard error otherwise.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/export/chapter_list.h"
#include "core/export/mp4_chapters.h"
#include "core/system/files.h"
#include "core/system/temp_file.h"

namespace fs = std::filesystem;
using owlore::ChapterMark;

namespace {

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void check(int rc, const std::string& what) {
  if (rc < 0) throw ToolError(what + ": " + av_message(rc));
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::vector<ChapterMark> read_chapter_list(const fs::path& list) {
  std::string text;
  try {
    text = owlore::read_whole_file(list);
  } catch (const std::system_error& e) {
    throw ToolError("cannot read chapter list " + list.string() + ": " + e.code().message());
  }
  auto marks = owlore::parse_chapter_list(text);
  if (marks.empty()) throw ToolError("no chapters in " + list.string());
  return marks;
}

// The muxer that keeps the file what it is: iTunes-style files stay "ipod".
const char* muxer_for(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".m4a" || ext == ".m4b" || ext == ".m4v") return "ipod";
  if (ext == ".mov") return "mov";
  return "mp4";
}

// A QuickTime chapter track that an earlier import left in the file; it is
// replaced, not copied.
bool is_chapter_track(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_DATA && st->codecpar->codec_id == AV_CODEC_ID_BIN_DATA;
}

void remux_with_chapters(const fs::path& file, const fs::path& target, const std::vector<ChapterMark>& marks) {
  AVFormatContext* raw_in = nullptr;
  check(avformat_open_input(&raw_in, file.c_str(), nullptr, nullptr), "cannot open " + file.string());
  std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
  if (!std::strstr(in->iformat->name, "mp4")) throw ToolError(file.string() + " is no MPEG-4 file");
  check(avformat_find_stream_info(in.get(), nullptr), "cannot read the streams of " + file.string());

  AVFormatContext* raw_out = nullptr;
  check(avformat_alloc_output_context2(&raw_out, nullptr, muxer_for(file), target.c_str()),
        "cannot prepare the output");
  std::unique_ptr<AVFormatContext, OutputCloser> out(raw_out);

  std::vector<int> stream_map(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* ist = in->streams[i];
    if (is_chapter_track(ist)) continue;
    AVStream* ost = avformat_new_stream(out.get(), nullptr);
    if (!ost) throw ToolError("out of memory");
    check(avcodec_parameters_copy(ost->codecpar, ist->codecpar), "cannot copy stream parameters");
    // The muxer picks the codec tag that fits the container.
    ost->codecpar->codec_tag = 0;
    ost->time_base = ist->time_base;
    ost->disposition = ist->disposition;
    av_dict_copy(&ost->metadata, ist->metadata, 0);
    stream_map[i] = ost->index;
  }
  av_dict_copy(&out->metadata, in->metadata, 0);

  const double total_sec = in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0.0;
  if (!attach_chapter_marks(out.get(), marks, total_sec)) throw ToolError("out of memory");

  AVDictionary* options = nullptr;
  if (const AVDictionaryEntry* brand = av_dict_get(in->metadata, "major_brand", nullptr, 0)) {
    av_dict_set(&options, "brand", brand->value, 0);
  }
  check(avio_open(&out->pb, target.c_str(), AVIO_FLAG_WRITE), "cannot write " + target.string());
  const int header = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  check(header, "cannot write " + target.string());

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!pkt) throw ToolError("out of memory");
  while (true) {
    const int rc = av_read_frame(in.get(), pkt.get());
    if (rc == AVERROR_EOF) break;
    check(rc, "cannot read " + file.string());
    const int target_index = stream_map[pkt->stream_index];
    if (target_index < 0) {
      av_packet_unref(pkt.get());
      continue;
    }
    av_packet_rescale_ts(pkt.get(), in->streams[pkt->stream_index]->time_base,
                         out->streams[target_index]->time_base);
    pkt->stream_index = target_index;
    pkt->pos = -1;
    check(av_interleaved_write_frame(out.get(), pkt.get()), "cannot write " + target.string());
  }
  check(av_write_trailer(out.get()), "cannot finish " + target.string());
  check(avio_closep(&out->pb), "cannot close " + target.string());
}

// An empty file beside file, readable and writable like file itself.
fs::path make_sibling(const fs::path& file) {
  fs::path sibling;
  try {
    sibling = owlore::make_file_beside(file, ".chaps-");
  } catch (const fs::filesystem_error& e) {
    throw ToolError("cannot create a file beside " + file.string() + ": " + e.code().message());
  }
  std::error_code ec;
  const fs::perms mode = fs::status(file, ec).permissions();
  if (!ec) fs::permissions(sibling, mode, ec);
  return sibling;
}

void import_chapters(const fs::path& file) {
  const std::vector<ChapterMark> marks = read_chapter_list(owlore::chapter_list_path(file));
  if (!fs::is_regular_file(file)) throw ToolError("no such file: " + file.string());
  const fs::path temp = make_sibling(file);
  try {
    remux_with_chapters(file, temp, marks);
    fs::rename(temp, file);
  } catch (...) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-i") != 0) {
    std::cerr << "usage: mp4chaps -i FILE\n"
                 "Imports FILE's chapter list (the name with \".chapters.txt\" for its extension) as chapter marks.\n";
    return 1;
  }
  av_log_set_level(AV_LOG_ERROR);
  try {
    import_chapters(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "mp4chaps: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
