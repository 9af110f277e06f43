/*
 * Checks the steps that turn a plain-text file into a book: judging whether its lines are
 * hard-wrapped and rejoining them, reading title and author, cutting away what Project Gutenberg
 * or Aozora Bunko added around the work, and finding chapter headings. Most tests run a table of
 * named cases through one function and print the name on failure. The sample strings are shared
 * between tests, so a change to one has to be carried into every expectation built from it.
 */
#include "core/metadata/plain_text.h"

#include <gtest/gtest.h>

namespace owlore {
namespace {

// The notes hold a 《》 example of their own, which must not turn up among the readings: the
// notation test expects just the two from the body. The string ends in a line feed, so tests can
// append the next line directly.
const std::string kAozoraNotes =
    "-------------------------------------------------------\n"
    "【テキスト中に現れる記号について】\n"
    "\n"
    "《》：ルビ\n"
    "（例）幽《かす》かな\n"
    "-------------------------------------------------------\n";

const std::string kWrappedProse =
    "Alice was beginning to get very tired of sitting by her sister on\n"
    "the bank, and of having nothing to do: once or twice she had\n"
    "peeped into the book her sister was reading, but it had no\n"
    "pictures or conversations in it.\n"
    "\n"
    "So she was considering in her own mind (as well as she could, for\n"
    "the hot day made her feel very sleepy and stupid), whether the\n"
    "pleasure of making a daisy-chain would be worth the trouble.\n";

// Each line end inside a paragraph has become one blank, the blank line between the paragraphs
// stays, and the final line end is gone.
const std::string kWrappedProseUnwrapped =
    "Alice was beginning to get very tired of sitting by her sister on the bank, and of having nothing to do: "
    "once or twice she had peeped into the book her sister was reading, but it had no pictures or conversations "
    "in it.\n"
    "\n"
    "So she was considering in her own mind (as well as she could, for the hot day made her feel very sleepy and "
    "stupid), whether the pleasure of making a daisy-chain would be worth the trouble.";

// There is no line end after the last line, because the reflow test expects this string back
// unchanged and reflowing drops a final one.
const std::string kVerse =
    "The sun was shining on the sea,\n"
    "Shining with all his might:\n"
    "He did his very best to make\n"
    "The billows smooth and bright--\n"
    "And this was odd, because it was\n"
    "The middle of the night.\n"
    "\n"
    "The moon was shining sulkily,\n"
    "Because she thought the sun\n"
    "Had got no business to be there\n"
    "After the day was done--";

const std::string kOneLinePerParagraph =
    "Alice was beginning to get very tired of sitting by her sister on the bank, and of having nothing to do.\n"
    "Once or twice she had peeped into the book her sister was reading, but it had no pictures in it.\n"
    "'And what is the use of a book,' thought Alice, 'without pictures or conversations?'\n"
    "So she was considering in her own mind whether the pleasure of making a daisy-chain would be worth it.\n";

// Lines run from 10 to 51 characters and some start in lower case after a full stop; neither may
// be taken for wrapping.
const std::string kOneSentencePerShortLine =
    "It was cold.\nthe wind blew from the north all day and all night.\nShe waited.\nnobody came to the door.\n"
    "the fire went out.\nShe slept.\n";

// Thirty ideographs a line: sixty columns.
const std::string kWrappedJapanese =
    "山路を登りながら、こう考えた。智に働けば角が立つ。情に棹させば流さ\n"
    "れる。意地を通せば窮屈だ。とかくに人の世は住みにくい。住みにくさ\n"
    "が高じると、安い所へ引き越したくなる。どこへ越しても住みにくいと\n"
    "悟った時、詩が生れて、画が出来る。\n"
    "\n"
    "人の世を作ったものは神でもなければ鬼でもない。やはり向う三軒両隣\n"
    "りにちらちらするただの人である。\n";

// Wrapped lines join with nothing between them, so 流さ and れる meet as 流される. The blank line between
// the paragraphs becomes a single line end here, whereas the English sample keeps its blank line.
const std::string kWrappedJapaneseUnwrapped =
    "山路を登りながら、こう考えた。智に働けば角が立つ。情に棹させば流される。意地を通せば窮屈だ。とかくに人の世は住みにくい。"
    "住みにくさが高じると、安い所へ引き越したくなる。どこへ越しても住みにくいと悟った時、詩が生れて、画が出来る。\n"
    "人の世を作ったものは神でもなければ鬼でもない。やはり向う三軒両隣りにちらちらするただの人である。";

TEST(PlainText, TheWrapDecisionMeasuresTheFile) {
  const struct {
    const char* name;
    // A reference spares copying the samples. The temporary made from "" in the last row lives as
    // long as the array, because the aggregate is initialised with braces.
    const std::string& text;
    bool wrapped;
  } cases[] = {
      {"wrapped prose", kWrappedProse, true},
      {"wrapped Japanese", kWrappedJapanese, true},
      {"verse", kVerse, false},
      {"one line per paragraph", kOneLinePerParagraph, false},
      {"one short sentence per line", kOneSentencePerShortLine, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hard_wrapped(c.text), c.wrapped) << c.name;
}

TEST(PlainText, ReflowJoinsWrappedParagraphsAndKeepsEveryOtherLine) {
  const struct {
    const char* name;
    std::string text;
    std::string reflowed;
  } cases[] = {
      {"wrapped prose", kWrappedProse, kWrappedProseUnwrapped},
      {"wrapped Japanese joins without blanks", kWrappedJapanese, kWrappedJapaneseUnwrapped},
      {"verse keeps its lines", kVerse, kVerse},
      {"one line per paragraph", kOneLinePerParagraph, kOneLinePerParagraph.substr(0, kOneLinePerParagraph.size() - 1)},
      {"blank line runs and ends fold", "\n\n  \nOne.\n\n\n\t\nTwo.\n \n\n", "One.\n\nTwo."},
      // In a wrapped file, a short line (a heading, a list, an indented
      // quotation) is where its writer ended it.
      {"short lines inside wrapped prose", "CHAPTER I.\nDown the Rabbit-Hole\n\n" + kWrappedProse +
                                               "\n    'How doth the little crocodile\n    Improve his shining tail,\n",
       "CHAPTER I.\nDown the Rabbit-Hole\n\n" + kWrappedProseUnwrapped +
           "\n\n    'How doth the little crocodile\n    Improve his shining tail,"},
  };
  // Whitespace-only lines count as blank: those at either end go, and a run between paragraphs
  // folds into one. In the mixed case the file counts as wrapped, yet "CHAPTER I." and the
  // indented quotation keep their line ends while the prose between them is joined.
  for (const auto& c : cases) EXPECT_EQ(reflow_plain_text(c.text), c.reflowed) << c.name;
}

// Title: and Author: lines count only above a start line: without one they are ordinary text, and
// the "Title: not this" below one is ignored. An indented continuation is joined with one blank.
// In an Aozora header the author is not fixed at the second line: with the original's title above
// and a translator's line ending in 訳 below, the third of four lines is the author. A line opening
// with "by" names an author on a title page, but not in running prose.
TEST(PlainText, GutenbergHeaderNamesTitleAndAuthor) {
  const struct {
    const char* name;
    std::string text;
    // An empty optional means that the field was not found, and a field with nothing after its
    // colon counts as not found.
    std::optional<std::string> title;
    std::optional<std::string> author;
  } cases[] = {
      {"plain", "The Project Gutenberg EBook\n\nTitle: Alice's Adventures in Wonderland\n\nAuthor: Lewis Carroll\n\n"
                "*** START OF THIS PROJECT GUTENBERG EBOOK ALICE ***\nTitle: not this\n",
       "Alice's Adventures in Wonderland", "Lewis Carroll"},
      {"continued title, no space after the stars",
       "Title: News from Nowhere\n       or An Epoch of Rest\n\nAuthor:   William Morris  \n"
       "***START OF THE PROJECT GUTENBERG EBOOK NEWS FROM NOWHERE***\n",
       "News from Nowhere or An Epoch of Rest", "William Morris"},
      {"no author", "Title: Anonymous Verse\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\n", "Anonymous Verse",
       std::nullopt},
      {"no start line is no header", "Title: Not a header\nAuthor: Someone\n\nText.\n", std::nullopt, std::nullopt},
      {"empty fields", "Title:\nAuthor: \n*** START OF THE PROJECT GUTENBERG EBOOK X ***\n", std::nullopt,
       std::nullopt},
      // An Aozora Bunko header: title, author, and what may stand between
      // and after them, above the notes on its notation.
      {"Aozora: title and author", "斜陽\n太宰治\n\n" + kAozoraNotes, "斜陽", "太宰治"},
      {"Aozora: the original's title and a translator", "罪と罰\nПРЕСТУПЛЕНИЕ И НАКАЗАНИЕ\nドストエフスキー\n中山省三郎訳\n\n" +
           kAozoraNotes, "罪と罰", "ドストエフスキー"},
      {"Aozora: a subtitle", "草枕\n――続篇――\n夏目漱石\n\n" + kAozoraNotes, "草枕", "夏目漱石"},
      {"a title page", "\n\nThe Raven\n\nby Edgar Allan Poe\n\nOnce upon a midnight dreary.\n", "The Raven",
       "Edgar Allan Poe"},
      {"prose is no title page", "It was late\nby then, and the streets were empty.\n", std::nullopt, std::nullopt},
      {"nor a sentence that goes on", "Tired\nby the road she sat\ndown at last.\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const TextFileHeader header = read_text_file_header(c.text);
    EXPECT_EQ(header.title, c.title) << c.name;
    EXPECT_EQ(header.author, c.author) << c.name;
  }
}

// What a Project Gutenberg file holds besides its book: the header above the
// start line and the licence below the end line, in the spellings of its
// different decades.
TEST(PlainText, GutenbergBookLiesBetweenItsMarkerLines) {
  const struct {
    const char* name;
    std::string text;
    // The book starts after the start line, or after its second line when it is carried over, with
    // leading blank lines dropped; blank lines at the end stay. It stops at the first closing
    // line, so "End of Project Gutenberg's" cuts before "*** END". An end line above the start
    // line is passed over. If only blank lines lie between start and end, the whole text comes
    // back rather than an empty book.
    std::string book;
  } cases[] = {
      {"this, with the line before the end",
       "The Project Gutenberg EBook of Alice\n\n*** START OF THIS PROJECT GUTENBERG EBOOK ALICE ***\n\n\n\n"
       "CHAPTER I.\nText.\n\nEnd of Project Gutenberg's Alice's Adventures in Wonderland, by Lewis Carroll\n\n"
       "*** END OF THIS PROJECT GUTENBERG EBOOK ALICE ***\n\n*** START: FULL LICENSE ***\nTerms.\n",
       "CHAPTER I.\nText.\n\n"},
      {"the, without blanks", "Header.\n***START OF THE PROJECT GUTENBERG EBOOK NEWS***\nText.\n"
                              "***END OF THE PROJECT GUTENBERG EBOOK NEWS***\nTerms.\n",
       "Text.\n"},
      {"a start line carried over two lines",
       "*** START OF THE PROJECT GUTENBERG EBOOK THE DEVIL'S\nDICTIONARY ***\nABASEMENT, n.\n", "ABASEMENT, n.\n"},
      {"the oldest: the small print above the book",
       "**The Project Gutenberg Etext of Hamlet**\nLegal terms.\n"
       "*END*THE SMALL PRINT! FOR PUBLIC DOMAIN ETEXTS*Ver.04.29.93*END*\nHAMLET\n"
       "End of the Project Gutenberg Etext of Hamlet\n",
       "HAMLET\n"},
      {"a small print after the book starts nothing",
       "Text.\nEnd of the Project Gutenberg EBook of X\n*END*THE SMALL PRINT! FOR PUBLIC DOMAIN EBOOKS*END*\nTerms.\n",
       "Text.\n"},
      {"German", "Text.\nEnde dieses Projekt Gutenberg Etextes X\nLizenz.\n", "Text.\n"},
      {"no markers: the whole text", "Chapter One.\nThe end of the story.\nEnd of Part One\n",
       "Chapter One.\nThe end of the story.\nEnd of Part One\n"},
      {"an end line before the start line",
       "Title: Pieces\n*** END OF THE PROJECT GUTENBERG EBOOK PIECES ***\n"
       "*** START OF THE PROJECT GUTENBERG EBOOK PIECES ***\nThe body.\n"
       "*** END OF THE PROJECT GUTENBERG EBOOK PIECES ***\nTerms.\n",
       "The body.\n"},
      {"an end line before a start line that has no end",
       "Title: Pieces\n*** END OF THE PROJECT GUTENBERG EBOOK PIECES ***\n"
       "*** START OF THE PROJECT GUTENBERG EBOOK PIECES ***\nThe body.\n",
       "The body.\n"},
      {"a start line with nothing but an end line after it: read whole",
       "Text before.\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\n\n*** END OF THE PROJECT GUTENBERG EBOOK X ***\n",
       "Text before.\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\n\n*** END OF THE PROJECT GUTENBERG EBOOK X ***\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(gutenberg_book(c.text), c.book) << c.name;

  EXPECT_TRUE(is_gutenberg_licence("\n*** START: FULL LICENSE ***\n\nTHE FULL PROJECT GUTENBERG LICENSE\n"));
  EXPECT_TRUE(is_gutenberg_licence("The Full Project Gutenberg License\n\nPLEASE READ THIS\n"));
  // Mentioning the licence in a sentence further down is not enough; the two texts above open with
  // it, whatever the case of the letters.
  EXPECT_FALSE(is_gutenberg_licence("A.\n\nThe full Project Gutenberg License is below.\n"));
}

// Heading lines, as reflow_plain_text leaves them, where a text has at
// least two of a kind; prose that only looks like one heading is not cut.
TEST(PlainText, HeadingLinesStartChapters) {
  const auto at = [](const std::string& text, std::string_view line) { return text.find(line); };
  // A line directly under a chapter heading joins its title, so "CHAPTER I." and "Down the
  // Rabbit-Hole" give one entry. In the Japanese case 二 follows its text without a blank line and
  // still counts, while "Chapter 1" inside a running paragraph does not.
  const struct {
    const char* name;
    std::string text;
    // Depth follows the kind of heading, not its nesting: books and parts are 0, chapters 1 and
    // bare numerals 2. Roman numerals therefore get 2 even with nothing above them.
    std::vector<std::pair<std::string, int>> headings;  // title and depth, in order
  } cases[] = {
      {"chapters with titles under them", "Title page.\n\nCHAPTER I.\nDown the Rabbit-Hole\n\nText.\n\nCHAPTER II.\n"
                                          "The Pool of Tears\n\nMore text.",
       {{"CHAPTER I. Down the Rabbit-Hole", 1}, {"CHAPTER II. The Pool of Tears", 1}}},
      {"books above chapters", "BOOK ONE: 1805\n\nCHAPTER I\n\nWell, Prince.\n\nCHAPTER II\n\nAnna.\n\n"
                               "BOOK TWO: 1806\n\nCHAPTER I\n\nEarly in the year.",
       {{"BOOK ONE: 1805", 0}, {"CHAPTER I", 1}, {"CHAPTER II", 1}, {"BOOK TWO: 1806", 0}, {"CHAPTER I", 1}}},
      {"Roman numerals alone", "I.\n\nOne.\n\nII.\n\nTwo.\n\nIII\n\nThree.", {{"I.", 2}, {"II.", 2}, {"III", 2}}},
      {"Japanese parts and numbered chapters", "第一篇\n\n一\n\n本文。\n二\n\n本文。\n第二篇\n\n一\n\n本文。",
       {{"第一篇", 0}, {"一", 2}, {"二", 2}, {"第二篇", 0}, {"一", 2}}},
      {"one heading of its kind cuts nothing", "Chapter 1\n\nIt began.\n\nThe end.", {}},
      {"a heading word inside a paragraph", "He read\nChapter 1\nand Chapter 2\nof it.\n\nChapter 3 was long.", {}},
      {"no headings", "Plain words.\n\nMore words.", {}},
  };
  for (const auto& c : cases) {
    const std::vector<TextHeading> found = find_text_headings(c.text);
    std::vector<std::pair<std::string, int>> got;
    for (const TextHeading& h : found) {
      got.emplace_back(h.title, h.depth);
      // The table states no offsets, so this checks only that each one falls at the start of a
      // line, where a cut leaves whole lines on both sides.
      EXPECT_TRUE(h.offset == 0 || c.text[h.offset - 1] == '\n') << c.name;
    }
    EXPECT_EQ(got, c.headings) << c.name;
  }
  // An exact offset: "CHAPTER I\n\nA.\n\n" is 15 bytes long, so the second heading starts at 15.
  EXPECT_EQ(find_text_headings("CHAPTER I\n\nA.\n\nCHAPTER II\n\nB.")[1].offset,
            at("CHAPTER I\n\nA.\n\nCHAPTER II\n\nB.", "CHAPTER II"));
}

// Who made the file is not read aloud: Project Gutenberg's credit
// paragraphs at the top of the book, Aozora Bunko's closing block.
TEST(PlainText, CreditsAreNotPartOfTheBook) {
  // With the flag set, credit paragraphs go one after another from the top, each up to its blank
  // line, until the first paragraph that is not one; "Produced by" after a chapter heading is
  // story text. Aozora's closing block goes without the flag, from the 底本： line to the end, and
  // the blank lines before it and the notes near the top stay.
  const struct {
    const char* name;
    std::string text;
    bool gutenberg;
    std::string book;
  } cases[] = {
      {"producer", "\n\nProduced by Aloysius and the Online Distributed\nProofreading Team.\n\n\nCHAPTER I.\nText.\n", true,
       "CHAPTER I.\nText.\n"},
      {"transcriber, then a producer", "Transcribed from the 1908 Longmans, Green, and Co. edition by David\nPrice\n\n"
                                       "E-text prepared by Someone\n\nNEWS FROM NOWHERE\n", true, "NEWS FROM NOWHERE\n"},
      {"credits only at the top", "CHAPTER I.\n\nProduced by a machine, he said.\n", true,
       "CHAPTER I.\n\nProduced by a machine, he said.\n"},
      {"not a Project Gutenberg book", "Produced by hand.\n\nText.\n", false, "Produced by hand.\n\nText.\n"},
      {"Aozora's closing block", "斜陽\n太宰治\n\n" + kAozoraNotes + "\n本文。\n\n\n\n底本：「斜陽」新潮文庫\n入力：SAME SIDE\n"
                                 "このファイルは、インターネットの図書館、青空文庫で作られました。\n",
       false, "斜陽\n太宰治\n\n" + kAozoraNotes + "\n本文。\n\n\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_credits(c.text, c.gutenberg), c.book) << c.name;
}

TEST(PlainText, AozoraNotationIsMarkupNotText) {
  // Several forms of note meet here: one sharing its line with text, one alone on its line, which
  // takes the line with it, a ※ with its note, which leaves nothing, and one with a ［ inside
  // quotes, which has to be skipped as a whole. A ｜ with no 《 after it is plain text and stays.
  const std::string text = "斜陽\n太宰治\n\n" + kAozoraNotes +
                           "\n［＃５字下げ］一［＃「一」は中見出し］\n"
                           "［＃ここから２字下げ］\n"
                           "　と幽《かす》かな叫び声。高等｜御《おん》下宿と※［＃「女＋章」、第4水準2-5-75］が書いた。\n"
                           "［＃「［」は括弧］を。｜のみ。\n";
  ASSERT_TRUE(is_aozora_text(text));
  const AozoraText plain = remove_aozora_notation(text);
  EXPECT_EQ(plain.text, "斜陽\n太宰治\n\n\n一\n　と幽かな叫び声。高等御下宿とが書いた。\nを。｜のみ。\n");
  // Each reading stays on its base: the kanji run before 《, or what
  // follows ｜ (御 alone, not 高等御).
  const auto base = [&](const TextReading& r) { return plain.text.substr(r.offset, r.length); };
  ASSERT_EQ(plain.readings.size(), 2u);
  // Offsets and lengths are bytes in the cleaned text, not in the source, which is why base can
  // pass them straight to substr.
  EXPECT_EQ(base(plain.readings[0]), "幽");
  EXPECT_EQ(plain.readings[0].text, "かす");
  EXPECT_EQ(base(plain.readings[1]), "御");
  EXPECT_EQ(plain.readings[1].text, "おん");
  // Reads the source rather than plain.text, which no longer holds the notes that the header
  // stands above.
  const TextFileHeader header = read_text_file_header(text);
  EXPECT_EQ(header.title, "斜陽");
  EXPECT_EQ(header.author, "太宰治");

  // Chinese writes book titles in 《》: not Aozora, nothing removed.
  EXPECT_FALSE(is_aozora_text("我读了《红楼梦》。\n"));
}

}  // namespace
}  // namespace owlore
