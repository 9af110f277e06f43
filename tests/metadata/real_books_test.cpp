// Checks against real books written by others (OWLORE_BOOKS_DIR), beside
// the exact cases of the small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "core/base/text.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

// The books beside the checkout, or where OWLORE_BOOKS_DIR in the
// environment says (a worktree checked out elsewhere).
fs::path books_dir() {
  // An unset variable and an empty one both fall back to the directory compiled in. The null test
  // has to come before the dereference. The quoted name is looked up in the environment, while the
  // bare one is a macro and the preprocessor leaves the quoted one alone.
  const char* from_environment = std::getenv("OWLORE_BOOKS_DIR");
  return from_environment && *from_environment ? fs::path(from_environment) : fs::path(OWLORE_BOOKS_DIR);
}

// The helpers are static and keep no state, so each test parses the books it needs and none
// depends on another having run.
class RealBooks : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests below can assume that
    // the directory exists, though not that a given book is in it.
    if (!fs::is_directory(books_dir())) GTEST_SKIP() << "no books at " << books_dir();
  }

  // Parses the book and checks that the reader printed nothing.
  static ParsedBook parse_quietly(const char* name) {
    // GoogleTest allows one stderr capture at a time, so this must not be called while a test
    // holds its own capture.
    testing::internal::CaptureStderr();
    ParsedBook book = MetadataParser::parse_book(books_dir() / name);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a book.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    return book;
  }

  // Keeps chapter order, one title per chapter, so a position found in this list is also an index
  // into book.chapters.
  static std::vector<std::string> titles(const ParsedBook& book) {
    std::vector<std::string> out;
    for (const Chapter& chapter : book.chapters) out.push_back(chapter.title);
    return out;
  }

  // Matches the whole sentence byte for byte, including the space or line feed that ends it: "Call
  // me Ishmael." without its trailing space would not be found.
  static bool has_sentence(const Chapter& chapter, std::string_view sentence) {
    return std::find(chapter.sentences.begin(), chapter.sentences.end(), sentence) != chapter.sentences.end();
  }
  // The book's chapters as one, its readings counted in the whole sentence
  // list: the text as the reading view shows it.
  static Chapter whole(const ParsedBook& book) {
    Chapter all;
    for (const Chapter& chapter : book.chapters) {
      for (Reading reading : chapter.readings) {
        // At this point all.sentences holds just the chapters before this one, so its size is the
        // shift needed. After a first chapter of 3 sentences, a reading in sentence 1 of the
        // second moves to sentence 4. Appending the sentences before this loop would shift each
        // reading too far.
        reading.sentence += all.sentences.size();
        all.readings.push_back(std::move(reading));
      }
      all.sentences.insert(all.sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
    }
    return all;
  }
};

TEST_F(RealBooks, MobyDickFromItsNavigationDocument) {
  const ParsedBook book = parse_quietly("idpf-moby-dick.epub");
  EXPECT_EQ(book.title, "Moby-Dick");
  EXPECT_EQ(book.author, "Herman Melville");
  EXPECT_EQ(book.language, "en-US");
  ASSERT_FALSE(book.covers.empty());
  const std::optional<ImageSize> cover = image_size(test::stored_covers(books_dir() / "idpf-moby-dick.epub", book.covers)[0]);
  ASSERT_TRUE(cover.has_value());
  // Only the proportions are checked: the cover has to be upright, at whatever size.
  EXPECT_LT(cover->width, cover->height);

  const std::vector<std::string> names = titles(book);
  ASSERT_GT(names.size(), 140u);
  const auto loomings = std::find(names.begin(), names.end(), "Chapter 1. Loomings.");
  // Must be fatal: the end iterator would turn into an index one past the last chapter below.
  ASSERT_NE(loomings, names.end());
  const Chapter& first = book.chapters[static_cast<std::size_t>(loomings - names.begin())];
  EXPECT_TRUE(has_sentence(first, "Call me Ishmael. "));
  EXPECT_EQ(names.back(), "Copyright Page");
  EXPECT_NE(std::find(names.begin(), names.end(), "Epilogue"), names.end());
  for (const Chapter& chapter : book.chapters) EXPECT_FALSE(chapter.sentences.empty());
}

