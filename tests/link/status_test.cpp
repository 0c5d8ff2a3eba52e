/*
 * Checks how six status bytes turn into error text, and how a link result and a status are
 * reported to an error sink. In the cases here, StatusText puts a separator first and then adds
 * each set bit's text followed by another separator, in the order of kAllTexts. Bits without text
 * add nothing to that text. ReportLinkError and ReportStatusError are joined with ||, so the
 * status is only looked at once the link result has passed. The parameterised cases then check the
 * returned failure flag, the sink's ErrorInfo text, and the one event with its type.
 */
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "server/link/collecting_error_sink.h"
#include "server/link/status.h"
#include "common/text_codec.h"

using namespace tallerin;

namespace {

// The expected strings are built through Cp1251FromUtf8, because StatusText and the sink are
// compared against text in that encoding.
std::string Cp(const char* utf8) { return Cp1251FromUtf8(utf8); }

const char* const kAllTexts[] = {
    u8"Неизправност в печатащото устройство!",
    u8"Часовникът не е установен",
    u8"Невалиден код на команда!",
    u8"В данните има синтактична грешка!",
    u8"Капака на принтера е отворен",
    u8"Разрушено съдържание на оперативната памет!",
    u8"Оперативната памет е занулена!",
    u8"Командата не може да се изпълни в текущия фискален режим!",
    u8"Отворен нефискален бон.",
    u8"Има малко хартия в контролната лента",
    u8"Отворен фискален бон.",
    u8"Нямa хартия в контролната лента.",
    u8"Останала е малко хартия",
    u8"Хартията свърши.",
    u8"Фискалната памет е пълна",
    u8"Има място за по-малко от 50 записа във фискалната памет",
    u8"Липсва модул фискална памет.",
    u8"Има грешка при запис във фискалната памет",
    u8"",
};

TEST(StatusText, AllNineteenEntriesInTableOrder) {
  // With every bit set, every entry appears once: "|" first, then each text followed by "|".
  const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::string expected = "|";
  for (const char* t : kAllTexts) expected += Cp(t) + "|";
  EXPECT_EQ(StatusText(all, "|"), expected);
  // The fourth letter of "Нямa" is the Latin a.
  EXPECT_NE(expected.find(std::string("\xCD\xFF\xEC") + "a"), std::string::npos);
}

// Each row sets exactly one bit, given as a byte index and a mask, and expects the text at the
// given index in kAllTexts, placed between two separators.
TEST(StatusText, EachBitAloneGivesItsOwnText) {
  const struct {
    int byte;
    uint8_t mask;
    int text;
  } bits[] = {{0, 0x10, 0},  {0, 0x04, 1},  {0, 0x02, 2},  {0, 0x01, 3},  {1, 0x20, 4},
              {1, 0x10, 5},  {1, 0x04, 6},  {1, 0x02, 7},  {2, 0x20, 8},  {2, 0x10, 9},
              {2, 0x08, 10}, {2, 0x04, 11}, {2, 0x02, 12}, {2, 0x01, 13}, {4, 0x10, 14},
              {4, 0x08, 15}, {4, 0x04, 16}, {4, 0x01, 17}, {5, 0x01, 18}};
  for (const auto& b : bits) {
    uint8_t status[6] = {};
    status[b.byte] = b.mask;
    EXPECT_EQ(StatusText(status, "\r\n"), "\r\n" + Cp(kAllTexts[b.text]) + "\r\n")
        << "byte " << b.byte << " mask " << int(b.mask);
  }
}

TEST(StatusText, BitsWithoutTextAndSummaryBitsAddNothing) {
  // These bytes set every bit that has no text. For byte 0, 0xE8 together with that byte's text
  // masks 0x10|0x04|0x02|0x01 = 0x17 makes 0xFF, and the same holds for bytes 1, 2, 4 and 5; byte
  // 3 has no text bits at all. So only the leading separator comes out.
  const uint8_t quiet[6] = {0xE8, 0xC9, 0xC0, 0xFF, 0xE2, 0xFE};
  EXPECT_EQ(StatusText(quiet, "\r\n"), "\r\n");
}

// This holds one reporting case: the link result, the six status bytes, whether the pair counts as
// a failure, the text expected in ErrorInfo, and the event type that is checked only on failure.
struct ReportCase {
  const char* name;
  int32_t result;
  uint8_t status[6];
  bool fails;
  std::string text;
  EventType event;
};
TALLERIN_CASE_PRINTER(ReportCase)

class Reporting : public ::testing::TestWithParam<ReportCase> {};

// The way every member checks a transaction: link result first, status only after success.
TEST_P(Reporting, LinkFirstThenStatus) {
  const ReportCase& c = GetParam();
  CollectingErrorSink sink;
  DeviceReply reply;
  reply.result = c.result;
  std::copy(c.status, c.status + 6, reply.status);
  // Because of the short circuit, a link error stops ReportStatusError from running, so not_open
  // and no_reply add one event even when their status bytes are set.
  const bool failed = ReportLinkError(sink, c.result) || ReportStatusError(sink, reply);
  EXPECT_EQ(failed, c.fails);
  EXPECT_EQ(sink.ErrorInfo(), c.text);
  // A failure, whether from the link or from the status, always leaves exactly one event, and its
  // text equals ErrorInfo.
  if (c.fails) {
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events()[0].type, c.event);
    EXPECT_EQ(sink.Events()[0].text, c.text);
  } else {
    EXPECT_TRUE(sink.Events().empty());
  }
}

