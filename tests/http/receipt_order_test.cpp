/*
 * Tests how order bodies become checked values. Numbers are read from their JSON text into
 * integers scaled by 10 to the number of decimals, never through doubles. Good sale and reversal
 * bodies are read into ReceiptOrder fields, and their line and order totals are computed with the
 * printer's rounding. Bad bodies are refused with one FieldError per fault, naming the JSON path
 * and the reason. Parameterized suites keep one row per case; small string builders compose the
 * bodies from a valid bread line.
 */
#include "bridge/http/receipt_order.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/http/service_limits.h"
#include "tests/bridge/bridge_fakes.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

using kestrell::testing::Cp;

// ---- numbers kept as their text ---------------------------------------------

struct DecimalCase {
  // Used as the test's name through CaseName.
  const char* name;
  const char* text;
  // How many digits after the point the value is scaled by: 2 for amounts, 3 for quantities.
  int decimals;
  // The text's value times 10^decimals. It is only checked when problem is None.
  std::int64_t scaled;
  DecimalProblem problem;
};
TALLERIN_CASE_PRINTER(DecimalCase)

class ReadDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimalTest, ReadsTheWrittenDigitsExactly) {
  const DecimalCase& c = GetParam();
  // Every case uses the amount limit kMaxAmountHundredths, including the three-decimal quantity
  // case.
  const Decimal decimal = ReadDecimal(c.text, c.decimals, kMaxAmountHundredths);
  EXPECT_EQ(decimal.problem, c.problem);
  if (c.problem == DecimalProblem::None) {
    EXPECT_EQ(decimal.scaled, c.scaled);
  }
}

// "0.3" gives exactly 30 because the digits are read and not a double. Trailing zeros count as no
// decimals. "1.25e2" is 125, scaled to 12500. Zero with any exponent is still zero. An 18th-place
// digit that a double would lose is still seen and refused. "9999999.99" is exactly the limit, and
// "10000000" is one hundredth past it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadDecimalTest,
    ::testing::Values(
        DecimalCase{"Whole", "12", 2, 1200, DecimalProblem::None},
        DecimalCase{"TwoDecimals", "0.30", 2, 30, DecimalProblem::None},
        DecimalCase{"NotPointOneAndPointTwo", "0.3", 2, 30, DecimalProblem::None},
        DecimalCase{"TrailingZerosAreNoDecimals", "1.2000000", 2, 120, DecimalProblem::None},
        DecimalCase{"Exponent", "1.25e2", 2, 12500, DecimalProblem::None},
        DecimalCase{"NegativeExponent", "125E-2", 2, 125, DecimalProblem::None},
        DecimalCase{"Negative", "-0.05", 2, -5, DecimalProblem::None},
        DecimalCase{"ZeroWithHugeExponent", "0e999999999", 2, 0, DecimalProblem::None},
        DecimalCase{"ThirdDecimal", "1.005", 2, 0, DecimalProblem::TooManyDecimals},
        DecimalCase{"DigitBeyondADoublesReach", "1.000000000000000001", 2, 0,
                    DecimalProblem::TooManyDecimals},
        DecimalCase{"ThreeForQuantities", "2.125", 3, 2125, DecimalProblem::None},
        DecimalCase{"TinyExponent", "1e-999999999", 2, 0, DecimalProblem::TooManyDecimals},
        DecimalCase{"HugeExponent", "1e999999999", 2, 0, DecimalProblem::OutOfRange},
        DecimalCase{"AtTheLimit", "9999999.99", 2, kMaxAmountHundredths, DecimalProblem::None},
        DecimalCase{"OverTheLimit", "10000000", 2, 0, DecimalProblem::OutOfRange},
        DecimalCase{"BeyondInt64", "123456789012345678901234", 2, 0, DecimalProblem::OutOfRange}),
    [](const auto& info) { return CaseName(info); });

