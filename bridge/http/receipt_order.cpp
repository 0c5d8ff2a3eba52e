/*
 * Reads a receipt or reversal order from a JSON body into a ReceiptOrder. It checks each field
 * against the printer's limits and notes every fault with its JSON path instead of stopping at the
 * first. ReadOrder reads the head, then for a reversal the reference to the original receipt, then
 * the items with their running sum, then the payments against the total of those items. The order
 * is returned only when the fault list stays empty. The same integer arithmetic in hundredths and
 * thousandths serves both the checks and the totals, and ISO date-times are read and written here
 * as well.
 */
#include "bridge/http/receipt_order.h"

#include <cstdio>
#include <iterator>

#include "bridge/http/json_fields.h"
#include "bridge/http/service_limits.h"

namespace kestrell::http {

namespace {

constexpr NamedValue kItemTypes[] = {
    {"sale", static_cast<int>(ItemType::Sale)},
    {"comment", static_cast<int>(ItemType::Comment)},
    {"footer-comment", static_cast<int>(ItemType::FooterComment)},
    {"discount-amount", static_cast<int>(ItemType::SubtotalDiscount)},
    {"surcharge-amount", static_cast<int>(ItemType::SubtotalSurcharge)},
};

constexpr NamedValue kPriceModifiers[] = {
    {"none", static_cast<int>(PriceModifier::None)},
    {"discount-percent", static_cast<int>(PriceModifier::DiscountPercent)},
    {"discount-amount", static_cast<int>(PriceModifier::DiscountAmount)},
    {"surcharge-percent", static_cast<int>(PriceModifier::SurchargePercent)},
    {"surcharge-amount", static_cast<int>(PriceModifier::SurchargeAmount)},
};

// In the order of PaymentType.
constexpr NamedValue kPaymentTypes[kPaymentTypeCount] = {
    {"cash", 0},        {"card", 1},      {"check", 2},          {"coupons", 3},
    {"ext-coupons", 4}, {"packaging", 5}, {"internal-usage", 6}, {"damage", 7},
    {"bank", 8},        {"reserved1", 9}, {"reserved2", 10},
};

constexpr NamedValue kReversalReasons[] = {
    {"operator-error", static_cast<int>(ReversalReason::OperatorError)},
    {"refund", static_cast<int>(ReversalReason::Refund)},
    {"taxbase-reduction", static_cast<int>(ReversalReason::TaxBaseReduction)},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLatinOrDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool AllOf(std::string_view text, bool (*test)(char)) {
  for (const char c : text)
    if (!test(c)) return false;
  return true;
}

// Price in hundredths times quantity in thousandths gives hundred-thousandths, and adding 500
// before dividing by 1000 rounds half up. For 1.99 × 2.5: 199 × 2500 = 497500, plus 500 is 498000,
// divided by 1000 is 498, so 4.98.
std::int64_t LineAmountHundredths(std::int64_t priceHundredths, std::int64_t quantityThousandths) {
  // Half a hundredth and up rounds up, as the printer rounds.
  return (priceHundredths * quantityThousandths + 500) / 1000;
}

std::optional<ReceiptItem> ReadSale(JsonFields& fields) {
  // Every field is read even after a fault, so that all faults get reported. The item is dropped
  // when the error count has grown.
  const std::size_t errorsBefore = fields.errors().size();
  const auto text = fields.Text("text", kItemTextMaxLength, true);
  // Quantity is in thousandths and defaults to 1000, one piece. Department defaults to 0.
  const auto quantity = fields.Number("quantity", 3, 1, kMaxQuantityThousandths, false);
  const auto price = fields.Number("unitPrice", 2, 0, kMaxPriceHundredths, true);
  const auto group = fields.Number("taxGroup", 0, 1, kTaxGroupCount, true);
  const auto department = fields.Number("department", 0, 1, kMaxDepartment, false);
  const auto modifier = static_cast<PriceModifier>(
      fields.OneOf("priceModifierType", kPriceModifiers, false).value_or(0));
  const bool percent =
      modifier == PriceModifier::DiscountPercent || modifier == PriceModifier::SurchargePercent;
  std::optional<std::int64_t> modifierValue;
  // The modifier's value is in hundredths of a percent or of the currency. It is required only
  // when a modifier other than none is named.
  if (modifier != PriceModifier::None) {
    modifierValue = fields.Number("priceModifierValue", 2, 1,
                                  percent ? kMaxPercentHundredths : kMaxPriceHundredths, true);
  }
  if (fields.errors().size() != errorsBefore) return std::nullopt;
  ReceiptItem item;
  item.text = *text;
  item.quantityThousandths = quantity.value_or(1000);
  item.unitPriceHundredths = *price;
  item.taxGroup = static_cast<int>(*group);
  item.department = static_cast<int>(department.value_or(0));
  item.modifier = modifier;
  item.modifierValue = modifierValue.value_or(0);
  // An amount discount may not exceed the line: at 1.00 × 2 the line is 200, so a discount of 250
  // is refused.
  if (modifier == PriceModifier::DiscountAmount &&
      item.modifierValue >
          LineAmountHundredths(item.unitPriceHundredths, item.quantityThousandths)) {
    fields.Fail(fields.Path("priceModifierValue"), "must not exceed the line's amount");
    return std::nullopt;
  }
  return item;
}

std::optional<ReceiptItem> ReadItem(const Json& value, const std::string& path,
                                    FieldErrors& errors) {
  if (!IsJsonObject(value, path, errors)) return std::nullopt;
  JsonFields fields(value, path, errors);
  // A missing type means a sale. A type that is present but unknown already has its fault noted by
  // OneOf, so the item is not read further.
  const auto type = fields.OneOf("type", kItemTypes, false);
  if (fields.Present("type") && !type) return std::nullopt;
  ReceiptItem item;
  item.type = static_cast<ItemType>(type.value_or(static_cast<int>(ItemType::Sale)));
  switch (item.type) {
    case ItemType::Sale:
      return ReadSale(fields);
    case ItemType::Comment:
    case ItemType::FooterComment: {
      const auto text = fields.Text("text", kCommentTextMaxLength, true);
      if (!text) return std::nullopt;
      item.text = *text;
      return item;
    }
    case ItemType::SubtotalDiscount:
    case ItemType::SubtotalSurcharge: {
      const auto amount = fields.Number("amount", 2, 1, kMaxAmountHundredths, true);
      if (!amount) return std::nullopt;
      item.amountHundredths = *amount;
      return item;
    }
  }
  return std::nullopt;
}

// The items in order, with the running sum that a subtotal discount may not exceed.
std::vector<ReceiptItem> ReadItems(JsonFields& fields) {
  std::vector<ReceiptItem> items;
  const Json* list = fields.List("items", true, "must hold at least one item");
  if (list == nullptr) return items;
  // Once any item fails, the running sum is incomplete, so the checks that use it stop; this
  // avoids faults that only follow from the missing item. Later items are still read so their own
  // faults get reported.
  bool complete = true;
  bool anySale = false;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string path = IndexedPath("items", i);
    const auto item = ReadItem((*list)[i], path, fields.errors());
    if (!item) {
      complete = false;
      continue;
    }
    anySale = anySale || item->type == ItemType::Sale;
    const bool onSubtotal =
        item->type == ItemType::SubtotalDiscount || item->type == ItemType::SubtotalSurcharge;
    // A subtotal discount or surcharge needs a nonzero sum before it, and a discount may not
    // exceed that sum: a 5.00 sale followed by a 6.00 discount is refused.
    if (complete && onSubtotal && sum == 0)
      fields.Fail(path + ".amount", "has no sum before it to go on");
    else if (complete && item->type == ItemType::SubtotalDiscount && item->amountHundredths > sum)
      fields.Fail(path + ".amount", "must not exceed the sum of the items before it");
    // Subtotal entries count in the sum as well, so a later discount is measured against the sum
    // after earlier discounts and surcharges.
    sum += ItemSumHundredths(*item);
    items.push_back(*item);
  }
  if (complete && !anySale) fields.Fail("items", "must hold at least one sale");
  if (complete && sum > kMaxAmountHundredths)
    fields.Fail("items", "the receipt's sum " + RangeReason(0, kMaxAmountHundredths, 2));
  return items;
}

// The printer's rules for a payment, given what is still due before it: none
// after the sum is paid; change from cash alone, and never on a reversal.
void CheckPaymentAgainstDue(JsonFields& fields, const Payment& payment, std::int64_t due,
                            bool reversal) {
  // With 10.00 still due, a cash payment of 20.00 passes and gives change. A card payment of
  // 20.00, or any 20.00 payment on a reversal, is refused. Any payment made once nothing is due is
  // refused.
  const std::string field = fields.Path("amount");
  if (due <= 0) {
    fields.Fail(field, "comes after the payments before it cover the sum already");
  } else if (payment.amountHundredths && *payment.amountHundredths > due &&
             (reversal || payment.type != PaymentType::Cash)) {
    fields.Fail(field,
                std::string(reversal ? "a reversal pays out" : "only cash gives change: pay") +
                    " no more than the " + DecimalText(due, 2) + " still due");
  }
}

// `total` is unknown when an item could not be read: then only the payments' form is checked.
std::vector<Payment> ReadPayments(JsonFields& fields, std::optional<std::int64_t> total,
                                  bool reversal) {
  // Payments may be left out. When they are given, each one but the last needs an amount; the last
  // may leave it out.
  std::vector<Payment> payments;
  const Json* list = fields.List("payments", false, "must hold at least one payment when given");
  if (list == nullptr) return payments;
  bool complete = true;
  std::int64_t paid = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string path = IndexedPath("payments", i);
    if (!IsJsonObject((*list)[i], path, fields.errors())) {
      complete = false;
      continue;
    }
    JsonFields payment((*list)[i], path, fields.errors());
    const bool last = i + 1 == list->size();
    // A missing type reads as 0, which is cash in the table.
    const auto type = payment.OneOf("paymentType", kPaymentTypes, false);
    const auto amount = payment.Number("amount", 2, 1, kMaxAmountHundredths, !last);
    // An entry is skipped when a present field could not be read, or when an entry other than the
    // last has no amount. complete then turns false, and the checks against the total stop.
    if ((payment.Present("paymentType") && !type) || (payment.Present("amount") && !amount) ||
        (!last && !amount)) {
      complete = false;
      continue;
    }
    const Payment added{static_cast<PaymentType>(type.value_or(0)), amount};
    payments.push_back(added);
    // The amount due is the total minus what earlier payments gave: a total of 10.00 after a 4.00
    // payment leaves 6.00 for this one.
    if (complete && total) CheckPaymentAgainstDue(payment, added, *total - paid, reversal);
    if (amount) paid += *amount;
  }
  // complete means every entry was added, and List refuses an empty array, so back() exists. A
  // short sum is a fault only when the last payment names its amount: 3.00 and 4.00 against a
  // total of 10.00 gives "pay 7.00 of the sum 10.00".
  if (complete && total && payments.back().amountHundredths && paid < *total)
    fields.Fail("payments",
                "pay " + DecimalText(paid, 2) + " of the sum " + DecimalText(*total, 2));
  return payments;
}

// The table allows 29 February, and the leap rule then keeps that day only in leap years:
// 2000-02-29 passes, 2100-02-29 does not.
bool ValidDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day <= 28 || leap;
}