TEST_F(RealBooks, MetamorphosisFromItsNcx) {
  const ParsedBook book = parse_quietly("epubrs-Metamorphosis-jackson.epub");
  EXPECT_EQ(book.author, "Franz Kafka");
  // Whatever follows the first word of the title is left open.
  EXPECT_TRUE(book.title.starts_with("Metamorphosis"));
  ASSERT_FALSE(book.covers.empty());
  const std::optional<ImageSize> cover = image_size(test::stored_covers(books_dir() / "epubrs-Metamorphosis-jackson.epub", book.covers)[0]);
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(cover->width, 1200);
  EXPECT_EQ(cover->height, 1600);
  const std::vector<std::string> names = titles(book);
  // Each heading is looked up on its own, so neither their order nor other entries between them
  // matter here.
  for (const char* title : {"CHAPTER I", "CHAPTER II", "CHAPTER III"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), title), names.end()) << title;
  }
}

TEST_F(RealBooks, KusamakuraInJapanese) {
  const ParsedBook book = parse_quietly("idpf-kusamakura-japanese-vertical-writing.epub");
  EXPECT_EQ(book.title, "草枕");
  EXPECT_EQ(book.author, "夏目 漱石");
  EXPECT_EQ(book.language, "ja-jp");
  EXPECT_EQ(book.covers.size(), 2u);
  const std::vector<std::string> names = titles(book);
  const std::vector<std::string> numbered = {"一", "二", "三", "四", "五", "六", "七",
                                             "八", "九", "十", "十一", "十二", "十三"};
  const auto first = std::find(names.begin(), names.end(), "一");
  ASSERT_NE(first, names.end());
  // The three-iterator std::equal below reads as many titles as numbered has and knows no end for
  // them, so there must be at least thirteen from "一" onwards.
  ASSERT_GE(names.end() - first, static_cast<std::ptrdiff_t>(numbered.size()));
  EXPECT_TRUE(std::equal(numbered.begin(), numbered.end(), first));
  const Chapter& one = book.chapters[static_cast<std::size_t>(first - names.begin())];
  EXPECT_TRUE(has_sentence(one, "とかくに人の世は住みにくい。"));
  // Ruby readings are not read: the first sentence is whole.
  const auto words = std::find_if(one.sentences.begin(), one.sentences.end(),
                                  [](const std::string& s) { return !is_blank(s) && s != "一\n"; });
  ASSERT_NE(words, one.sentences.end());
  EXPECT_EQ(*words, "山路を登りながら、こう考えた。");
  // Vertical Japanese declares a right-to-left page progression; its lines
  // still read left to right here.
  EXPECT_FALSE(book.right_to_left);
}

// Every sentence list as the reading view shows it: no step without words
// at the start, never two in a row, and no sentence that an inline element
// cut off (one starting with the punctuation that followed the element).
TEST_F(RealBooks, EveryBookReadsInWholeSentencesWithoutRunsOfBlankSteps) {
  for (const char* name : {"idpf-moby-dick.epub", "epubrs-Metamorphosis-jackson.epub",
                           "idpf-kusamakura-japanese-vertical-writing.epub", "deb-calibre-quick_start-eng.epub",
                           "epubjs-alice.epub", "gutenberg-11-alice.txt", "gutenberg-3261-news-from-nowhere-crlf.txt",
                           "aozora-shayo-dazai.utf8.txt"}) {
    const ParsedBook book = parse_quietly(name);
    std::vector<std::string> sentences;
    for (const Chapter& chapter : book.chapters) {
      // Joining the chapters first lets the check see across their borders: a blank sentence
      // ending one chapter and another opening the next count as a run.
      sentences.insert(sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
    }
    ASSERT_FALSE(sentences.empty()) << name;
    EXPECT_FALSE(is_blank(sentences.front())) << name;
    std::size_t runs = 0;
    std::size_t cut_off = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      // Counts adjacent pairs, so three blank sentences in a row give 2. The test of i comes first
      // because i - 1 would wrap around at 0.
      if (i > 0 && is_blank(sentences[i]) && is_blank(sentences[i - 1])) ++runs;
      const std::string_view text = trim(sentences[i]);
      // The emptiness test protects text[0]. The ideographic comma takes several bytes in UTF-8,
      // so it is compared as a prefix and not as one char.
      if (!text.empty() && (text[0] == ',' || text[0] == ';' || text[0] == ':' || text.starts_with("、"))) ++cut_off;
    }
    EXPECT_EQ(runs, 0u) << name;
    EXPECT_EQ(cut_off, 0u) << name;
    EXPECT_FALSE(book.right_to_left) << name;
  }
}

