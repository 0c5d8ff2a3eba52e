/*
 * Checks that ReceiptSteps turns a parsed order into the printer's command texts, in order, each
 * one readable by tallerin::ParseCommandText. Every row starts from a JSON body read by the same
 * order parsers that production code uses. The expected steps are written in UTF-8 and converted
 * with Cp before comparing. The last test feeds the largest values validation allows, to show the
 * steps still parse.
 */
#include "bridge/http/receipt_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/http/service_limits.h"
#include "tests/bridge/bridge_fakes.h"
#include "server/automation/command_language.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

using kestrell::testing::Cp;

// In OneSaleAllInCash the opening step is "3,0000,7", so with no operator given, 3 and "0000" come
// from here. An order's own operator and password replace them, and the 7 stays.
const OperatorDefaults kDefaults{3, "0000", 7};

struct StepsCase {
  const char* name;
  std::string body;
  std::vector<std::string> steps;  // UTF-8
  bool reversal = false;
};
TALLERIN_CASE_PRINTER(StepsCase)

class ReceiptStepsTest : public ::testing::TestWithParam<StepsCase> {};

TEST_P(ReceiptStepsTest, GivesTheCommandTextsInOrder) {
  const StepsCase& c = GetParam();
  const OrderOutcome outcome = c.reversal ? ParseReversalOrder(c.body) : ParseReceiptOrder(c.body);
  ASSERT_TRUE(outcome.order) << outcome.errors[0].field << ": " << outcome.errors[0].reason;
  std::vector<std::string> expected;
  for (const std::string& step : c.steps) expected.push_back(Cp(step));
  // The expected texts are converted with Cp before this comparison, so steps and expected texts
  // are compared in the same encoding.
  const std::vector<std::string> steps = ReceiptSteps(*outcome.order, kDefaults);
  EXPECT_EQ(steps, expected);
  // Each step must also be readable by the command language, not just equal to the expected text.
  for (const std::string& step : steps) {
    EXPECT_EQ(tallerin::ParseCommandText(step).outcome, tallerin::ParsedCommand::Outcome::kOk)
        << step;
  }
}

// Tax groups 1, 2, 5 and 8 print as the letters А, Б, Д and З, with the price at two decimals and
// the quantity at three. Percent modifiers follow a comma and amount modifiers follow "$".
// Comments stay in place, while footer comments move after the payments. Payments with amounts
// print their letter and amount, and the remaining cash prints as a bare "P". A reversal's time is
// written 15-05-24 12:00:00, day first with a two-digit year.
INSTANTIATE_TEST_SUITE_P(
    Orders, ReceiptStepsTest,
    ::testing::Values(
        StepsCase{"OneSaleAllInCash",
                  R"({"items": [{"text": "Хляб", "unitPrice": 1.2, "taxGroup": 2}]})",
                  {"OpenFiscalReceipt 3,0000,7", "RegisterItem Хляб\tБ1.20*1.000", "Total \tP",
                   "CloseFiscalReceipt"}},
        StepsCase{"OperatorUnpAndEveryTaxLetter",
                  R"({"uniqueSaleNumber": "SM000001-0001-0000001", "operator": 2,
                      "operatorPassword": "40729", "items": [
                      {"text": "a", "unitPrice": 1, "taxGroup": 1},
                      {"text": "e", "unitPrice": 1, "taxGroup": 5},
                      {"text": "h", "unitPrice": 1, "quantity": 0.125, "taxGroup": 8}]})",
                  {"OpenFiscalReceipt 2,40729,7,SM000001-0001-0000001",
                   "RegisterItem a\tА1.00*1.000", "RegisterItem e\tД1.00*1.000",
                   "RegisterItem h\tЗ1.00*0.125", "Total \tP", "CloseFiscalReceipt"}},
        StepsCase{"PriceModifiers",
                  R"({"items": [
                      {"text": "a", "unitPrice": 10, "taxGroup": 2,
                       "priceModifierType": "discount-percent", "priceModifierValue": 5},
                      {"text": "b", "unitPrice": 10, "taxGroup": 2,
                       "priceModifierType": "surcharge-percent", "priceModifierValue": 2.5},
                      {"text": "c", "unitPrice": 10, "taxGroup": 2,
                       "priceModifierType": "discount-amount", "priceModifierValue": 0.5},
                      {"text": "d", "unitPrice": 10, "taxGroup": 2,
                       "priceModifierType": "surcharge-amount", "priceModifierValue": 1}]})",
                  {"OpenFiscalReceipt 3,0000,7", "RegisterItem a\tБ10.00*1.000,-5.00",
                   "RegisterItem b\tБ10.00*1.000,+2.50", "RegisterItem c\tБ10.00*1.000$-0.50",
                   "RegisterItem d\tБ10.00*1.000$+1.00", "Total \tP", "CloseFiscalReceipt"}},
        StepsCase{"CommentsInPlaceFootersAfterThePayments",
                  R"({"items": [
                      {"type": "footer-comment", "text": "Довиждане"},
                      {"type": "comment", "text": "Отстъпка"},
                      {"text": "a", "unitPrice": 3, "taxGroup": 2},
                      {"type": "discount-amount", "amount": 0.5},
                      {"type": "surcharge-amount", "amount": 0.25}]})",
                  {"OpenFiscalReceipt 3,0000,7", "FiscalText Отстъпка",
                   "RegisterItem a\tБ3.00*1.000", "Subtotal $-0.50", "Subtotal $+0.25", "Total \tP",
                   "FiscalText Довиждане", "CloseFiscalReceipt"}},
        StepsCase{"PaymentsWithTheRestLast",
                  R"({"items": [{"text": "a", "unitPrice": 30, "taxGroup": 2}],
                      "payments": [{"paymentType": "card", "amount": 10},
                                   {"paymentType": "check", "amount": 5},
                                   {"paymentType": "coupons", "amount": 5},
                                   {"paymentType": "cash"}]})",
                  {"OpenFiscalReceipt 3,0000,7", "RegisterItem a\tБ30.00*1.000", "Total \tN10.00",
                   "Total \tC5.00", "Total \tD5.00", "Total \tP", "CloseFiscalReceipt"}},
        StepsCase{"Reversal",
                  R"({"uniqueSaleNumber": "SM000001-0002-0000001", "reason": "operator-error",
                      "receiptNumber": "000001", "receiptDateTime": "2024-05-15T12:00:00",
                      "fiscalMemorySerialNumber": "55000001",
                      "items": [{"text": "Мляко", "unitPrice": 1.2, "taxGroup": 2}],
                      "payments": [{"amount": 1.2}]})",
                  {"OpenFiscalReceipt 3,0000,7,SM000001-0002-0000001,S,0,000001,15-05-24 "
                   "12:00:00,55000001",
                   "RegisterItem Мляко\tБ1.20*1.000", "Total \tP1.20", "CloseFiscalReceipt"},
                  true}),
    [](const auto& info) { return CaseName(info); });

