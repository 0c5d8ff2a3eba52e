/*
 * Checks the helpers that turn a sales file into lines and back and read its records. They split
 * text on any line break and rejoin it with CR LF, trim each line, pick delimited words, and read
 * or set the two-character status after the fourth comma. They also move high bytes down for the
 * DOS table and scan lines by record type. Each helper is a free function on plain strings or the
 * SalesLines list, so the tests call them directly with no bridge or printer. Each parameterized
 * suite takes one case per row and prints it through its own PrintTo overload when a check fails.
 */
#include "bridge/core/sales_lines.h"

#include <gtest/gtest.h>

#include "tests/bridge/bridge_fakes.h"

namespace kestrell {
namespace {

using testing::Cp;

TEST(SplitSalesText, AcceptsEveryLineBreakAndDropsTheFinalOne) {
  // CR LF counts as one break and a lone CR or LF as one each, so four breaks give four lines. The
  // break at the very end opens no empty fifth line.
  EXPECT_EQ(SplitSalesText("a\r\nb\rc\nd\r\n"), (SalesLines{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitSalesText("a\n\nb"), (SalesLines{"a", "", "b"}));
  // LF followed by CR LF leaves one empty line between the two breaks, and the final break is
  // again dropped.
  EXPECT_EQ(SplitSalesText("a\n\r\n"), (SalesLines{"a", ""}));
  EXPECT_TRUE(SplitSalesText("").empty());
}

TEST(SplitSalesText, NulByteEndsTheText) {
  // The explicit length 9 keeps the embedded NUL inside the std::string. Everything from the NUL
  // on, including the "c", the break and the "d", is discarded, so "b" is the last line.
  EXPECT_EQ(SplitSalesText(std::string("a\r\nb\0c\r\nd", 9)), (SalesLines{"a", "b"}));
}

TEST(JoinSalesLines, EndsEveryLineWithCrLf) {
  // Every line gets its own CR LF, the last one included, so an empty middle line becomes a bare
  // CR LF. An empty list gives an empty string.
  EXPECT_EQ(JoinSalesLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(JoinSalesLines({}), "");
}

TEST(TrimLine, RemovesBlanksAndControlCharactersOnly) {
  // The blanks and control bytes at both ends go, here a tab, 0x01, 0x1F and spaces, while the
  // text between them is kept whole.
  EXPECT_EQ(TrimLine(" \t\x01S,1;x \x1F\x20"), "S,1;x");
  EXPECT_EQ(TrimLine(Cp("\x20Хляб ")), Cp("Хляб"));  // 0xD5 and others are kept
  EXPECT_EQ(TrimLine(" \r\n "), "");
}

// One row of the WordAt table: the line, the word number counted from 1, the set of delimiter
// characters, and the expected word.
struct WordCase {
  const char* line;
  int number;
  const char* delimiters;
  const char* word;
};
// Lets gtest show a failing row as its line, word number and delimiters rather than as raw struct
// bytes.
void PrintTo(const WordCase& c, std::ostream* out) {
  *out << testing::Printable(c.line) << " word " << c.number << " of " << c.delimiters;
}

class WordAtTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordAtTest, TakesTheNumberedWord) {
  const WordCase& c = GetParam();
  EXPECT_EQ(WordAt(c.line, c.number, c.delimiters), c.word);
}

// A word is a run between any of the delimiter characters: runs of delimiters and empty fields
// count for nothing, and blanks inside a word stay. A number past the last word gives an empty
// string. With ",;" the header "T,1,a,b,__" gives five words, so the quantity is word 6 and the
// total word 7. An empty header field moves the total to word 6.
INSTANTIATE_TEST_SUITE_P(
    Words, WordAtTest,
    ::testing::Values(WordCase{"S,1,a,b,__;Bread;1.20;2;", 1, ";", "S,1,a,b,__"},
                      WordCase{"S,1,a,b,__;Bread;1.20;2;", 2, ";", "Bread"},
                      WordCase{"S,1,a,b,__;Bread;1.20;2;", 4, ";", "2"},
                      WordCase{"S,1,a,b,__;Bread;1.20;2;", 5, ";", ""},
                      WordCase{"S,1,a,b,__;Bread;;3;", 3, ";", "3"},  // empty field is no word
                      WordCase{"T,1,a,b,__;1;2.40;", 6, ",;", "1"},
                      WordCase{"T,1,a,b,__;1;2.40;", 7, ",;", "2.40"},
                      WordCase{"T,1,,b,__;1;2.40;", 6, ",;", "2.40"},  // empty header field
                      WordCase{";;,x", 1, ",;", "x"},                  // leading delimiters skipped
                      WordCase{"a; b ;c", 2, ";", " b "},              // blanks are kept
                      WordCase{"", 1, ";", ""}));

struct PendingCase {
  const char* line;
  bool pending;
};
void PrintTo(const PendingCase& c, std::ostream* out) { *out << testing::Printable(c.line); }

class IsLinePendingTest : public ::testing::TestWithParam<PendingCase> {};

TEST_P(IsLinePendingTest, ReadsTheTwoCharactersAfterTheFourthComma) {
  EXPECT_EQ(IsLinePending(GetParam().line), GetParam().pending) << GetParam().line;
}

// The two characters right after the fourth comma are trimmed, and only OK in any letter case
// marks the line done. A line with fewer than four commas counts as not pending, while an empty
// status counts as pending.
INSTANTIATE_TEST_SUITE_P(
    StatusFields, IsLinePendingTest,
    ::testing::Values(PendingCase{"T,1,a,b,__;1;2.40;", true},
                      PendingCase{"T,1,a,b,OK;1;2.40;", false},
                      PendingCase{"T,1,a,b,ok;1;2.40;", false},
                      PendingCase{"T,1,a,b,Ok;1;2.40;", false},
                      PendingCase{"T,1,a,b, OK;1;", true},  // " O" trims to "O"
                      PendingCase{"T,1,a,b,K ;1;", true},
                      PendingCase{"T,1,a,OK", false},  // fewer than four commas
                      PendingCase{"T,1,a,b,", true},   // nothing after the comma
                      PendingCase{"T,1,a,b,OK", false}));

struct MarkCase {
  const char* line;
  const char* marked;
};
void PrintTo(const MarkCase& c, std::ostream* out) { *out << testing::Printable(c.line); }

class MarkedLineTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkedLineTest, WritesOkBeforeTheFirstSemicolon) {
  EXPECT_EQ(MarkedLine(GetParam().line), GetParam().marked);
}

// OK overwrites the two characters before the first semicolon, so "abc;" keeps its "a". When the
// semicolon stands nearer the start, whatever is before it is replaced. With no semicolon at all,
// OK is put in front of the line.
INSTANTIATE_TEST_SUITE_P(Marks, MarkedLineTest,
                         ::testing::Values(MarkCase{"T,1,a,b,__;P;5.00;", "T,1,a,b,OK;P;5.00;"},
                                           MarkCase{"P,1,a,b,OK;x;", "P,1,a,b,OK;x;"},
                                           MarkCase{"no semicolon", "OKno semicolon"},
                                           MarkCase{";x;", "OK;x;"},    // ";" at position 1
                                           MarkCase{"a;x;", "OK;x;"},   // ";" at position 2
                                           MarkCase{"ab;x;", "OK;x;"},  // ";" at position 3
                                           MarkCase{"abc;x;", "aOK;x;"}));

TEST(MarkLineDone, ReplacesTheLineAtItsIndex) {
  SalesLines lines{"S,1,a,b,__;x;", "  T,1,a,b,__;1;2;"};
  // The trimmed text is marked and stored at index 1, so the leading blanks of the stored line are
  // gone as well.
  MarkLineDone(lines, TrimLine(lines[1]), 1);
  EXPECT_EQ(lines, (SalesLines{"S,1,a,b,__;x;", "T,1,a,b,OK;1;2;"}));
}

TEST(EncodeForDos, LowersTheCyrillicLettersOnly) {
  // Each byte from 0xC0 up moves down by 0x40, so 0xDF becomes 0x9F, 0xFF becomes 0xBF and 0xC0
  // becomes 0x80. 0xBF is below the range and stays. Every result is below 0xC0, which is why
  // encoding twice changes nothing.
  EXPECT_EQ(EncodeForDos("\xDF\xFF\xBF\xC0"), "\x9F\xBF\xBF\x80");
  EXPECT_EQ(EncodeForDos("Total \tP2.40 az"), "Total \tP2.40 az");
  const std::string line = Cp("S,1,a,b,__;Хляб бял;1.20;2;");
  EXPECT_EQ(EncodeForDos(line).size(), line.size());
  EXPECT_EQ(EncodeForDos(EncodeForDos(line)), EncodeForDos(line));
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const int expected = byte >= 0xC0 ? byte - 0x40 : byte;
    EXPECT_EQ(static_cast<unsigned char>(EncodeForDos(one)[0]), expected) << byte;
  }
}

TEST(RecordScans, RecordTypeIsTheFirstNonBlankCharacter) {
  // Leading blanks are skipped and the letter's case is kept. A line of blanks only gives NUL.
  EXPECT_EQ(RecordTypeOf("  S,1"), 'S');
  EXPECT_EQ(RecordTypeOf("s,1"), 's');
  EXPECT_EQ(RecordTypeOf(" \t"), '\0');
}

TEST(RecordScans, HasRecordCountsSingleCharacterLines) {
  // " S" is a one-character record of type S once its blank is skipped, so it counts.
  const SalesLines lines{"P,1,a,b,__;x;", " S"};
  EXPECT_TRUE(HasRecord(lines, 'S'));
  EXPECT_TRUE(HasRecord(lines, 'P'));
  EXPECT_FALSE(HasRecord(lines, 'T'));
}

TEST(RecordScans, LastRecordPendingLooksAtTheLastLineOfTheType) {
  // Only the last line of the requested type decides. OK there means not pending even after an
  // earlier pending line, and later lines of other types do not matter. A list with no line of
  // that type gives false.
  EXPECT_TRUE(LastRecordPending({"T,1,a,b,OK;1;", "T,1,a,b,__;1;"}, 'T'));
  EXPECT_FALSE(LastRecordPending({"T,1,a,b,__;1;", "T,1,a,b,OK;1;", "S,1,a,b,__;x;"}, 'T'));
  EXPECT_FALSE(LastRecordPending({"S,1,a,b,__;x;"}, 'T'));
  EXPECT_FALSE(LastRecordPending({}, 'C'));
}

}  // namespace
}  // namespace kestrell