// Returns -1 when a position is past the end or is not a digit, so callers need only range-check
// the result.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || !IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The unique sale number is required only for a reversal. Word also accepts a bare number, but a
// number cannot hold the hyphens, so it fails the form check.
void ReadOrderHead(JsonFields& fields, ReceiptOrder& order, bool unpRequired) {
  if (const auto unp = fields.Word("uniqueSaleNumber", unpRequired)) {
    if (IsUniqueSaleNumber(*unp))
      order.uniqueSaleNumber = *unp;
    else
      fields.Fail("uniqueSaleNumber",
                  "must be XXXXXXXX-ZZZZ-NNNNNNN: the printer's 8-character serial number, 4 "
                  "Latin letters or digits, 7 digits not all zero");
  }
  if (const auto op = fields.Word("operator", false)) {
    // At most two digits get through to std::stoi, so it only ever parses small values.
    if (!op->empty() && op->size() <= 2 && AllOf(*op, IsDigit) && std::stoi(*op) >= 1 &&
        std::stoi(*op) <= kMaxOperator)
      order.operatorNumber = std::stoi(*op);
    else
      fields.Fail("operator",
                  "must be an operator number from 1 to " + std::to_string(kMaxOperator));
  }
  if (const auto password = fields.Word("operatorPassword", false)) {
    // A password may hold printable ASCII other than space and comma.
    const bool printable = AllOf(*password, [](char c) { return c > ' ' && c < 0x7F && c != ','; });
    if (!password->empty() && password->size() <= kOperatorPasswordMaxLength && printable)
      order.operatorPassword = *password;
    else
      fields.Fail("operatorPassword", "must be 1 to " + std::to_string(kOperatorPasswordMaxLength) +
                                          " Latin letters, digits or signs other than ','");
  }
}

