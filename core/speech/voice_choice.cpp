#include "core/speech/voice_choice.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>

#include "core/base/text.h"
#include "core/system/i18n.h"

namespace owlore {

namespace {

enum Script { latin, kana, han, hangul, arabic, hebrew, greek, cyrillic, devanagari, thai, other, script_count };

Script script_of(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
      (c >= 0x1E00 && c <= 0x1EFF)) {
    return latin;
  }
  if ((c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) ||
      (c >= 0xFF66 && c <= 0xFF9D)) {
    return kana;
  }
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005) {
    return han;
  }
  if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) return hangul;
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
      (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
    return arabic;
  }
  if (c >= 0x0590 && c <= 0x05FF) return hebrew;
  if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return greek;
  if (c >= 0x0400 && c <= 0x052F) return cyrillic;
  if (c >= 0x0900 && c <= 0x097F) return devanagari;
  if (c >= 0x0E00 && c <= 0x0E7F) return thai;
  return other;
}

// Letters per script; digits, blanks and punctuation count for none.
std::array<std::size_t, script_count> count_scripts(std::string_view text) {
  std::array<std::size_t, script_count> counts{};
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c < 0x80 && !((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) continue;
    const Script s = script_of(c);
    if (s == other && (c < 0x2E80 || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65))) continue;
    ++counts[s];
  }
  return counts;
}

std::string primary(std::string_view language) {
  std::string lower = to_lower(language);
  std::replace(lower.begin(), lower.end(), '_', '-');
  return lower.substr(0, lower.find('-'));
}

std::string normalized(std::string_view language) {
  std::string lower = to_lower(trim(language));
  std::replace(lower.begin(), lower.end(), '_', '-');
  return lower;
}

// The book's language if it is written in this script, else the script's
// most widely read language.
std::string narrowed(std::string_view book, std::initializer_list<const char*> languages) {
  const std::string p = primary(book);
  for (const char* l : languages) {
    if (p == l) return normalized(book);
  }
  return *languages.begin();
}

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_japanese_voice(const synth::VoiceInfo& v) {
  const auto languages = split_blanks(v.languages);
  return !languages.empty() && primary(languages.front()) == "ja";
}

bool has_lower_case_latin(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (script_of(c) == latin && g_unichar_islower(static_cast<gunichar>(c))) return true;
  }
  return false;
}

// The script by which a code point joins a run, or `other` when it joins
// whatever run it stands in: digits, blanks, punctuation, and symbols.
Script run_script(char32_t c) {
  if (c < 0x80 && !((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) return other;
  const Script s = script_of(c);
  return s == kana ? han : s;
}

// The script of a reading's base: that of its first letter.
Script base_script(std::string_view base) {
  std::size_t pos = 0;
  while (pos < base.size()) {
    const Script s = run_script(next_code_point(base, pos));
    if (s != other) return s;
  }
  return other;
}

}  // namespace

std::vector<std::string_view> script_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t run_start = 0;
  Script run = other;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t unit = pos;
    Script s = other;
    // A base and its reading are one unit, spoken by the voice of the base.
    std::size_t separator = std::string_view::npos, terminator = std::string_view::npos;
    if (text.substr(pos).starts_with(kAnnotationAnchor)) {
      separator = text.find(kAnnotationSeparator, pos);
      terminator = text.find(kAnnotationTerminator, pos);
    }
    if (separator < terminator && terminator != std::string_view::npos) {
      s = base_script(text.substr(pos + kAnnotationAnchor.size(), separator - pos - kAnnotationAnchor.size()));
      pos = terminator + kAnnotationTerminator.size();
    } else {
      s = run_script(next_code_point(text, pos));
    }
    if (s == other || s == run) continue;
    if (run != other) {
      runs.push_back(text.substr(run_start, unit - run_start));
      run_start = unit;
    }
    run = s;
  }
  if (run_start < text.size() || runs.empty()) runs.push_back(text.substr(run_start));
  return runs;
}

VoiceEntry automatic_voice_entry() { return {"", _("Automatic (the book's language)"), "local"}; }

std::string automatic_language(std::string_view text, std::string_view book_language) {
  return automatic_language(text, BookLanguage{std::string(book_language), {}});
}