TEST(ParseJsonBody, KeepsNumbersAsTheirTextAndRefusesWhatIsNoJson) {
  // The number texts come back exactly as written, so "-3.50e1" keeps its trailing zero and
  // exponent.
  const JsonBody body = ParseJsonBody(R"({"a": 0.1, "b": [7, -3.50e1], "c": "0.1"})");
  ASSERT_TRUE(body.value) << body.error;
  EXPECT_EQ(JsonNumberText((*body.value)["a"]), "0.1");
  EXPECT_EQ(JsonNumberText((*body.value)["b"][0]), "7");
  EXPECT_EQ(JsonNumberText((*body.value)["b"][1]), "-3.50e1");
  EXPECT_FALSE(IsJsonNumber((*body.value)["c"]));  // a string is no number
  // A trailing comma is refused, because the parser takes strict JSON only.
  EXPECT_FALSE(ParseJsonBody(R"({"a": 1,})").value);
  EXPECT_FALSE(ParseJsonBody("\"\xC0\x80\"").value);  // no UTF-8
  // kMaxJsonDepth + 1 nested arrays are one level too deep and are refused with an error that
  // mentions nesting.
  const std::string deep(kMaxJsonDepth + 1, '[');
  const JsonBody tooDeep = ParseJsonBody(deep + std::string(kMaxJsonDepth + 1, ']'));
  EXPECT_FALSE(tooDeep.value);
  EXPECT_NE(tooDeep.error.find("nested"), std::string::npos);
}

TEST(DecimalText, WritesAPointAndTheDecimalsAlways) {
  // DecimalText pads to the asked decimals: 5 at 2 decimals gives "0.05", with the sign kept
  // before the zero.
  EXPECT_EQ(DecimalText(1250, 2), "12.50");
  EXPECT_EQ(DecimalText(5, 2), "0.05");
  EXPECT_EQ(DecimalText(-5, 2), "-0.05");
  EXPECT_EQ(DecimalText(2000, 3), "2.000");
  // DecimalJson writes hundredths as the shortest JSON number, so 1250 gives 12.5. Even the limit
  // 999999999 comes out as exactly 9999999.99.
  EXPECT_EQ(DecimalJson(1250).dump(), "12.5");
  EXPECT_EQ(DecimalJson(30).dump(), "0.3");
  EXPECT_EQ(DecimalJson(999999999).dump(), "9999999.99");
}

// ---- orders that are good ---------------------------------------------------

TEST(ReceiptOrder, ReadsEveryFieldOfASale) {
  // The operator is given as the string "2" and is still read as 2. The second payment {} has
  // neither type nor amount.
  const OrderOutcome outcome = ParseReceiptOrder(R"({
    "uniqueSaleNumber": "SM000001-0001-0000001", "operator": "2", "operatorPassword": "40729",
    "items": [
      {"text": "Хляб", "quantity": 2, "unitPrice": 1.2, "taxGroup": 2},
      {"type": "sale", "text": "Мляко", "quantity": 0.5, "unitPrice": 2.35, "taxGroup": 8,
       "department": 5, "priceModifierType": "discount-percent", "priceModifierValue": 10},
      {"type": "comment", "text": "Благодарим!"},
      {"type": "discount-amount", "amount": 0.40},
      {"type": "footer-comment", "text": "Заповядайте пак"}],
    "payments": [{"paymentType": "card", "amount": 1}, {}]})");
  ASSERT_TRUE(outcome.order) << outcome.errors[0].field << ": " << outcome.errors[0].reason;
  const ReceiptOrder& order = *outcome.order;
  EXPECT_EQ(order.uniqueSaleNumber, "SM000001-0001-0000001");
  EXPECT_EQ(order.operatorNumber, 2);
  EXPECT_EQ(order.operatorPassword, "40729");
  ASSERT_EQ(order.items.size(), 5u);
  EXPECT_EQ(order.items[0].text, Cp("Хляб"));
  // Quantities are kept in thousandths, so 2 becomes 2000 and 0.5 becomes 500.
  EXPECT_EQ(order.items[0].quantityThousandths, 2000);
  EXPECT_EQ(order.items[0].unitPriceHundredths, 120);
  EXPECT_EQ(order.items[1].taxGroup, 8);
  EXPECT_EQ(order.items[1].department, 5);
  EXPECT_EQ(order.items[1].modifier, PriceModifier::DiscountPercent);
  // A percent value is kept in hundredths of a percent, so 10 % becomes 1000.
  EXPECT_EQ(order.items[1].modifierValue, 1000);
  EXPECT_EQ(order.items[2].type, ItemType::Comment);
  // A "discount-amount" item becomes a subtotal discount on the sum before it.
  EXPECT_EQ(order.items[3].type, ItemType::SubtotalDiscount);
  EXPECT_EQ(order.items[3].amountHundredths, 40);
  EXPECT_EQ(order.items[4].type, ItemType::FooterComment);
  ASSERT_EQ(order.payments.size(), 2u);
  EXPECT_EQ(order.payments[0].type, PaymentType::Card);
  EXPECT_EQ(order.payments[0].amountHundredths, 100);
  // The empty payment defaults to cash, and having no amount it stands for the rest of the sum.
  EXPECT_EQ(order.payments[1].type, PaymentType::Cash);
  EXPECT_FALSE(order.payments[1].amountHundredths);
  EXPECT_FALSE(order.reversal);
  // 2.40 + (1.18 less 10 %: 1.06) - 0.40
  EXPECT_EQ(OrderTotalHundredths(order), 306);
}