TEST_F(RealBooks, GutenbergTextsReadInParagraphsUnderTheirOwnTitleAndAuthor) {
  const ParsedBook alice = parse_quietly("gutenberg-11-alice.txt");
  EXPECT_EQ(alice.title, "Alice's Adventures in Wonderland");
  EXPECT_EQ(alice.author, "Lewis Carroll");
  // Its twelve chapters, after its title page.
  const std::vector<std::string> chapters = titles(alice);
  // Fatal because the fixed indices up to 12 below rely on it.
  ASSERT_EQ(chapters.size(), 13u);
  EXPECT_EQ(chapters[0], "Alice's Adventures in Wonderland");
  EXPECT_EQ(chapters[1], "CHAPTER I. Down the Rabbit-Hole");
  EXPECT_EQ(chapters[12], "CHAPTER XII. Alice's Evidence");
  // The title keeps the heading whole, while the sentence list cuts it after "I.", since a lone
  // "I" may end a sentence.
  EXPECT_EQ(alice.chapters[1].sentences.front(), "CHAPTER I. ");
  // A sentence that the file breaks over three lines is one sentence.
  EXPECT_TRUE(has_sentence(alice.chapters[1],
                           "So she was considering in her own mind (as well as she could, for the hot day made her "
                           "feel very sleepy and stupid), whether the pleasure of making a daisy-chain would be worth "
                           "the trouble of getting up and picking the daisies, when suddenly a White Rabbit with pink "
                           "eyes ran close by her.\n"));
  // Verse keeps its lines.
  EXPECT_TRUE(has_sentence(whole(alice), "     'How doth the little crocodile\n"));

  const ParsedBook news = parse_quietly("gutenberg-3261-news-from-nowhere-crlf.txt");
  EXPECT_EQ(news.title, "News from Nowhere or An Epoch of Rest, being some chapters from A Utopian Romance");
  EXPECT_EQ(news.author, "William Morris");

  // Only the book is read: not the distributor's header, its closing line
  // or its licence, nor who transcribed it.
  EXPECT_EQ(alice.chapters[0].sentences.front(), "ALICE'S ADVENTURES IN WONDERLAND\n");
  EXPECT_EQ(trim(alice.chapters.back().sentences.back()), "THE END");
  EXPECT_EQ(news.chapters[0].sentences.front(), "NEWS FROM NOWHERE\n");
  // Pointers, because a braced list of the books themselves would copy both.
  for (const ParsedBook* book : {&alice, &news}) {
    // The loop binds to a data member of the temporary chapter, which keeps that temporary alive
    // until the loop ends. A function returning a reference in its place would not.
    for (const std::string& sentence : whole(*book).sentences) {
      ASSERT_EQ(sentence.find("Gutenberg"), std::string::npos) << sentence;
    }
  }
}

TEST_F(RealBooks, AozoraTextWithoutItsNotation) {
  const ParsedBook book = parse_quietly("aozora-shayo-dazai.utf8.txt");
  EXPECT_EQ(book.title, "斜陽");
  EXPECT_EQ(book.author, "太宰治");
  // Its eight chapters, numbered in kanji by Aozora's heading notation.
  EXPECT_EQ(titles(book), (std::vector<std::string>{"斜陽", "一", "二", "三", "四", "五", "六", "七", "八"}));
  const Chapter text = whole(book);
  for (const std::string& sentence : text.sentences) {
    // The opening bracket and the number sign are sought together, as a bracket alone may be
    // ordinary text.
    for (const char* notation : {"《", "》", "［＃", "｜"}) {
      ASSERT_EQ(sentence.find(notation), std::string::npos) << sentence;
    }
  }
  // The ideographic space that indents the paragraph stays at the head of its first sentence.
  EXPECT_TRUE(has_sentence(text, "　と幽かな叫び声をお挙げになった。"));
  // The closing credits are not read.
  for (const std::string& sentence : text.sentences) {
    for (const char* credit : {"底本：", "入力：", "校正：", "青空文庫"}) {
      ASSERT_EQ(sentence.find(credit), std::string::npos) << sentence;
    }
  }
  // The ruby readings stay on their bases through the unwrapping.
  const auto has_reading = [&](std::string_view base, std::string_view reading) {
    return std::any_of(text.readings.begin(), text.readings.end(), [&](const Reading& r) {
      // Offset and length count bytes, not characters: a base "幽" standing after two full-width
      // characters has offset 6 and length 3. A reading shifted by the unwrapping would slice out
      // other bytes and fail to match.
      return text.sentences[r.sentence].substr(r.offset, r.length) == base && r.text == reading;
    });
  };
  EXPECT_TRUE(has_reading("幽", "かす"));
  EXPECT_TRUE(has_reading("直治", "なおじ"));
  EXPECT_TRUE(has_reading("御乞食", "おんこじき"));
  // A floor on the total catches readings lost in bulk, which the three samples above could miss.
  EXPECT_GT(text.readings.size(), 500u);
}

