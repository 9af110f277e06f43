#include "core/image/font_choice.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace owlore {
namespace {

// Both are collections; their first face is the one meant.
const char* const kMacSystemFonts[] = {
    "/System/Library/Fonts/ヒラギノ明朝 ProN.ttc",
    "/System/Library/Fonts/Hiragino Sans GB.ttc",
};

// Asks fontconfig for `family`, else its generic `fallback`, and accepts the
// answer only if it covers `lang` (when given): fontconfig always answers with
// some font, and one without Japanese glyphs would draw Japanese titles as boxes.
std::optional<FontFile> match_font(const char* family, const char* fallback, const char* lang) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fallback));
  if (lang != nullptr) {
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;

  std::optional<FontFile> found;
  FcChar8* file = nullptr;
  int index = 0;
  FcLangSet* covered = nullptr;
  bool speaks = lang == nullptr || (FcPatternGetLangSet(match, FC_LANG, 0, &covered) == FcResultMatch &&
                                    FcLangSetHasLang(covered, reinterpret_cast<const FcChar8*>(lang)) == FcLangEqual);
  if (speaks && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found = FontFile{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return found;
}

std::optional<Font> try_load(const FontFile& file, int size) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(file.path), ec)) return std::nullopt;
  try {
    return Font(file.path, file.face_index, size);
  } catch (const FontError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<FontFile> cover_font_files() {
  std::vector<FontFile> files;
  for (const char* path : kMacSystemFonts) files.push_back({path, 0});
#ifndef __APPLE__
  // Looked up once: fontconfig's answer does not change while we run.
  static const std::vector<FontFile> stand_ins = [] {
    std::vector<FontFile> found;
    if (auto serif = match_font("Noto Serif CJK JP", "serif", "ja")) found.push_back(*serif);
    if (auto sans = match_font("Noto Sans CJK JP", "sans-serif", "ja")) found.push_back(*sans);
    return found;
  }();
  files.insert(files.end(), stand_ins.begin(), stand_ins.end());
#endif
  return files;
}

Font choose_font(const std::vector<FontFile>& files, int size) {
  for (const FontFile& file : files) {
    if (auto font = try_load(file, size)) return std::move(*font);
  }
  return load_default_font();
}

Font load_default_font() {
  static const std::optional<FontFile> file = match_font("DejaVu Sans", "sans-serif", nullptr);
  if (file) {
    if (auto font = try_load(*file, kDefaultFontSize)) return std::move(*font);
  }
  throw FontError("no default font could be loaded");
}

}  // namespace owlore
