/*
 * Tests the command language: parsing a code-page-1251 command text into a command code and data,
 * running commands on a fake printer through a serial port and device link, closing whatever
 * receipt is open with CloseAll, and formatting and scanning amounts whatever the locale. Parsing
 * cases call ParseCommandText directly. Execution tests build a port on the fake printer's backend
 * in SetUp, attach it to the link, and let CommandLanguage write errors and events into a
 * collecting sink. The fake printer records every request, so tests check both the commands that
 * left and the text left in the sink.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <memory>

#include "tests/support/case_name.h"
#include "server/link/collecting_error_sink.h"
#include "server/automation/command_language.h"
#include "tests/support/fake_printer.h"
#include "common/text_codec.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::DataReply;
using testing_support::FakePrinter;
using testing_support::FakeReply;
using testing_support::Request;
using testing_support::SilentReply;
using testing_support::StatusReply;
using testing_support::StatusWith;
using testing_support::ToBytes;

namespace {

// Test texts are written in UTF-8 and converted here, because the parser and the error sink both
// work in code page 1251.
std::string Cp(const char* utf8) { return Cp1251FromUtf8(utf8); }

// ---- Parsing ------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;  // code page 1251
  // When false, only the outcome kUnknownCommand is checked, and code and data are not looked at.
  bool known;
  uint8_t code;
  std::string data;
};
TALLERIN_CASE_PRINTER(ParseCase)

class CommandParsing : public ::testing::TestWithParam<ParseCase> {};

// Data is compared as raw bytes built from the pointer and its length, since ParsedCommand carries
// data as bytes with a separate length.
TEST_P(CommandParsing, WordGivesCodeAndTheRestIsData) {
  const ParseCase& c = GetParam();
  const ParsedCommand parsed = ParseCommandText(c.text);
  if (!c.known) {
    EXPECT_EQ(parsed.outcome, ParsedCommand::Outcome::kUnknownCommand);
    return;
  }
  ASSERT_EQ(parsed.outcome, ParsedCommand::Outcome::kOk);
  EXPECT_EQ(parsed.code, c.code);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.data), parsed.dataLength), c.data);
}

// The cases pin the word rules. Matching ignores case but needs the whole word. A backslash takes
// a lowercase x with hex digits, or a decimal number keeping its low eight bits (300 gives 44) and
// dropping letters after the digits (\79abc gives 79 and no data). Exactly one blank or tab after
// the word is the separator, so "Total  \t" keeps " \t" as data. Leading blanks are skipped, empty
// or blank text is unknown, and two different words both give 0x6D.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandParsing,
    ::testing::Values(ParseCase{"status_lower", "status", true, 0x4A, ""},
                      ParseCase{"status_upper", "STATUS", true, 0x4A, ""},
                      ParseCase{"status_mixed", "Status", true, 0x4A, ""},
                      ParseCase{"status_with_data", "status X", true, 0x4A, "X"},
                      ParseCase{"hex_form", "\\x4a", true, 0x4A, ""},
                      ParseCase{"hex_upper_digits", "\\x4A X", true, 0x4A, "X"},
                      ParseCase{"decimal_form", "\\74", true, 0x4A, ""},
                      ParseCase{"upper_x_is_unknown", "\\X4A", false, 0, ""},
                      ParseCase{"lone_backslash", "\\", false, 0, ""},
                      ParseCase{"hex_without_digits", "\\xZZ", false, 0, ""},
                      ParseCase{"x_alone", "\\x", false, 0, ""},
                      ParseCase{"digits_then_letters", "\\79abc", true, 79, ""},
                      ParseCase{"low_eight_bits", "\\300", true, 44, ""},
                      ParseCase{"report_with_data", "\\69 0", true, 69, "0"},
                      ParseCase{"no_data_number", "\\128", true, 128, ""},
                      ParseCase{"subtotal", "SubTotal", true, 0x33, ""},
                      ParseCase{"subtotal_lower", "subtotal", true, 0x33, ""},
                      ParseCase{"receipt_copy", "MakeReceiptCopy", true, 0x6D, ""},
                      ParseCase{"dup_last_receipt", "DupLastReceipt", true, 0x6D, ""},
                      ParseCase{"every_table_word", "SetDateAndTime 01-01-26 10:00:00", true, 0x3D,
                                "01-01-26 10:00:00"},
                      ParseCase{"total_and_blank_only", "Total ", true, 0x35, ""},
                      ParseCase{"total_tab", "Total \t", true, 0x35, "\t"},
                      ParseCase{"total_two_blanks_tab", "Total  \t", true, 0x35, " \t"},
                      ParseCase{"tab_as_separator", "Total\tP12.00", true, 0x35, "P12.00"},
                      ParseCase{"empty_text", "", false, 0, ""},
                      ParseCase{"blank_text", "   ", false, 0, ""},
                      ParseCase{"unknown_word", "PrintEverything now", false, 0, ""},
                      ParseCase{"word_prefix_is_not_enough", "Stat", false, 0, ""},
                      ParseCase{"leading_blank_then_word", " status X", true, 0x4A, "X"},
                      ParseCase{"sale_with_tabs",
                                "RegisterItem Bread\t\xC1"
                                "1.20*2",
                                true, 0x31,
                                "Bread\t\xC1"
                                "1.20*2"}),
    [](const auto& info) { return CaseName(info); });

// The word is the backslash, 58 sevens and the 1, 60 characters in all; the 2 is taken as the
// separator although it is no blank, which leaves "AB" as data.
TEST(CommandParsing, WordIsCutAfter60Characters) {
  // 61 letters: the 61st counts as the separator, what follows as data.
  const std::string text = "\\" + std::string(58, '7') + "12AB";
  const ParsedCommand parsed = ParseCommandText(text);
  ASSERT_EQ(parsed.outcome, ParsedCommand::Outcome::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.data), parsed.dataLength), "AB");
}

// 133 bytes of data is the most accepted, and the added "!" makes it kDataTooLong. The first byte
// is still 0xC6, so parsing passes the data on without converting its letters.
TEST(CommandParsing, DataUpTo133BytesFitsAndLongerIsRefused) {
  const std::string fits = "FiscalText " + std::string(133, '\xC6');  // Ж
  const ParsedCommand ok = ParseCommandText(fits);
  ASSERT_EQ(ok.outcome, ParsedCommand::Outcome::kOk);
  EXPECT_EQ(ok.dataLength, 133u);
  EXPECT_EQ(ok.data[0], 0xC6);
  const ParsedCommand tooLong = ParseCommandText(fits + "!");
  EXPECT_EQ(tooLong.outcome, ParsedCommand::Outcome::kDataTooLong);
}

// What the automation object parses of a UTF-16 command text.
TEST(CommandParsing, CharactersOutsideCodePage1251BecomeTheDefaultCharacter) {
  // U+4E2D has no code-page-1251 form, so Cp1251FromUtf16 puts '?' in its place and the parser
  // passes it on as ordinary data.
  const ParsedCommand parsed =
      ParseCommandText(Cp1251FromUtf16(u"FiscalText a\x4E2D"
                                       u"b"));
  ASSERT_EQ(parsed.outcome, ParsedCommand::Outcome::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.data), parsed.dataLength), "a?b");
}

// ---- Execution on a printer ---------------------------------------------------

class CommandLanguageTest : public ::testing::Test {
 protected:
  // The test stops here if the fake backend cannot be opened; otherwise every test starts with the
  // link attached to the fake printer.
  void SetUp() override {
    port = std::make_shared<SerialPort>(printer.TakeBackend());
    ASSERT_TRUE(port->Open("COM1", 9600));
    link.SetPort(port);
  }

  FakePrinter printer;
  std::shared_ptr<SerialPort> port;
  DeviceLink link;
  DeviceReply lastReply;
  CollectingErrorSink errors;
  // Declared after link, lastReply and errors, which it refers to, so those are constructed before
  // it.
  CommandLanguage language{link, lastReply, errors};
};

// Data leaves in the printer's letters: code page 1251 А (0xC0) and я (0xFF) are each sent 0x40
// lower.
TEST_F(CommandLanguageTest, SendsTheCodeAndPrinterLettersAndSucceeds) {
  EXPECT_TRUE(language.ExecuteCommand(Cp(u8"FiscalText Ая")));
  ASSERT_EQ(printer.requests.size(), 1u);
  EXPECT_EQ(printer.requests[0].cmd, 0x36);
  EXPECT_EQ(printer.requests[0].data, (Bytes{0x80, 0xBF})) << "А leaves as 0x80, я as 0xBF";
  EXPECT_TRUE(errors.ErrorInfo().empty());
  EXPECT_TRUE(errors.Events().empty());
}

// The first, successful status call sets the last result to "1,2,3". The refused command sends no
// request, keeps that result and reports only through ErrorInfo.
TEST_F(CommandLanguageTest, UnknownCommandSendsNothingAndKeepsTheLastReply) {
  printer.defaultReply.data = ToBytes("1,2,3");
  ASSERT_TRUE(language.ExecuteCommand("status"));
  EXPECT_FALSE(language.ExecuteCommand("Nonsense 1"));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Непозната команда !"));
  EXPECT_TRUE(errors.Events().empty()) << "an unknown command writes no event";
  EXPECT_EQ(printer.requests.size(), 1u);
  EXPECT_EQ(language.LastResult(), "1,2,3");
}

// 140 bytes of data passes the 133-byte limit, so the refusal happens before any frame is sent.
TEST_F(CommandLanguageTest, TooLongDataIsRefusedWithAClearErrorAndNothingSent) {
  EXPECT_FALSE(language.ExecuteCommand("FiscalText " + std::string(140, 'x')));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Данните на командата са твърде дълги!"));
  EXPECT_TRUE(printer.requests.empty());
}

// The first call shows that status bytes 0x82, 0x80 do not fail a command. Only the second status,
// with 0x20 added to byte 0, fails it. Its two status lines each follow a CRLF, with a final CRLF,
// and a single warning event is written.
TEST_F(CommandLanguageTest, PrinterErrorBitFailsWithTheStatusTextAndAWarning) {
  printer.defaultReply.status = Bytes{0x82, 0x80, 0x80, 0x80, 0x80, 0x80};  // no summary bit
  EXPECT_TRUE(language.ExecuteCommand("status"));
  printer.defaultReply.status = Bytes{0xA2, 0x82, 0x80, 0x80, 0x80, 0x80};
  EXPECT_FALSE(language.ExecuteCommand("\\200"));
  const std::string expected = "\r\n" + Cp(u8"Невалиден код на команда!") + "\r\n" +
                               Cp(u8"Командата не може да се изпълни в текущия фискален режим!") +
                               "\r\n";
  EXPECT_EQ(errors.ErrorInfo(), expected);
  ASSERT_EQ(errors.Events().size(), 1u);
  EXPECT_EQ(errors.Events()[0].type, EventType::kWarning);
}

// A silent printer costs three requests for the one command, so the link tries three times before
// giving up. The failure is an error event rather than a warning, and the last result is cleared.
TEST_F(CommandLanguageTest, NoAnswerFailsWithTheLinkMessageAndAnError) {
  printer.defaultReply.silent = true;
  EXPECT_FALSE(language.ExecuteCommand("status"));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Няма отговор от устройството."));
  ASSERT_EQ(errors.Events().size(), 1u);
  EXPECT_EQ(errors.Events()[0].type, EventType::kError);
  EXPECT_EQ(printer.requests.size(), 3u);
  EXPECT_EQ(language.LastResult(), "") << "a failed transaction leaves no data";
}

// With no port attached, the command fails before any request with the not-initialised message.
TEST_F(CommandLanguageTest, NotConnectedFails) {
  link.SetPort(nullptr);
  EXPECT_FALSE(language.ExecuteCommand("status"));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Серийния интерфейс не инициализиран!"));
}

// The reverse conversion adds 0x40 to 0x80 and 0xBF, giving А and я, and takes 0x40 from 0xD8,
// giving 0x98; the ASCII bytes pass unchanged.
TEST_F(CommandLanguageTest, LastResultConvertsThePrinterLettersBack) {
  printer.defaultReply.data = Bytes{'O', 'K', ' ', 0x80, 0xBF, 0xD8};
  ASSERT_TRUE(language.ExecuteCommand("\\128"));
  EXPECT_EQ(language.LastResult(), Cp(u8"OK Ая") + "\x98");
}

// The reply data is read as a C string, so the 'c' after the zero byte is lost.
TEST_F(CommandLanguageTest, LastResultStopsAtAZeroByte) {
  printer.defaultReply.data = Bytes{'a', 'b', 0, 'c'};
  ASSERT_TRUE(language.ExecuteCommand("status"));
  EXPECT_EQ(language.LastResult(), "ab");
}

// Both members send the status command 0x4A and read its reply: with byte 2 at 0xA8, IsOpen gives
// 3 and ErrorState 0.
TEST_F(CommandLanguageTest, StatusMembers) {
  printer.defaultReply.status = Bytes{0x80, 0x80, 0xA8, 0x80, 0x80, 0x80};
  int32_t value = -1;
  ASSERT_TRUE(language.IsOpen(value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(language.ErrorState(value));
  EXPECT_EQ(value, 0);

  // Now byte 2 is 0x88 and byte 4 has bit 0x20 set, and the two members treat this same status
  // differently.
  printer.defaultReply.status = Bytes{0x80, 0x80, 0x88, 0x80, 0xA0, 0x80};
  ASSERT_TRUE(language.ErrorState(value));
  EXPECT_EQ(value, 1) << "errorstate reads the summary bit without failing";
  EXPECT_FALSE(language.IsOpen(value)) << "isOpen fails on the same bytes";
  EXPECT_EQ(errors.ErrorInfo(), "\r\n" + Cp(u8"Отворен фискален бон.") + "\r\n");
  // Every request of both members was a status request with data X.
  for (const Request& r : printer.requests) {
    EXPECT_EQ(r.cmd, 0x4A);
    EXPECT_EQ(r.data, Bytes{'X'});
  }
}

// ---- CloseAll -------------------------------------------------------------------

struct CloseAllCase {
  const char* name;
  // Only bits 0x08 and 0x20 are used; they decide which replies show a fiscal and a non-fiscal
  // receipt open.
  uint8_t statusByte2;
  std::string receiptInfo;  // data of the 0x4C reply
  std::string voidState;    // data of the 0x67 reply
  // Every command code in the order the fake printer received it.
  std::vector<uint8_t> commands;
  std::vector<std::string> stornoLines;  // UTF-8, before the printer conversion
};
TALLERIN_CASE_PRINTER(CloseAllCase)

class CloseAllSequences : public CommandLanguageTest,
                          public ::testing::WithParamInterface<CloseAllCase> {};

TEST_P(CloseAllSequences, SendsWhatTheOpenReceiptNeeds) {
  const CloseAllCase& c = GetParam();
  // The status given after 0x27 keeps only bit 0x08, so a non-fiscal receipt counts as closed by
  // that command while a fiscal one stays open.
  const uint8_t receiptBits = uint8_t(0x80 | (c.statusByte2 & 0x08));
  const bool nonFiscalOpen = c.statusByte2 & 0x20;
  // The first status shows both bits when a non-fiscal receipt is open, and otherwise bit 0x08
  // alone.
  printer.Answer(0x4A, StatusReply(2, nonFiscalOpen ? uint8_t(0x80 | c.statusByte2) : receiptBits));
  printer.Answer(0x27, StatusReply(2, receiptBits));
  // The receipt-info reply carries the case's text as data and shows byte 2 at 0x88.
  printer.Answer(0x4C, FakeReply{ToBytes(c.receiptInfo), StatusWith(2, 0x88)});
  printer.Answer(0x67, DataReply(c.voidState));

  // On failure the sink's code-page-1251 text is turned back into UTF-8 so the message is readable
  // in the test output.
  ASSERT_TRUE(language.CloseAll()) << Utf8FromCp1251(errors.ErrorInfo());
  EXPECT_EQ(printer.Commands(), c.commands);
  std::vector<std::string> storno;
  // Storno lines are the 0x31 requests. Their printer letters are converted back to code page
  // 1251, then to UTF-8, to match the case.
  for (const Request& r : printer.requests) {
    if (r.cmd != 0x31) continue;
    Bytes data = r.data;
    ConvertDeviceText(data.data(), data.size());
    storno.push_back(Utf8FromCp1251(std::string(data.begin(), data.end())));
  }
  EXPECT_EQ(storno, c.stornoLines);
  // 0x35 carries a single tab, 0x4C the letter T, and 0x38, 0x67 and 0x27 no data.
  for (const Request& r : printer.requests) {
    if (r.cmd == 0x35) {
      EXPECT_EQ(r.data, Bytes{'\t'});
    } else if (r.cmd == 0x4C) {
      EXPECT_EQ(r.data, Bytes{'T'});
    } else if (r.cmd == 0x38 || r.cmd == 0x67 || r.cmd == 0x27) {
      EXPECT_TRUE(r.data.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseAllSequences,
    ::testing::Values(
        CloseAllCase{"nothing_open", 0x00, "", "", {0x4A}, {}},
        CloseAllCase{"paid_not_voidable",
                     0x08,
                     "1,3,12.50,12.50",
                     "0,0,1250,0,0,0,0",
                     {0x4A, 0x4C, 0x67, 0x38},
                     {}},
        CloseAllCase{"unpaid_not_voidable",
                     0x08,
                     "1,3,12.50,5.00",
                     "0,0,1250,0,0,0,0",
                     {0x4A, 0x4C, 0x67, 0x35, 0x38},
                     {}},
        CloseAllCase{"voidable_two_groups",
                     0x08,
                     "1,3,15.50,0",
                     "1,1250,0,300,0,0,0",
                     {0x4A, 0x4C, 0x67, 0x31, 0x31, 0x35, 0x38},
                     {u8"Сторниране категория А\tА-12.50", u8"Сторниране категория В\tВ-3.00"}},
        CloseAllCase{"voidable_all_groups",
                     0x08,
                     "1,4,0.04,0",
                     "1,1,2,3,4,0,0",
                     {0x4A, 0x4C, 0x67, 0x31, 0x31, 0x31, 0x31, 0x35, 0x38},
                     {u8"Сторниране категория А\tА-0.01", u8"Сторниране категория Б\tБ-0.02",
                      u8"Сторниране категория В\tВ-0.03", u8"Сторниране категория Г\tГ-0.04"}},
        CloseAllCase{"voidable_all_zero",
                     0x08,
                     "1,0,0,0",
                     "1,0,0,0,0,0,0",
                     {0x4A, 0x4C, 0x67, 0x35, 0x38},
                     {}},
        CloseAllCase{"void_state_without_data_sums_equal",
                     0x08,
                     "1,3,7.10,7.10",
                     "",
                     {0x4A, 0x4C, 0x67, 0x38},
                     {}},
        CloseAllCase{"void_state_without_data_sums_differ",
                     0x08,
                     "1,3,7.10,2",
                     "",
                     {0x4A, 0x4C, 0x67, 0x35, 0x38},
                     {}},
        CloseAllCase{"receipt_info_unreadable", 0x08, "x", "0", {0x4A, 0x4C, 0x67, 0x38}, {}},
        CloseAllCase{"non_fiscal_open", 0x20, "", "", {0x4A, 0x27}, {}},
        CloseAllCase{"both_open", 0x28, "1,1,1.00,1.00", "0", {0x4A, 0x27, 0x4C, 0x67, 0x38}, {}}),
    [](const auto& info) { return CaseName(info); });

// Every reply, including the one to 0x27, shows bit 0x20, so the non-fiscal receipt stays open.
// CloseAll stops after 0x27 and fails with the retry message, writing no event.
TEST_F(CommandLanguageTest, CloseAllReportsANonFiscalReceiptThatStaysOpen) {
  printer.defaultReply.status = Bytes{0x80, 0x80, 0xA0, 0x80, 0x80, 0x80};
  EXPECT_FALSE(language.CloseAll());
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Неуспeшно затваряне на нефискален бон. Опитайте отново."));
  EXPECT_TRUE(errors.Events().empty());
  EXPECT_EQ(printer.Commands(), (std::vector<uint8_t>{0x4A, 0x27}));
}

// Bit 0x20 of byte 0 fails the status request itself. CloseAll stops after 0x4A although byte 2
// shows a receipt open, and leaves one warning.
TEST_F(CommandLanguageTest, CloseAllFailsOnAStatusErrorBeforeSendingAnythingElse) {
  printer.defaultReply.status = Bytes{0xA0, 0x80, 0x88, 0x80, 0x80, 0x80};
  EXPECT_FALSE(language.CloseAll());
  EXPECT_EQ(printer.Commands(), std::vector<uint8_t>{0x4A});
  ASSERT_EQ(errors.Events().size(), 1u);
  EXPECT_EQ(errors.Events()[0].type, EventType::kWarning);
}

// 0x31 fails by its status and 0x35 gets no answer on three tries, yet CloseAll still sends 0x38,
// succeeds and writes no event: failing closing commands neither stop the sequence nor are
// reported.
TEST_F(CommandLanguageTest, CloseAllIgnoresFailuresOfTheClosingCommands) {
  printer.Answer(0x4A, StatusReply(2, 0x88));
  printer.Answer(0x4C, DataReply("1,1,5,0"));
  printer.Answer(0x67, DataReply("1,500,0,0,0,0,0"));
  printer.Answer(0x31, StatusReply(0, 0xA2));
  printer.Answer(0x35, SilentReply());
  EXPECT_TRUE(language.CloseAll());
  EXPECT_EQ(printer.Commands(),
            (std::vector<uint8_t>{0x4A, 0x4C, 0x67, 0x31, 0x35, 0x35, 0x35, 0x38}));
  EXPECT_TRUE(errors.Events().empty());
}

struct UnwritableVoidCase {
  const char* name;
  std::string voidState;  // data of the 0x67 reply
};
TALLERIN_CASE_PRINTER(UnwritableVoidCase)

class CloseAllUnwritableSums : public CommandLanguageTest,
                               public ::testing::WithParamInterface<UnwritableVoidCase> {};

// Every group's sum is formatted before anything is sent. Even where the first group (500) is
// writable, a later bad one stops CloseAll after 0x67 and leaves the receipt open.
TEST_P(CloseAllUnwritableSums, RefusesWithAClearErrorAndSendsNoStornoTotalOrClose) {
  printer.Answer(0x4A, StatusReply(2, 0x88));
  printer.Answer(0x4C, DataReply("1,2,5,0"));
  printer.Answer(0x67, DataReply(GetParam().voidState));
  EXPECT_FALSE(language.CloseAll());
  EXPECT_EQ(printer.Commands(), (std::vector<uint8_t>{0x4A, 0x4C, 0x67}));
  EXPECT_EQ(
      errors.ErrorInfo(),
      Cp(u8"Сумата от отговора на устройството не може да бъде изписана. Бонът остава отворен."));
}

// Each void state holds a sum FormatAmount refuses: 1e15 hundredths is 1e13, the first value at
// the limit, and infinity and NaN are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseAllUnwritableSums,
    ::testing::Values(UnwritableVoidCase{"huge_first_group", "1,1e62,0,0,0,0,0"},
                      UnwritableVoidCase{"good_group_then_huge", "1,500,0,0,-3e70,0,0"},
                      UnwritableVoidCase{"just_past_the_limit", "1,0,1e15,0,0,0,0"},
                      UnwritableVoidCase{"infinite", "1,0,0,inf,0,0,0"},
                      UnwritableVoidCase{"not_a_number", "1,nan,0,0,0,0,0"}),
    [](const auto& info) { return CaseName(info); });

// 999999999999999 hundredths is 9999999999999.99, the largest amount below 1e13, so it is written
// in full. 0x4C is still sent, answered by the default reply.
TEST_F(CommandLanguageTest, CloseAllVoidsTheLargestWritableSum) {
  printer.Answer(0x4A, StatusReply(2, 0x88));
  printer.Answer(0x67, DataReply("1,999999999999999,0,0,0,0,0"));
  EXPECT_TRUE(language.CloseAll());
  ASSERT_EQ(printer.Commands(), (std::vector<uint8_t>{0x4A, 0x4C, 0x67, 0x31, 0x35, 0x38}));
  Bytes line = printer.requests[3].data;
  ConvertDeviceText(line.data(), line.size());
  EXPECT_EQ(Utf8FromCp1251(std::string(line.begin(), line.end())),
            u8"Сторниране категория А\tА-9999999999999.99");
}

struct AmountCase {
  const char* name;
  double value;
  bool written;
  std::string text;
};
TALLERIN_CASE_PRINTER(AmountCase)

class Amounts : public ::testing::TestWithParam<AmountCase> {};

// The text is set first so the test shows FormatAmount overwrites it, and empties it on refusal.
TEST_P(Amounts, WrittenWithTwoDecimalsOrRefused) {
  const AmountCase& c = GetParam();
  std::string text = "left over";
  EXPECT_EQ(FormatAmount(c.value, text), c.written);
  EXPECT_EQ(text, c.text);
}

// Amounts are rounded to two decimals (2.345678 gives 2.35). A value whose magnitude reaches 1e13
// is refused, as are infinity and NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, Amounts,
    ::testing::Values(AmountCase{"zero", 0.0, true, "0.00"},
                      AmountCase{"rounds_to_hundredths", 2.345678, true, "2.35"},
                      AmountCase{"largest_below_the_limit", -9999999999999.99, true,
                                 "-9999999999999.99"},
                      AmountCase{"limit", 1e13, false, ""},
                      AmountCase{"negative_limit", -1e13, false, ""},
                      AmountCase{"beyond_any_buffer", 1e62, false, ""},
                      AmountCase{"largest_double", 1.7976931348623157e308, false, ""},
                      AmountCase{"infinity", HUGE_VAL, false, ""},
                      AmountCase{"not_a_number", std::nan(""), false, ""}),
    [](const auto& info) { return CaseName(info); });

// ---- Numbers, whatever the locale -------------------------------------------

class UnderBulgarianLocale : public ::testing::Test {
 protected:
  // The test is skipped where this locale is missing. The assertion checks that the locale really
  // uses a comma as decimal point; otherwise the test would prove nothing.
  void SetUp() override {
    if (std::setlocale(LC_ALL, "bg_BG.UTF-8") == nullptr)
      GTEST_SKIP() << "bg_BG.UTF-8 locale missing";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  // Restores the C locale so later tests do not run with the comma decimal point.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// FormatAmount and ScanReplyNumbers both keep '.' under this locale; 1234567.891 also shows that
// no grouping separator is inserted.
TEST_F(UnderBulgarianLocale, AmountsKeepTheDecimalPoint) {
  std::string text;
  EXPECT_TRUE(FormatAmount(-12.5, text));
  EXPECT_EQ(text, "-12.50");
  EXPECT_TRUE(FormatAmount(-0.01, text));
  EXPECT_EQ(text, "-0.01");
  EXPECT_TRUE(FormatAmount(1234567.891, text));
  EXPECT_EQ(text, "1234567.89");
  double values[4];
  EXPECT_EQ(ScanReplyNumbers("1,3,12.50,7.25", "iidd", values, 4), 4u);
  EXPECT_DOUBLE_EQ(values[2], 12.5);
  EXPECT_DOUBLE_EQ(values[3], 7.25);
}

struct ScanCase {
  const char* name;
  const char* text;
  std::size_t read;
  std::vector<double> values;
};
TALLERIN_CASE_PRINTER(ScanCase)

class ReplyNumbers : public ::testing::TestWithParam<ScanCase> {};

// values is left uninitialised, so the expected zeros show that ScanReplyNumbers clears all four
// slots before reading. The format iidd asks for two integers, then two decimals.
TEST_P(ReplyNumbers, ReadLikeTheReplyFormat) {
  const ScanCase& c = GetParam();
  double values[4];
  EXPECT_EQ(ScanReplyNumbers(c.text, "iidd", values, 4), c.read);
  EXPECT_EQ(std::vector<double>(values, values + 4), c.values);
}

// A field that cannot be read whole stops the scan, and the count is the fields read before it. So
// 5.5 in an integer field stops at once, as does a blank before a comma, while leading blanks,
// signs and an exponent (1e2) are read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyNumbers,
    ::testing::Values(ScanCase{"all", "1,2,3.5,4", 4, {1, 2, 3.5, 4}},
                      ScanCase{"signs_and_blanks", " -1,+2, -3.25,1e2", 4, {-1, 2, -3.25, 100}},
                      ScanCase{"missing_fields_stay_zero", "5,6", 2, {5, 6, 0, 0}},
                      ScanCase{"stops_at_unreadable", "5,x,7,8", 1, {5, 0, 0, 0}},
                      ScanCase{"integer_field_with_fraction_stops", "5.5,6,7,8", 1, {5, 0, 0, 0}},
                      ScanCase{"empty", "", 0, {0, 0, 0, 0}},
                      ScanCase{"blank_before_comma_stops", "1 ,2", 1, {1, 0, 0, 0}}),
    [](const auto& info) { return CaseName(info); });

}  // namespace
