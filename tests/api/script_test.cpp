// The scripts that reach the page: pure ASCII, one statement each, and
// carrying every text back unchanged.
#include <gtest/gtest.h>

#include "core/api/export_file_name.h"
#include "core/api/script.h"

namespace owlore {
namespace {

using nlohmann::ordered_json;

// The cast matters where char is signed: a byte such as 0xC3 would then be negative, pass as less
// than 0x80, and let raw UTF-8 through unnoticed.
bool pure_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The JSON argument of a one-argument call "name(ARG)".
// A book of these sentences, its chapters as many of them as the records
// hold, one after another.
Book book_of(std::string title, std::vector<std::string> sentences, const std::vector<Chapter>& chapters = {},
             bool right_to_left = false) {
  Book book;
  book.title = std::move(title);
  book.sentences = std::move(sentences);
  for (const Chapter& chapter : chapters) {
    // Each chapter begins where the last one ends: chapters of 3, 1 and 2 sentences start at 0, 3
    // and 4. Only the number of sentences in a record is used here, so the caller must keep it in
    // step with the list of sentences.
    const std::size_t first = book.chapters.empty() ? 0 : book.chapters.back().first + book.chapters.back().count;
    book.chapters.push_back({chapter.title, first, chapter.sentences.size(), chapter.parents});
  }
  book.right_to_left = right_to_left;
  return book;
}

// Cuts off the name with its parenthesis and the closing one, then parses the rest: for "f(12)"
// that is two characters from position 2. The parse throws on anything that is not one JSON value,
// which fails the test, and the ordered type keeps the members as they were sent.
ordered_json argument_of(const std::string& script, const std::string& name) {
  EXPECT_EQ(script.rfind(name + "(", 0), 0u) << script;
  EXPECT_EQ(script.back(), ')');
  return ordered_json::parse(script.substr(name.size() + 1, script.size() - name.size() - 2));
}

// Each entry holds something that could break a script or be changed on the way: quotes,
// backslashes, line ends, line separators, characters beyond U+FFFF, markup, accents, a control
// character. The long book below repeats them in turn.
const std::vector<std::string> kAwkwardSentences = {
    "He said \"no\" and 'yes'.",
    "C:\\path\\to\\file and a tab\there",
    "line\nbreak and carriage\rreturn",
    "separators \u2028 and \u2029 inside",
    "beyond the plane: \U0001F600 \U00020BB7",
    "</script><b>markup</b>",
    "Zoë, naïve café, 東京",
    "\x01 control",
};

TEST(ScriptEncoding, RenderBookIsAsciiAndCarriesEverySentenceUnchanged) {
  const auto scripts = script::render_book(book_of("Tïtle \"q\"", kAwkwardSentences), 3);
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  EXPECT_TRUE(pure_ascii(script)) << script;
  // A raw line end inside a string literal would break the statement, so line ends have to travel
  // as escapes.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  const auto payload = argument_of(script, "renderBook");
  const ordered_json expected = {{"title", "Tïtle \"q\""},
                                 {"sentences", kAwkwardSentences},
                                 {"start_idx", 3},
                                 {"dir", "ltr"},
                                 {"chapters", ordered_json::array()}};
  // Comparing the printed text checks the order of the members too, and that no extra one such as
  // "lang" or "ruby" has been added.
  EXPECT_EQ(payload.dump(), expected.dump());
  EXPECT_EQ(argument_of(script::render_book(book_of("t", {"s"}, {}, true), 0).at(0), "renderBook")["dir"], "rtl");
  // The line and paragraph separators, which end a statement in older script
  // engines, never appear raw; characters beyond U+FFFF travel as a pair.
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\u2029"), std::string::npos);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give d83d and its lower ten, 0x200,
  // give de00.
  EXPECT_NE(script.find("\\ud83d\\ude00"), std::string::npos);
  EXPECT_NE(script.find("\\\"no\\\""), std::string::npos);
  EXPECT_NE(script.find("C:\\\\path"), std::string::npos);
}

TEST(ScriptEncoding, RenderBookListsEachChapterWithItsShownTitleAndFirstSentence) {
  // The counts 3, 1, 2 and 1 give the starts 0, 3, 4 and 6. Whitespace runs inside a title become
  // one blank and those at its ends go, the line separator included. A title with nothing left is
  // named after its place in the list, so the second and third become "Chapter 2" and "Chapter 3".
  const std::vector<Chapter> chapters = {
      {"  Part\n\tOne  ", {"a", "b", "c"}, 0.0},
      {"", {"d"}, 0.0},
      {" \r\n ", {"e", "f"}, 0.0},
      {"Kapitel \u00fc \u2028", {"g"}, 0.0},
  };
  const auto payload =
      argument_of(script::render_book(book_of("T", {"a", "b", "c", "d", "e", "f", "g"}, chapters), 0).at(0), "renderBook");
  const ordered_json expected = ordered_json::parse(
      R"([{"title":"Part One","start":0},{"title":"Chapter 2","start":3},{"title":"Chapter 3","start":4},)"
      R"({"title":"Kapitel \u00fc","start":6}])");
  EXPECT_EQ(payload["chapters"].dump(), expected.dump());
}

// A chapter that the table of contents nests goes with its parents' titles
// and its own label, each as a mark shows it, for the chapters panel's tree;
// its title is the whole path.
TEST(ScriptEncoding, RenderBookGivesNestedChaptersTheirParentsAndLabel) {
  std::vector<Chapter> chapters(3);
  chapters[0].title = "Book One: 1805";
  chapters[0].sentences = {"a"};
  // The title joins the parents and the chapter's own label with dashes. What is left after the
  // parents, "I", is sent as the label, with stray blanks and line ends tidied in all of them.
  chapters[1].title = "Book One: 1805 \u2014 Part\nOne \u2014  I ";
  chapters[1].parents = {"Book One: 1805", "Part\nOne"};
  chapters[1].sentences = {"b", "c"};
  // This chapter has a parent but no label of its own. An empty row in the tree would be of no
  // use, so the label falls back to the whole title as shown, "Book Two" with its dash.
  chapters[2].title = "Book Two \u2014 ";
  chapters[2].parents = {"Book Two"};
  chapters[2].sentences = {"d"};
  const auto payload = argument_of(script::render_book(book_of("T", {"a", "b", "c", "d"}, chapters), 0).at(0), "renderBook");
  // The first chapter has no parents and therefore gets neither "label" nor "parents".
  const ordered_json expected = ordered_json::parse(
      R"([{"title":"Book One: 1805","start":0},)"
      R"({"title":"Book One: 1805 \u2014 Part One \u2014 I","start":1,"label":"I","parents":["Book One: 1805","Part One"]},)"
      R"({"title":"Book Two \u2014","start":3,"label":"Book Two \u2014","parents":["Book Two"]}])");
  EXPECT_EQ(payload["chapters"].dump(), expected.dump());
}

// The page marks the book's language and every run of sentences that the
// automatic voice reads in another; each is left out when there is nothing
// to say.
TEST(ScriptEncoding, RenderBookGivesTheBooksLanguageAndRunsOfSentencesInOthers) {
  // Each pair in "langs" gives the sentence where a run begins and its language, and the run lasts
  // until the next pair. An empty language returns to that of the book: in the third case sentence
  // 1 is Japanese and 2 is back to English. The declared language is sent in lower case, and the
  // letters of the text can overrule it, as in the fourth case.
  const struct {
    const char* name;
    std::string declared;
    std::vector<std::string> sentences;
    ordered_json lang;   // null: no "lang"
    ordered_json langs;  // null: no "langs"
  } cases[] = {
      {"English throughout", "en", {"One.", "Two."}, "en", nullptr},
      {"no language declared", "", {"One.", "Two."}, nullptr, nullptr},
      {"a Japanese line in an English book", "en-GB",
       {"The first sentence of an English book. ", "こんにちは。", " And then the second one. ",
        "A third to close it."},
       "en-gb", ordered_json::parse(R"([[1,"ja"],[2,""]])")},
      // A word in Latin letters is read in English there, as the voice reads it.
      {"Japanese by its letters whatever the label", "en", {"これは本です。", "ok", "NHK"}, "ja",
       ordered_json::parse(R"([[1,"en"],[2,""]])")},
      {"Greek and Russian in an unlabelled book", "", {"Αθήνα", "Москва", "end"},
       nullptr, ordered_json::parse(R"([[0,"el"],[1,"ru"],[2,""]])")},
  };
  for (const auto& c : cases) {
    Book book = book_of("T", c.sentences);
    book.language = c.declared;
    const auto payload = argument_of(script::render_book(book, 0).at(0), "renderBook");
    // A missing member is read as null, which is how the table marks it. Indexing without the
    // check would add the member to the payload.
    EXPECT_EQ(payload.contains("lang") ? payload["lang"] : ordered_json(), c.lang) << c.name;
    EXPECT_EQ(payload.contains("langs") ? payload["langs"] : ordered_json(), c.langs) << c.name;
  }
}

// Readings travel as offsets into the sentence in UTF-16 units, as the
// page's script counts them: a character beyond U+FFFF counts two.
TEST(ScriptEncoding, RenderBookGivesTheReadingsOfItsSentencesInUtf16Units) {
  Book book = book_of("T", {"\U00020BB7野家と山路。", "none", "東京"});
  // In the speech text U+FFF9 opens the written form, U+FFFA divides it from its reading and
  // U+FFFB closes it. The sentence itself holds only the written form, and the offsets count in
  // that.
  book.speech = {"\uFFF9\U00020BB7野\uFFFAよしの\uFFFB家と\uFFF9山路\uFFFAやまみち\uFFFB。",
                 "none", "\uFFF9東京\uFFFAとうきょう\uFFFB"};
  const auto payload = argument_of(script::render_book(book, 0).at(0), "renderBook");
  // Each entry holds sentence, offset, length and reading. The first character takes two units and
  // the next one, so the first reading covers 3 from 0; two more units follow, and the second
  // covers 2 from 5. Sentence 1 has no reading and no entry.
  const ordered_json expected = ordered_json::parse(
      R"([[0,0,3,"\u3088\u3057\u306e"],[0,5,2,"\u3084\u307e\u307f\u3061"],[2,0,2,"\u3068\u3046\u304d\u3087\u3046"]])");
  EXPECT_EQ(payload["ruby"], expected);
  EXPECT_FALSE(argument_of(script::render_book(book_of("T", {"a"}), 0).at(0), "renderBook").contains("ruby"));
}

TEST(ScriptEncoding, ALongBookGoesInPartsThatTogetherHoldEverySentenceInOrder) {
  std::vector<std::string> sentences;
  // The number added at the end makes every sentence unique, so one that is lost, doubled or out
  // of place shows up in the comparison.
  for (int i = 0; i < 300; ++i) sentences.push_back(kAwkwardSentences[i % kAwkwardSentences.size()] + std::to_string(i));
  const std::vector<Chapter> chapters = {{"One", {sentences.begin(), sentences.begin() + 100}, 0.0},
                                         {"Two", {sentences.begin() + 100, sentences.end()}, 0.0}};
  const auto scripts = script::render_book(book_of("Long", sentences, chapters), 120, 1000);
  ASSERT_GT(scripts.size(), 5u);
  ordered_json received = ordered_json::array();
  // All scripts but the last carry sentences; the last one draws the book and is examined on its
  // own below.
  for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
    EXPECT_TRUE(pure_ascii(scripts[i]));
    // A part ends at the first sentence that takes it to the size.
    EXPECT_LT(scripts[i].size(), 1000u + 200u) << i;
    for (const auto& s : argument_of(scripts[i], "receiveSentences")) received.push_back(s);
  }
  EXPECT_EQ(received, ordered_json(sentences));
  const auto payload = argument_of(scripts.back(), "renderBook");
  // The final call names only the number of sentences, since the parts have already brought them.
  // Chapter starts and the start index still count through the whole book, not through a part.
  EXPECT_FALSE(payload.contains("sentences"));
  EXPECT_EQ(payload["sentence_count"], 300);
  EXPECT_EQ(payload["start_idx"], 120);
  EXPECT_EQ(payload["chapters"][1]["start"], 100);
  EXPECT_EQ(payload["title"], "Long");
}

TEST(ScriptEncoding, InvalidUtf8BecomesReplacementCharacterInsteadOfFailing) {
  // The byte 0xFF cannot occur in UTF-8, and the JSON library throws on it by default when
  // printing. One stray byte in a title must not keep the book from opening, so it becomes U+FFFD,
  // whose UTF-8 form is EF BF BD.
  const std::string script = script::render_book(book_of("bad \xff title", {"ok"}), 0).at(0);
  EXPECT_TRUE(pure_ascii(script));
  EXPECT_EQ(argument_of(script, "renderBook")["title"], "bad \xEF\xBF\xBD title");
}

TEST(ScriptEncoding, VoiceSelectionIsOneStatementWithAJsonStringLiteral) {
  // The id always stands between double quotes, so an apostrophe needs no escape while double
  // quotes and backslashes do. The expected texts are raw strings: a backslash in them is one that
  // the page receives.
  const struct {
    std::string id;
    std::string script;
  } cases[] = {
      {"com.apple.voice.Alex", R"(document.getElementById('voice-select').value = "com.apple.voice.Alex")"},
      {"it's", R"(document.getElementById('voice-select').value = "it's")"},
      {"say \"hi\"\\", R"(document.getElementById('voice-select').value = "say \"hi\"\\")"},
      {"Kyōko\u2028", R"(document.getElementById('voice-select').value = "Ky\u014dko\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(script::select_voice(c.id), c.script);
}

TEST(ScriptEncoding, FixedCallsAndLiterals) {
  // The calls are compared as exact text. A message goes between single quotes unless it holds an
  // apostrophe, in which case double quotes are used and those inside are escaped. So a message
  // that looks like the end of one call and the start of another remains a single literal.
  const std::pair<std::string, std::string> cases[] = {
      {script::set_play_state(true), "setPlayState(true)"},
      {script::set_play_state(false), "setPlayState(false)"},
      {script::highlight_sentence(7), "highlightSentence(7)"},
      {script::highlight_sentence(0), "highlightSentence(0)"},
      {script::set_preview_state_off(), "setPreviewState(false)"},
      {script::show_export_progress(true), "showExportProgress(true)"},
      {script::show_export_progress(false), "showExportProgress(false)"},
      {script::update_export_progress(48), "updateExportProgress(48)"},
      {script::alert(script::Alert::failed_to_read_document), "alert('Failed to read document.')"},
      {script::alert(script::Alert::failed_to_load_image), "alert('Failed to load image')"},
      {script::alert(script::Alert::export_complete), "alert('Export Complete!')"},
      // Any other message is one proper literal, whatever it holds.
      {script::alert("OwLore cannot play sound."), "alert('OwLore cannot play sound.')"},
      {script::alert("It's \"here\""), R"(alert("It's \"here\""))"},
      {script::alert("a\\b\nc\u2028 \u00e9"), R"(alert('a\\b\nc\u2028 \u00e9'))"},
      {script::alert("');x('"), R"(alert("');x('"))"},
      {script::update_export_preview("data:image/jpeg;base64,AB+/=", 3, 3),
       "updateExportPreview(\"data:image/jpeg;base64,AB+/=\", 3, 3)"},
      {script::update_export_preview("data:image/jpeg;base64,", 0, 0),
       "updateExportPreview(\"data:image/jpeg;base64,\", 0, 0)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ScriptEncoding, PayloadsKeepTheirMemberOrder) {
  EXPECT_EQ(script::update_voice_list({{"a'1", "Zoë", "local"}, {"b", "B", "local"}}),
            R"(updateVoiceList([{"id":"a'1","name":"Zo\u00eb","type":"local"},{"id":"b","name":"B","type":"local"}]))");
  // "has_images" follows from the count, true for 2 and false for 0, and the dialog starts at
  // image 0. With no cover the data URL is sent with nothing after its comma.
  EXPECT_EQ(script::open_export_dialog("T", "Ä", "data:image/jpeg;base64,QQ==", 2),
            R"(openExportDialog({"title":"T","author":"\u00c4","cover_src":"data:image/jpeg;base64,QQ==",)"
            R"("has_images":true,"image_count":2,"image_idx":0}))");
  EXPECT_EQ(script::open_export_dialog("T", "A", "data:image/jpeg;base64,", 0),
            R"(openExportDialog({"title":"T","author":"A","cover_src":"data:image/jpeg;base64,",)"
            R"("has_images":false,"image_count":0,"image_idx":0}))");
  // Settings pass through as they are: a key the page may not know is kept, and the whole number 1
  // does not turn into 1.0.
  ordered_json settings = {{"voice", "x"}, {"rate_val", 1}, {"theme", "dark"}, {"extra", "ü"}};
  EXPECT_EQ(script::apply_all_settings(settings),
            R"(applyAllSettings({"voice":"x","rate_val":1,"theme":"dark","extra":"\u00fc"}))");
}

TEST(Base64, StandardAlphabetWithPadding) {
  // The two zero bytes need an explicit length, because a string built from a plain literal would
  // end at the first of them. The bytes fb ff bf split into the six-bit values 62, 63, 62 and 63,
  // the two places where the URL-safe alphabet differs from this one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(script::base64_encode(in), out) << in;
  std::string long_input(1000, '\xAB');
  const auto encoded = script::base64_encode(long_input);
  // 1000 bytes make 334 groups of three, the last one padded, and each group gives four
  // characters: 1336. Line breaks, which some encoders insert, would raise the size and spoil the
  // literal in the script.
  EXPECT_EQ(encoded.size(), 1336u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(script::cover_data_url("foo"), "data:image/jpeg;base64,Zm9v");
}

// The names are trimmed and their inner runs of whitespace made one blank,
// as everywhere a title or author is shown.
TEST(DefaultExportFileName, RemovesTheNineForbiddenCharactersAndStraySpaces) {
  // Forbidden characters are dropped, not replaced: "A/B: C?" becomes "AB C". A name made of
  // nothing else ends up empty, just like a missing one, and the dash and extension remain.
  // Apostrophes, semicolons and letters of other scripts are kept.
  const struct {
    std::string title, author, name;
  } cases[] = {
      {"A/B: C?", "D", "AB C - D.m4b"},
      {"", "", " - .m4b"},
      {"\\/*?:\"<>|", "|><\":?*/\\", " - .m4b"},
      {"  Moby-Dick; or,\tThe  Whale  ", "Herman Melville\n", "Moby-Dick; or, The Whale - Herman Melville.m4b"},
      {"吾輩は猫である", "夏目 漱石", "吾輩は猫である - 夏目 漱石.m4b"},
      {"It's 'quoted'", "A. N. Other", "It's 'quoted' - A. N. Other.m4b"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_export_file_name(c.title, c.author), c.name);
}

}  // namespace
}  // namespace owlore
