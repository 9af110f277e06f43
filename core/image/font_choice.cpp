#include "core/image/font_choice.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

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

// Noto names its faces after the script, as ICU names it with spaces for
// underscores: "Noto Serif Devanagari", "Noto Naskh Arabic", "Noto Sans Thai".
std::vector<std::string> fallback_families(UScriptCode script) {
  std::vector<std::string> families;
  const char* name = uscript_getName(script);
  if (name != nullptr && script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_UNKNOWN) {
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    for (const char* style : {"Noto Serif ", "Noto Naskh ", "Noto Sans ", "Noto Kufi "}) families.push_back(style + spaced);
  }
  families.emplace_back("serif");
  return families;
}

struct FontSetDestroy {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDestroy>;

// Every font fontconfig knows, best first for the script's preferred families.
// Sorting takes milliseconds, so it is done once per script; which font has a
// given character is then a quick look at each font's character set.
FontSetPtr sorted_fonts(UScriptCode script) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  for (const std::string& family : fallback_families(script)) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FontSetPtr sorted(FcFontSort(nullptr, pattern, FcFalse, nullptr, &result));
  FcPatternDestroy(pattern);
  return sorted;
}

// The first font of `fonts` with an outline glyph for c. Colour bitmap faces
// (emoji) come early for some characters, but the covers draw outlines only.
std::optional<FontFile> first_with(const FcFontSet& fonts, char32_t c) {
  for (int i = 0; i < fonts.nfont; ++i) {
    FcPattern* font = fonts.fonts[i];
    FcCharSet* covered = nullptr;
    FcBool outline = FcFalse;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &covered) != FcResultMatch ||
        !FcCharSetHasChar(covered, static_cast<FcChar32>(c))) {
      continue;
    }
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return FontFile{reinterpret_cast<const char*>(file), index};
  }
  return std::nullopt;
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

std::optional<FontFile> fallback_font_file(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status)) script = USCRIPT_COMMON;
  static std::mutex mutex;
  static std::unordered_map<int, FontSetPtr> sorted;  // by script
  // fontconfig's own locking is not relied upon: its calls run under the lock.
  std::lock_guard lock(mutex);
  auto it = sorted.find(script);
  if (it == sorted.end()) it = sorted.emplace(script, sorted_fonts(script)).first;
  if (!it->second) return std::nullopt;
  return first_with(*it->second, c);
}

}  // namespace owlore