// All four fields are required, and each fault is noted on its own. The reference goes into the
// order only when all four fields are valid.
void ReadReversalReference(JsonFields& fields, ReceiptOrder& order) {
  ReversalReference reference;
  bool complete = true;
  if (const auto reason = fields.OneOf("reason", kReversalReasons, true))
    reference.reason = static_cast<ReversalReason>(*reason);
  else
    complete = false;
  const auto number = fields.Word("receiptNumber", true);
  if (number && !number->empty() && number->size() <= 9 && AllOf(*number, IsDigit) &&
      number->find_first_not_of('0') != std::string::npos) {
    reference.receiptNumber = *number;
  } else {
    // When Word gives nothing, it has already noted the fault, so only a present but bad value
    // gets a reason here. "000" is refused for being all zeros.
    if (number) fields.Fail("receiptNumber", "must be the original's number: 1 to 9 digits, not 0");
    complete = false;
  }
  const auto when = fields.Word("receiptDateTime", true);
  const auto time = when ? ReadIsoDateTime(*when) : std::nullopt;
  if (time) {
    reference.receiptDateTime = *time;
  } else {
    if (when) fields.Fail("receiptDateTime", "must be a date and time such as 2026-12-13T10:15:00");
    complete = false;
  }
  const auto serial = fields.Word("fiscalMemorySerialNumber", true);
  if (serial && serial->size() == 8 && AllOf(*serial, IsLatinOrDigit)) {
    reference.fiscalMemorySerialNumber = *serial;
  } else {
    if (serial) fields.Fail("fiscalMemorySerialNumber", "must be 8 Latin letters or digits");
    complete = false;
  }
  if (complete) order.reversal = reference;
}