TEST(ReceiptOrder, ReadsTheReferencesOfAReversal) {
  // The receipt number is kept as text, so its leading zeros survive. With no payments given, a
  // reversal holds none.
  const OrderOutcome outcome = ParseReversalOrder(R"({
    "uniqueSaleNumber": "SM000001-0001-0000001", "reason": "taxbase-reduction",
    "receiptNumber": "000123", "receiptDateTime": "2026-12-13T10:15:00",
    "fiscalMemorySerialNumber": "55000001",
    "items": [{"text": "Milk", "unitPrice": 1.20, "taxGroup": 2}]})");
  ASSERT_TRUE(outcome.order) << outcome.errors[0].field << ": " << outcome.errors[0].reason;
  ASSERT_TRUE(outcome.order->reversal);
  const ReversalReference& reference = *outcome.order->reversal;
  EXPECT_EQ(reference.reason, ReversalReason::TaxBaseReduction);
  EXPECT_EQ(reference.receiptNumber, "000123");
  EXPECT_EQ(IsoDateTime(reference.receiptDateTime), "2026-12-13T10:15:00");
  EXPECT_EQ(reference.fiscalMemorySerialNumber, "55000001");
  EXPECT_TRUE(outcome.order->payments.empty());
}

// The line amount item should come to, in hundredths.
struct AmountCase {
  const char* name;
  const char* item;
  std::int64_t amount;
};
TALLERIN_CASE_PRINTER(AmountCase)

class SaleAmountTest : public ::testing::TestWithParam<AmountCase> {};

// Builds a one-item body around the row's item and checks that line's amount.
TEST_P(SaleAmountTest, RoundsAsThePrinterDoes) {
  const OrderOutcome outcome =
      ParseReceiptOrder(std::string(R"({"items": [)") + GetParam().item + "]}");
  ASSERT_TRUE(outcome.order) << outcome.errors[0].field << ": " << outcome.errors[0].reason;
  EXPECT_EQ(SaleAmountHundredths(outcome.order->items[0]), GetParam().amount);
}

// 0.01 × 0.5 = 0.005 rounds up to 1, while 0.01 × 0.499 = 0.00499 rounds down to 0. 10 plus 2.5 %
// is 10.25, so 1025. A discount of 6 on 3 × 2 leaves 0, because a discount equal to the line is
// allowed. A surcharge amount on a zero price gives the surcharge alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, SaleAmountTest,
    ::testing::Values(
        AmountCase{"QuantityOne", R"({"text": "a", "unitPrice": 0.1, "taxGroup": 1})", 10},
        AmountCase{"HalfACentUp",
                   R"({"text": "a", "unitPrice": 0.01, "quantity": 0.5, "taxGroup": 1})", 1},
        AmountCase{"LessThanHalfDown",
                   R"({"text": "a", "unitPrice": 0.01, "quantity": 0.499, "taxGroup": 1})", 0},
        AmountCase{"SurchargePercent",
                   R"({"text": "a", "unitPrice": 10, "taxGroup": 1,
                       "priceModifierType": "surcharge-percent", "priceModifierValue": 2.5})",
                   1025},
        AmountCase{"DiscountAmount",
                   R"({"text": "a", "unitPrice": 3, "quantity": 2, "taxGroup": 1,
                       "priceModifierType": "discount-amount", "priceModifierValue": 6})",
                   0},
        AmountCase{"SurchargeAmount",
                   R"({"text": "a", "unitPrice": 0, "taxGroup": 1,
                       "priceModifierType": "surcharge-amount", "priceModifierValue": 0.3})",
                   30}),
    [](const auto& info) { return CaseName(info); });

// ---- orders that are refused ------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string body;
  const char* field;
  // Matched as a substring of the reason, so reason texts may grow around it.
  const char* reason;  // a part of it
  // Chooses ParseReversalOrder instead of ParseReceiptOrder.
  bool reversal = false;
};
TALLERIN_CASE_PRINTER(RefusalCase)

class RefusedOrderTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedOrderTest, NamesTheFieldAndTheReason) {
  const RefusalCase& c = GetParam();
  const OrderOutcome outcome = c.reversal ? ParseReversalOrder(c.body) : ParseReceiptOrder(c.body);
  EXPECT_FALSE(outcome.order);
  std::string all;
  for (const FieldError& error : outcome.errors) all += error.field + ": " + error.reason + "; ";
  // Every body must hold exactly one fault. On failure the message lists every error found.
  ASSERT_EQ(outcome.errors.size(), 1u) << all;
  EXPECT_EQ(outcome.errors[0].field, c.field);
  EXPECT_NE(outcome.errors[0].reason.find(c.reason), std::string::npos) << outcome.errors[0].reason;
}

// A valid line of 1.20, so payment and subtotal cases have a known sum to check against.
const std::string kBread = R"({"text": "Bread", "unitPrice": 1.20, "taxGroup": 2})";

std::string Items(const std::string& items) { return R"({"items": [)" + items + "]}"; }
// fields follows a comma inside the bread line, so it must not be empty.
std::string Sale(const std::string& fields) {
  return Items(R"({"text": "Bread", "unitPrice": 1.20, "taxGroup": 2, )" + fields + "}");
}
std::string Paid(const std::string& payments) {
  return R"({"items": [)" + kBread + R"(], "payments": [)" + payments + "]}";
}
// fields is put before "items" with a comma, so it must not be empty either.
std::string Head(const std::string& fields) {
  return "{" + fields + R"(, "items": [)" + kBread + "]}";
}
const std::string kReference =
    R"("uniqueSaleNumber": "SM000001-0001-0000001", "reason": "refund", "receiptNumber": "1",
       "receiptDateTime": "2026-12-13T10:15:00", "fiscalMemorySerialNumber": "55000001")";
// Replaces the first occurrence of replaced in the valid reference fields. replaced must occur, or
// find returns npos and std::string::replace throws std::out_of_range. Removing the UNP also
// removes its trailing comma so the JSON stays valid.
std::string Reversal(const std::string& replaced, const std::string& by) {
  std::string reference = kReference;
  reference.replace(reference.find(replaced), replaced.size(), by);
  return Head(reference);
}