TEST(PaymentModeLetter, GivesEveryPaymentTypeItsOwnLetter) {
  std::string letters;
  // Casts each index below kPaymentTypeCount, so the enum's values must run from 0 without gaps.
  for (int type = 0; type < kPaymentTypeCount; ++type)
    letters += PaymentModeLetter(static_cast<PaymentType>(type));
  EXPECT_EQ(letters, "PNCDIJKLMQU");  // the printer's modes, in the order of the types
  for (char letter : letters) EXPECT_EQ(std::count(letters.begin(), letters.end(), letter), 1);
}

// The longest texts and numbers the validation lets through still fit the
// printer's command data.
TEST(ReceiptSteps, TheLongestLinesFitTheCommandData) {
  // The price 9999999.99 times the quantity 0.001 is 9999.99999, which rounds to 10000.00. The
  // surcharge 9989999.99 then brings the line to 9999999.99, the highest amount the AtTheLimit
  // case accepts.
  const std::string longest = std::string(kItemTextMaxLength, 'x');
  const std::string comment = std::string(kCommentTextMaxLength, 'y');
  const std::string body =
      R"({"operator": 16, "operatorPassword": "12345678",
          "uniqueSaleNumber": "SM000001-0001-0000001", "reason": "refund",
          "receiptNumber": "999999999", "receiptDateTime": "2026-12-13T10:15:00",
          "fiscalMemorySerialNumber": "55000001", "items": [
          {"text": ")" +
      longest + R"(", "unitPrice": 9999999.99, "quantity": 0.001,
           "taxGroup": 8, "priceModifierType": "surcharge-amount",
           "priceModifierValue": 9989999.99},
          {"type": "comment", "text": ")" +
      comment + R"("}]})";
  // Read as a reversal, so the opening step also carries the UNP, reason, nine-digit receipt
  // number, date and serial number.
  const OrderOutcome outcome = ParseReversalOrder(body);
  ASSERT_TRUE(outcome.order) << outcome.errors[0].field << ": " << outcome.errors[0].reason;
  for (const std::string& step : ReceiptSteps(*outcome.order, kDefaults)) {
    EXPECT_EQ(tallerin::ParseCommandText(step).outcome, tallerin::ParsedCommand::Outcome::kOk)
        << step;
  }
}

}  // namespace
}  // namespace kestrell::http