const std::string kSep = "\r\n";

// A bit with text does not by itself make a failure. little_paper_only sets byte 2 mask 0x02 (text
// 12) and passes with empty text, yet syntax_and_fiscal_open reports text 10 beside text 3 once
// 0x01 in byte 0 fails. summary_bit_alone fails as a warning with only a separator. A nonzero link
// result reports its own text as an error, whatever the status bytes hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reporting,
    ::testing::Values(
        ReportCase{"all_clear", 0, {0, 0, 0, 0, 0, 0}, false, "", EventType::kError},
        ReportCase{"little_paper_only",
                   0,
                   {0x80, 0x80, 0x82, 0x80, 0x80, 0x80},
                   false,
                   "",
                   EventType::kError},
        ReportCase{"open_receipt_only",
                   0,
                   {0x80, 0x80, 0x88, 0x80, 0x80, 0x80},
                   false,
                   "",
                   EventType::kError},
        ReportCase{"fiscal_memory_full",
                   0,
                   {0, 0, 0, 0, 0x30, 0},
                   true,
                   kSep + Cp(u8"Фискалната памет е пълна") + kSep,
                   EventType::kWarning},
        ReportCase{"summary_bit_alone", 0, {0x20, 0, 0, 0, 0, 0}, true, kSep, EventType::kWarning},
        ReportCase{"byte5_bit0_gives_two_separators",
                   0,
                   {0x20, 0, 0, 0, 0, 0x01},
                   true,
                   kSep + kSep,
                   EventType::kWarning},
        ReportCase{"syntax_and_fiscal_open",
                   0,
                   {0x21, 0, 0x08, 0, 0, 0},
                   true,
                   kSep + Cp(u8"В данните има синтактична грешка!") + kSep +
                       Cp(u8"Отворен фискален бон.") + kSep,
                   EventType::kWarning},
        ReportCase{"no_reply",
                   int32_t(0xE8000003u),
                   {0x20, 0, 0, 0, 0, 0},
                   true,
                   Cp(u8"Няма отговор от устройството."),
                   EventType::kError},
        ReportCase{"bad_reply",
                   int32_t(0xE8000004u),
                   {},
                   true,
                   Cp(u8"Невалиден отговор от устройството."),
                   EventType::kError},
        ReportCase{"read_error",
                   int32_t(0xE8000006u),
                   {},
                   true,
                   Cp(u8"Входно/изходна грешка при четене."),
                   EventType::kError},
        ReportCase{"write_error",
                   int32_t(0xE8000007u),
                   {},
                   true,
                   Cp(u8"Входно/изходна грешка при запис."),
                   EventType::kError},
        ReportCase{"not_open",
                   -1,
                   {},
                   true,
                   Cp(u8"Серийния интерфейс не инициализиран!"),
                   EventType::kError},
        ReportCase{"unknown_code", 1, {}, true, Cp(u8"Непозната грешка!"), EventType::kError}),
    [](const auto& info) { return CaseName(info); });

}  // namespace