// Kusamakura's ruby is kept beside its text, whose sentences stay whole.
TEST_F(RealBooks, KusamakuraKeepsItsReadings) {
  const ParsedBook book = parse_quietly("idpf-kusamakura-japanese-vertical-writing.epub");
  const auto one = std::find_if(book.chapters.begin(), book.chapters.end(), [](const Chapter& c) { return c.title == "一"; });
  ASSERT_NE(one, book.chapters.end());
  ASSERT_FALSE(one->readings.empty());
  const Reading& first = one->readings.front();
  // The sentence index counts within this chapter, so it is used directly here, without the shift
  // that whole() applies.
  EXPECT_EQ(one->sentences[first.sentence], "山路を登りながら、こう考えた。");
  EXPECT_EQ(one->sentences[first.sentence].substr(first.offset, first.length), "山路");
  EXPECT_EQ(first.text, "やまみち");
}

TEST_F(RealBooks, TinyDeclaredCoverStillComesFirst) {
  const ParsedBook book = parse_quietly("deb-calibre-quick_start-eng.epub");
  ASSERT_FALSE(book.covers.empty());
  const std::optional<ImageSize> cover = image_size(test::stored_covers(books_dir() / "deb-calibre-quick_start-eng.epub", book.covers)[0]);
  ASSERT_TRUE(cover.has_value());
  // One pixel wide, and still at index 0: a declared cover keeps its place whatever its size.
  EXPECT_EQ(cover->width, 1);
  EXPECT_FALSE(book.chapters.empty());
}

TEST_F(RealBooks, BrokenFilesPrintOneLineAndOpenNothing) {
  for (const char* name : {"epubcheck-ocf-zip-unreadable-empty-fatal.epub",
                           "epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub"}) {
    // Captured by hand, since parse_quietly would fail on the error line that this test expects.
    testing::internal::CaptureStderr();
    const ParsedBook book = MetadataParser::parse_book(books_dir() / name);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("EPUB Parse Error: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_TRUE(book.chapters.empty()) << name;
    EXPECT_EQ(book.author, "Unknown");
    // Without metadata to read, the title is the file name less its last extension, such as
    // "epubcheck-ocf-zip-unreadable-empty-fatal".
    EXPECT_EQ(book.title, fs::path(name).stem().string());
  }
}

TEST_F(RealBooks, CrLfTextReadsLikeItsLfCopy) {
  const char* name = "gutenberg-3261-news-from-nowhere-crlf.txt";
  const ParsedBook crlf = parse_quietly(name);
  ASSERT_EQ(crlf.chapters.size(), 33u);
  EXPECT_EQ(crlf.chapters[1].title, "CHAPTER I: DISCUSSION AND BED");
  for (const std::string& sentence : whole(crlf).sentences) {
    ASSERT_EQ(sentence.find('\r'), std::string::npos) << sentence;
  }

  std::string text = test::read_bytes(books_dir() / name);
  // Makes sure that the book really has CR LF line ends; otherwise the copy would equal the
  // original and the comparison would prove nothing.
  ASSERT_NE(text.find("\r\n"), std::string::npos);
  // Removes each carriage return, so "a\r\nb" becomes "a\nb" and the line count stays the same.
  std::erase(text, '\r');
  test::TempDir dir;
  // The copy keeps the file name, so nothing taken from the name can make the two books differ.
  test::write_bytes(dir / name, text);
  const ParsedBook lf = MetadataParser::parse_book(dir / name);
  EXPECT_EQ(titles(lf), titles(crlf));
  // Joined sentences hide where chapters begin, so the comparison of titles above is what checks
  // the division into chapters.
  EXPECT_EQ(whole(lf).sentences, whole(crlf).sentences);
}

}  // namespace
}  // namespace owlore
