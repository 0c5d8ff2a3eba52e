// A receipt as a till orders it over HTTP (POST .../receipt and .../reversalreceipt):
// the JSON body checked field by field into a ReceiptOrder, or into the list of
// what is wrong with it, each naming the field as a JSON path ("items[2].unitPrice").
//
// Money is held as integer hundredths, quantities as thousandths, per cents as
// hundredths of a per cent; texts as code page 1251, within the printer's lengths
// (service_limits.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/http/json_body.h"
#include "bridge/http/json_fields.h"

namespace kestrell::http {

enum class ItemType { Sale, Comment, FooterComment, SubtotalDiscount, SubtotalSurcharge };

enum class PriceModifier {
  None,
  DiscountPercent,
  DiscountAmount,
  SurchargePercent,
  SurchargeAmount
};

// The payment types of the JSON service, in the order of its list.
enum class PaymentType {
  Cash,
  Card,
  Check,
  Coupons,
  ExtCoupons,
  Packaging,
  InternalUsage,
  Damage,
  Bank,
  Reserved1,
  Reserved2,
};
inline constexpr int kPaymentTypeCount = 11;

enum class ReversalReason { OperatorError = 0, Refund = 1, TaxBaseReduction = 2 };

struct ReceiptItem {
  ItemType type = ItemType::Sale;
  std::string text;  // code page 1251
  // Sale only:
  std::int64_t quantityThousandths = 1000;
  std::int64_t unitPriceHundredths = 0;
  int taxGroup = 1;    // 1..8
  int department = 0;  // 1..99; 0: none given
  PriceModifier modifier = PriceModifier::None;
  std::int64_t modifierValue = 0;  // hundredths of a per cent, or of money
  // Subtotal discount or surcharge:
  std::int64_t amountHundredths = 0;
};

struct Payment {
  PaymentType type = PaymentType::Cash;
  std::optional<std::int64_t> amountHundredths;  // none: the rest (the last payment only)
};

// The receipt a reversal takes back, as its paper shows it.
struct ReversalReference {
  ReversalReason reason = ReversalReason::Refund;
  std::string receiptNumber;  // digits, as printed after "ФБ №"
  LocalTime receiptDateTime;
  std::string fiscalMemorySerialNumber;
};

struct ReceiptOrder {
  std::string uniqueSaleNumber;  // "" when the till gave none (sales only)
  int operatorNumber = 0;        // 0: the bridge's own operator
  std::string operatorPassword;  // "": the bridge's own password
  std::vector<ReceiptItem> items;
  std::vector<Payment> payments;  // empty: all in cash
  std::optional<ReversalReference> reversal;
};

struct OrderOutcome {
  std::optional<ReceiptOrder> order;
  FieldErrors errors;  // empty exactly when order is there
};

OrderOutcome ReadReceiptOrder(const Json& body);
OrderOutcome ReadReversalOrder(const Json& body);
// The same from the body's text (a body that is no JSON gives one error, "body").
OrderOutcome ParseReceiptOrder(std::string_view body);
OrderOutcome ParseReversalOrder(std::string_view body);

// A sale line's amount as the printer reckons it: price × quantity rounded to
// hundredths, then its discount or surcharge.
std::int64_t SaleAmountHundredths(const ReceiptItem& item);
// What an item adds to the receipt's sum (a subtotal discount takes off).
std::int64_t ItemSumHundredths(const ReceiptItem& item);
// The receipt's sum: its sale lines and the subtotal discounts and surcharges.
std::int64_t OrderTotalHundredths(const ReceiptOrder& order);

// "XXXXXXXX-ZZZZ-NNNNNNN": 8 Latin letters or digits (the printer's serial
// number), 4 Latin letters or digits, 7 digits not all zero.
bool IsUniqueSaleNumber(std::string_view text);

// The names of the JSON service, for the readers here and for the printers'
// list of supported payment types.
const char* PaymentTypeName(PaymentType type);

// "2026-12-13T10:15:00" (seconds' fractions and a zone after it are allowed and
// ignored), a real day and time; and back, without them.
std::optional<LocalTime> ReadIsoDateTime(std::string_view text);
std::string IsoDateTime(const LocalTime& time);

}  // namespace kestrell::http