// The items' total goes to ReadPayments only when reading the items added no fault, since a
// dropped item would make the total wrong.
OrderOutcome ReadOrder(const Json& body, bool reversal) {
  OrderOutcome outcome;
  if (!IsJsonObject(body, "body", outcome.errors)) return outcome;
  JsonFields fields(body, "", outcome.errors);
  ReceiptOrder order;
  ReadOrderHead(fields, order, reversal);
  if (reversal) ReadReversalReference(fields, order);
  const std::size_t errorsBeforeItems = outcome.errors.size();
  order.items = ReadItems(fields);
  const bool itemsRead = outcome.errors.size() == errorsBeforeItems;
  order.payments = ReadPayments(
      fields, itemsRead ? std::optional<std::int64_t>(OrderTotalHundredths(order)) : std::nullopt,
      reversal);
  if (outcome.errors.empty()) outcome.order = std::move(order);
  return outcome;
}

OrderOutcome ParseOrder(std::string_view text, bool reversal) {
  const JsonBody body = ParseJsonBody(text);
  // A body that is not JSON gives a single fault on "body" with the parser's reason.
  if (!body.value) return OrderOutcome{std::nullopt, {{"body", body.error}}};
  return ReadOrder(*body.value, reversal);
}

}  // namespace

OrderOutcome ReadReceiptOrder(const Json& body) { return ReadOrder(body, false); }
OrderOutcome ReadReversalOrder(const Json& body) { return ReadOrder(body, true); }
OrderOutcome ParseReceiptOrder(std::string_view body) { return ParseOrder(body, false); }
OrderOutcome ParseReversalOrder(std::string_view body) { return ParseOrder(body, true); }