// PaymentsShort pays 1.00 + 0.19 = 1.19 of 1.20. A payment with no amount pays the rest, so it is
// refused once earlier ones cover the sum. Cash of 50 may exceed what is due as change, but any
// payment after it is refused. A discount of 1.21 is above the 1.20 line. ReversalPaysOutMore
// gives its receipt number as a JSON number and its time with an offset; both are accepted, so the
// payment is its only fault.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedOrderTest,
    ::testing::Values(
        RefusalCase{"NoJson", "{\"items\": [", "body", "not valid JSON"},
        RefusalCase{"NoObject", "[]", "body", "must be an object"},
        RefusalCase{"NoItems", "{}", "items", "is required"},
        RefusalCase{"EmptyItems", Items(""), "items", "at least one item"},
        RefusalCase{"ItemsNoArray", R"({"items": {}})", "items", "must be an array"},
        RefusalCase{"OnlyComments", Items(R"({"type": "comment", "text": "x"})"), "items",
                    "at least one sale"},
        RefusalCase{"ItemNoObject", Items(kBread + ", 3"), "items[1]", "must be an object"},
        RefusalCase{"UnknownType", Items(R"({"type": "gift"})"), "items[0].type", "one of sale"},
        RefusalCase{"NoText", Items(R"({"unitPrice": 1, "taxGroup": 1})"), "items[0].text",
                    "is required"},
        RefusalCase{"TextNoString", Items(R"({"text": 5, "unitPrice": 1, "taxGroup": 1})"),
                    "items[0].text", "must be a string"},
        RefusalCase{"PriceAsString", Items(R"({"text": "a", "unitPrice": "1.20", "taxGroup": 1})"),
                    "items[0].unitPrice", "must be a number"},
        RefusalCase{"ThreeDecimalPrice",
                    Items(kBread + R"(, {"text": "a", "unitPrice": 1.205, "taxGroup": 1})"),
                    "items[1].unitPrice", "at most 2 decimals"},
        RefusalCase{"NegativePrice", Items(R"({"text": "a", "unitPrice": -1, "taxGroup": 1})"),
                    "items[0].unitPrice", "from 0.00 to 9999999.99"},
        RefusalCase{"FourDecimalQuantity", Sale(R"("quantity": 1.0005)"), "items[0].quantity",
                    "at most 3 decimals"},
        RefusalCase{"ZeroQuantity", Sale(R"("quantity": 0)"), "items[0].quantity", "from 0.001"},
        RefusalCase{"TaxGroupNine", Items(R"({"text": "a", "unitPrice": 1, "taxGroup": 9})"),
                    "items[0].taxGroup", "from 1 to 8"},
        RefusalCase{"TaxGroupFraction", Items(R"({"text": "a", "unitPrice": 1, "taxGroup": 1.5})"),
                    "items[0].taxGroup", "whole number"},
        RefusalCase{"Department100", Sale(R"("department": 100)"), "items[0].department",
                    "from 1 to 99"},
        RefusalCase{"UnknownModifier", Sale(R"("priceModifierType": "gift")"),
                    "items[0].priceModifierType", "one of none"},
        RefusalCase{"ModifierWithoutValue", Sale(R"("priceModifierType": "discount-percent")"),
                    "items[0].priceModifierValue", "is required"},
        RefusalCase{"PercentOf100",
                    Sale(R"("priceModifierType": "surcharge-percent", "priceModifierValue": 100)"),
                    "items[0].priceModifierValue", "to 99.99"},
        RefusalCase{"DiscountAboveTheLine",
                    Sale(R"("priceModifierType": "discount-amount", "priceModifierValue": 1.21)"),
                    "items[0].priceModifierValue", "the line's amount"},
        RefusalCase{"TextNotInCodePage", Items(R"({"text": "€ ✓", "unitPrice": 1, "taxGroup": 1})"),
                    "items[0].text", "code page 1251"},
        RefusalCase{"TextWithTab", Items(R"({"text": "a\tb", "unitPrice": 1, "taxGroup": 1})"),
                    "items[0].text", "control character"},
        RefusalCase{"ItemTextTooLong",
                    Items(R"({"text": ")" + std::string(kItemTextMaxLength + 1, 'x') +
                          R"(", "unitPrice": 1, "taxGroup": 1})"),
                    "items[0].text", "longer than the printer's 72"},
        RefusalCase{"CommentTooLong",
                    Items(kBread + R"(, {"type": "comment", "text": ")" +
                          std::string(kCommentTextMaxLength + 1, 'x') + R"("})"),
                    "items[1].text", "longer than the printer's 42"},
        RefusalCase{"SubtotalDiscountAboveTheSum",
                    Items(kBread + R"(, {"type": "discount-amount", "amount": 1.21})"),
                    "items[1].amount", "the sum of the items before it"},
        RefusalCase{"SubtotalWithoutAmount", Items(kBread + R"(, {"type": "surcharge-amount"})"),
                    "items[1].amount", "is required"},
        RefusalCase{"PaymentsShort", Paid(R"({"amount": 1.00}, {"amount": 0.19})"), "payments",
                    "pay 1.19 of the sum 1.20"},
        RefusalCase{"AmountMissingBeforeTheLast", Paid(R"({"paymentType": "card"}, {})"),
                    "payments[0].amount", "is required"},
        RefusalCase{"LastCoveredAlready", Paid(R"({"amount": 1.20}, {"paymentType": "card"})"),
                    "payments[1].amount", "cover the sum already"},
        RefusalCase{"CashMayGiveChange", Paid(R"({"paymentType": "card", "amount": 1},
                                                 {"amount": 50}, {"amount": 1})"),
                    "payments[2].amount", "cover the sum already"},
        RefusalCase{"UnknownPaymentType", Paid(R"({"paymentType": "gold"})"),
                    "payments[0].paymentType", "one of cash, card"},
        RefusalCase{"ZeroPayment", Paid(R"({"amount": 0})"), "payments[0].amount", "from 0.01"},
        RefusalCase{"EmptyPayments", Paid(""), "payments", "at least one payment"},
        RefusalCase{"UnpNumberZero", Head(R"("uniqueSaleNumber": "SM000001-0001-0000000")"),
                    "uniqueSaleNumber", "XXXXXXXX-ZZZZ-NNNNNNN"},
        RefusalCase{"UnpCyrillicCode", Head(R"("uniqueSaleNumber": "SM000001-АБ01-0000001")"),
                    "uniqueSaleNumber", "XXXXXXXX-ZZZZ-NNNNNNN"},
        RefusalCase{"Operator17", Head(R"("operator": 17)"), "operator", "from 1 to 16"},
        RefusalCase{"PasswordWithComma", Head(R"("operatorPassword": "1,2")"), "operatorPassword",
                    "other than ','"},
        RefusalCase{"PasswordTooLong", Head(R"("operatorPassword": "123456789")"),
                    "operatorPassword", "1 to 8"},
        RefusalCase{"ReversalWithoutUnp",
                    Reversal(R"("uniqueSaleNumber": "SM000001-0001-0000001",)", ""),
                    "uniqueSaleNumber", "is required", true},
        RefusalCase{"ReversalUnknownReason", Reversal(R"("refund")", R"("gift")"), "reason",
                    "one of operator-error, refund, taxbase-reduction", true},
        RefusalCase{"ReversalOfReceiptZero",
                    Reversal(R"("receiptNumber": "1")", R"("receiptNumber": "000")"),
                    "receiptNumber", "not 0", true},
        RefusalCase{"ReversalOn30February", Reversal("2026-12-13T10:15:00", "2026-02-30T10:15:00"),
                    "receiptDateTime", "2026-12-13T10:15:00", true},
        RefusalCase{"ReversalShortSerial", Reversal("55000001", "5500001"),
                    "fiscalMemorySerialNumber", "8 Latin letters or digits", true},
        RefusalCase{"ReversalPaysOutMore",
                    R"({"uniqueSaleNumber": "SM000001-0001-0000001", "reason": "refund",
                        "receiptNumber": 1, "receiptDateTime": "2026-12-13T10:15:00+02:00",
                        "fiscalMemorySerialNumber": "55000001", "items": [)" +
                        kBread + R"(], "payments": [{"amount": 1.21}]})",
                    "payments[0].amount", "a reversal pays out no more than the 1.20 still due",
                    true},
        RefusalCase{"CardAboveWhatIsDue", Paid(R"({"paymentType": "card", "amount": 1.21})"),
                    "payments[0].amount", "only cash gives change: pay no more than the 1.20"},
        RefusalCase{"PaymentAfterThePaidSum", Paid(R"({"amount": 2}, {"amount": 1})"),
                    "payments[1].amount", "cover the sum already"},
        RefusalCase{"SubtotalSurchargeOnNothing",
                    Items(R"({"text": "a", "unitPrice": 0, "taxGroup": 1},
                             {"type": "surcharge-amount", "amount": 1})"),
                    "items[1].amount", "no sum before it"}),
    [](const auto& info) { return CaseName(info); });