std::string automatic_language(std::string_view text, const BookLanguage& book_languages) {
  const std::string book = normalized(book_languages.language);
  const auto counts = count_scripts(text);
  // Kanji and kana together are one script: any kana makes it Japanese.
  std::array<std::size_t, script_count> weights = counts;
  if (counts[kana]) {
    weights[kana] += weights[han];
    weights[han] = 0;
  }
  Script dominant = latin;
  std::size_t best = 0;
  for (int s = 0; s < script_count; ++s) {
    if (s != other && weights[s] > best) {
      best = weights[s];
      dominant = static_cast<Script>(s);
    }
  }
  if (best == 0) dominant = latin;
  switch (dominant) {
    case kana: return "ja";
    case han:
      if (primary(book) == "ja" || book_languages.han == "ja") return "ja";
      return narrowed(book, {"zh", "yue", "cmn"});
    case hangul: return "ko";
    case arabic: return narrowed(book, {"ar", "fa", "ur", "sd", "ug", "ps", "ku"});
    case hebrew: return narrowed(book, {"he", "yi"});
    case greek: return narrowed(book, {"el", "grc"});
    case cyrillic: return narrowed(book, {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "tt", "ba", "cv", "mn", "tg"});
    case devanagari: return narrowed(book, {"hi", "mr", "ne", "sa", "kok", "mai"});
    case thai: return "th";
    default:
      // espeak-ng's Japanese voice spells Latin letter by letter: right for
      // "UTF-8" or "NHK", not for a word ("Makefile"), which English reads.
      if (primary(book) == "ja" && has_lower_case_latin(text)) return "en";
      return book.empty() ? "en" : book;
  }
}

BookLanguage book_language(std::string_view declared, const std::vector<std::string>& sentences) {
  // Japanese prose is mostly kanji and kana; a text where they make up a
  // fair share of the letters is Japanese, whatever the label says.
  std::size_t japanese = 0, letters = 0, kana_letters = 0, han_letters = 0;
  for (const std::string& s : sentences) {
    const auto counts = count_scripts(s);
    japanese += counts[kana] + (counts[kana] ? counts[han] : 0);
    kana_letters += counts[kana];
    han_letters += counts[han];
    for (std::size_t c : counts) letters += c;
    if (letters > 200000) break;
  }
  BookLanguage book;
  book.language = letters > 0 && japanese * 5 >= letters ? "ja" : normalized(declared);
  // Chinese is written without kana; Japanese text, however technical,
  // holds far more than one kana in eight of its kanji and kana together
  // (debmake-doc's Japanese edition, whose English outweighs its Japanese a
  // hundredfold: 1070 kana and 275 kanji).
  if (kana_letters > 0 && kana_letters * 8 >= kana_letters + han_letters) book.han = "ja";
  return book;
}

std::string voice_for_language(const std::vector<synth::VoiceInfo>& voices, std::string_view language) {
  const std::string wanted = normalized(language);
  const std::string p = primary(wanted);
  if (p == "en" && (wanted == "en" || wanted == "en-us")) {
    for (const auto& v : voices) {
      if (v.id == "flite/slt") return v.id;
    }
  }
  // Chinese in Han script is Mandarin unless said otherwise.
  const std::string want = (wanted == "zh") ? "cmn" : wanted;
  auto base_name = [](const std::string& id) { return to_lower(id.substr(id.rfind('/') + 1)); };
  // From the closest fit to the loosest; within one, the listing's order.
  const std::function<bool(const synth::VoiceInfo&)> passes[] = {
      [&](const auto& v) { return normalized(split_blanks(v.languages).front()) == want; },
      [&](const auto& v) { return base_name(v.id) == want; },
      [&](const auto& v) {
        const auto ls = split_blanks(v.languages);
        return std::any_of(ls.begin(), ls.end(), [&](const auto& l) { return normalized(l) == want; });
      },
      [&](const auto& v) { return base_name(v.id) == p; },
      [&](const auto& v) { return primary(split_blanks(v.languages).front()) == p; },
      [&](const auto& v) {
        const auto ls = split_blanks(v.languages);
        return std::any_of(ls.begin(), ls.end(), [&](const auto& l) { return primary(l) == p; });
      },
  };
  for (const auto& fits : passes) {
    for (const auto& v : voices) {
      if (!v.languages.empty() && fits(v)) return v.id;
    }
  }
  return {};
}

std::vector<VoiceEntry> ordered_voice_list(const std::vector<synth::VoiceInfo>& voices) {
  std::vector<synth::VoiceInfo> japanese, rest;
  for (const auto& v : voices) (is_japanese_voice(v) ? japanese : rest).push_back(v);
  auto by_language = [](const synth::VoiceInfo& a, const synth::VoiceInfo& b) { return a.languages < b.languages; };
  auto by_name = [](const synth::VoiceInfo& a, const synth::VoiceInfo& b) {
    return to_lower(a.name) < to_lower(b.name) || (to_lower(a.name) == to_lower(b.name) && a.id < b.id);
  };
  std::stable_sort(japanese.begin(), japanese.end(), by_language);
  std::sort(rest.begin(), rest.end(), by_name);
  std::vector<VoiceEntry> list{automatic_voice_entry()};
  for (const auto* group : {&japanese, &rest}) {
    for (const auto& v : *group) list.push_back({v.id, v.name, "local"});
  }
  return list;
}

}  // namespace owlore