// Percent modifiers are in hundredths of a percent and round half up. A line of 998 (9.98) with a
// 10% discount, value 1000, loses (998000 + 5000) / 10000 = 100 and is left at 898.
std::int64_t SaleAmountHundredths(const ReceiptItem& item) {
  const std::int64_t line =
      LineAmountHundredths(item.unitPriceHundredths, item.quantityThousandths);
  switch (item.modifier) {
    case PriceModifier::None:
      return line;
    case PriceModifier::DiscountPercent:
      return line - (line * item.modifierValue + 5000) / 10000;
    case PriceModifier::SurchargePercent:
      return line + (line * item.modifierValue + 5000) / 10000;
    case PriceModifier::DiscountAmount:
      return line - item.modifierValue;
    case PriceModifier::SurchargeAmount:
      return line + item.modifierValue;
  }
  return line;
}

// Gives the item's signed share of the receipt's sum: subtotal discounts subtract, and comments
// add nothing.
std::int64_t ItemSumHundredths(const ReceiptItem& item) {
  switch (item.type) {
    case ItemType::Sale:
      return SaleAmountHundredths(item);
    case ItemType::SubtotalSurcharge:
      return item.amountHundredths;
    case ItemType::SubtotalDiscount:
      return -item.amountHundredths;
    case ItemType::Comment:
    case ItemType::FooterComment:
      break;
  }
  return 0;
}

std::int64_t OrderTotalHundredths(const ReceiptOrder& order) {
  std::int64_t total = 0;
  for (const ReceiptItem& item : order.items) total += ItemSumHundredths(item);
  return total;
}

// Checks the form XXXXXXXX-ZZZZ-NNNNNNN: 8 and then 4 Latin letters or digits, then 7 digits, 21
// characters in all with hyphens at positions 8 and 13.
bool IsUniqueSaleNumber(std::string_view text) {
  return text.size() == 21 && text[8] == '-' && text[13] == '-' &&
         AllOf(text.substr(0, 8), IsLatinOrDigit) && AllOf(text.substr(9, 4), IsLatinOrDigit) &&
         AllOf(text.substr(14), IsDigit) && text.substr(14) != "0000000";
}

// Relies on each table entry sitting at the index equal to its value.
const char* PaymentTypeName(PaymentType type) { return kPaymentTypes[static_cast<int>(type)].name; }

// Accepts YYYY-MM-DD, then a T or a space, then hh:mm:ss, then an optional fraction of at least
// one digit and an optional Z or ±hh:mm. The fraction and zone are checked for form only, and the
// time is returned as written: "2026-12-13T10:15:00.250+02:00" gives 10:15:00.
std::optional<LocalTime> ReadIsoDateTime(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  LocalTime time;
  time.year = Digits(text, 0, 4);
  time.month = Digits(text, 5, 2);
  time.day = Digits(text, 8, 2);
  time.hour = Digits(text, 11, 2);
  time.minute = Digits(text, 14, 2);
  time.second = Digits(text, 17, 2);
  // Digits gives -1 for a non-digit, and every range test here refuses -1.
  if (time.year < 2000 || !ValidDay(time.year, time.month, time.day) || time.hour < 0 ||
      time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59)
    return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    // find_first_not_of gives npos when only digits remain, so the result is capped at the size.
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
  }
  const bool zone = rest.empty() || rest == "Z" ||
                    (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
                     Digits(rest, 1, 2) >= 0 && rest[3] == ':' && Digits(rest, 4, 2) >= 0);
  if (!zone) return std::nullopt;
  return time;
}

// Writes no fraction and no zone, a form that ReadIsoDateTime reads back.
std::string IsoDateTime(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

}  // namespace kestrell::http