TEST(ReceiptOrder, ListsEveryFaultAtOnce) {
  const OrderOutcome outcome = ParseReceiptOrder(
      R"({"operator": "x", "items": [{"text": 1, "unitPrice": 1.001, "taxGroup": 0}],
          "payments": [{"amount": "1"}]})");
  // The reasons are blanked so only the fields and their order are compared.
  FieldErrors fields;
  for (const FieldError& error : outcome.errors) fields.push_back({error.field, ""});
  // The faults are listed in the body's order. The string "x" is refused for operator, whereas "2"
  // in the good sale was accepted.
  EXPECT_EQ(fields, (FieldErrors{{"operator", ""},
                                 {"items[0].text", ""},
                                 {"items[0].unitPrice", ""},
                                 {"items[0].taxGroup", ""},
                                 {"payments[0].amount", ""}}));
}

TEST(ReadIsoDateTime, TakesFractionsAndZonesAndRefusesNoTimes) {
  // The fraction and the zone are accepted when read but are not written back. 2028-02-29 exists
  // because 2028 is a leap year.
  EXPECT_EQ(IsoDateTime(*ReadIsoDateTime("2028-02-29T23:59:59.123Z")), "2028-02-29T23:59:59");
  EXPECT_TRUE(ReadIsoDateTime("2026-12-13T10:15:00-05:00"));
  // These are refused: 2027 has no 29 February, hour 24, time without seconds, and trailing text
  // such as a space.
  EXPECT_FALSE(ReadIsoDateTime("2027-02-29T10:15:00"));
  EXPECT_FALSE(ReadIsoDateTime("2026-12-13T24:00:00"));
  EXPECT_FALSE(ReadIsoDateTime("2026-12-13T10:15"));
  EXPECT_FALSE(ReadIsoDateTime("2026-12-13T10:15:00 "));
}

}  // namespace
}  // namespace kestrell::http
