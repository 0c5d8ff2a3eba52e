/*
 * Turns a checked ReceiptOrder into the printer's command lines, one string per command, in the
 * order they must be sent. ReceiptSteps emits the opening command first, built by OpeningStep.
 * Then come the items in their order: sale lines from SaleStep, comments, and subtotal modifiers.
 * After those come one Total per payment, the footer comments, and the closing command. The letter
 * helpers map enum positions and tax groups onto the printer's codes. PrinterDateTime formats the
 * original receipt's time of a reversal.
 */
#include "bridge/http/receipt_steps.h"

#include <cstdio>

#include "bridge/http/json_body.h"

namespace kestrell::http {

namespace {

// In the order of PaymentType.
constexpr char kPaymentModeLetters[kPaymentTypeCount] = {
    'P',  // cash
    'N',  // card: the printer's credit
    'C',  // check
    'D',  // coupons
    'I',  // ext-coupons
    'J',  // packaging
    'K',  // internal-usage
    'L',  // damage
    'M',  // bank
    'Q',  // reserved1
    'U',  // reserved2 (R and S are the reply's change and the reversal's mark)
};

constexpr unsigned char kFirstTaxLetter = 0xC0;  // "А" in code page 1251

// A modifier with its sign always, "-" a discount and "+" a surcharge: the printer
// then never takes a percent for a decimal point.
std::string Signed(bool negative, std::int64_t hundredths) {
  // Example: a percent discount of 1050 hundredths gives "-10.50", and an amount surcharge of 200
  // gives "+2.00".
  return (negative ? "-" : "+") + DecimalText(hundredths, 2);
}

std::string SaleStep(const ReceiptItem& item) {
  // A tab separates the item text from the tax group letter. Example: text "Bread", group 2, price
  // 150, quantity 2000 gives the text, a tab, the second letter, then "1.50*2.000".
  std::string step = "RegisterItem " + item.text + "\t" + TaxGroupLetter(item.taxGroup) +
                     DecimalText(item.unitPriceHundredths, 2) + "*" +
                     DecimalText(item.quantityThousandths, 3);
  switch (item.modifier) {
    case PriceModifier::None:
      break;
    case PriceModifier::DiscountPercent:
    case PriceModifier::SurchargePercent:
      // A percent modifier follows a comma, while an amount modifier follows "$". The sign alone
      // tells discount from surcharge.
      step += "," + Signed(item.modifier == PriceModifier::DiscountPercent, item.modifierValue);
      break;
    case PriceModifier::DiscountAmount:
    case PriceModifier::SurchargeAmount:
      step += "$" + Signed(item.modifier == PriceModifier::DiscountAmount, item.modifierValue);
      break;
  }
  return step;
}

std::string OpeningStep(const ReceiptOrder& order, const OperatorDefaults& defaults) {
  // Operator number 0 and an empty password each fall back to the bridge's defaults independently.
  // The till number always comes from the defaults.
  const int op = order.operatorNumber != 0 ? order.operatorNumber : defaults.operatorNumber;
  const std::string& password =
      order.operatorPassword.empty() ? defaults.password : order.operatorPassword;
  std::string step = "OpenFiscalReceipt " + std::to_string(op) + "," + password + "," +
                     std::to_string(defaults.till);
  if (!order.uniqueSaleNumber.empty()) step += "," + order.uniqueSaleNumber;
  if (order.reversal) {
    const ReversalReference& original = *order.reversal;
    // The reason is written as the enum's declared value, so 0 for operator error, 1 for refund
    // and 2 for a tax base reduction.
    step += ",S," + std::to_string(static_cast<int>(original.reason)) + "," +
            original.receiptNumber + "," + PrinterDateTime(original.receiptDateTime) + "," +
            original.fiscalMemorySerialNumber;
  }
  return step;
}

}  // namespace

std::string PrinterDateTime(const LocalTime& t) {
  char text[32];
  // Example: 13 December 2026 at 10:15:00 gives "13-12-26 10:15:00", since only the year's last
  // two digits are kept.
  std::snprintf(text, sizeof(text), "%02d-%02d-%02d %02d:%02d:%02d", t.day, t.month, t.year % 100,
                t.hour, t.minute, t.second);
  return text;
}

// The table is indexed by the enum's position, so its entries must stay in PaymentType's declared
// order.
char PaymentModeLetter(PaymentType type) { return kPaymentModeLetters[static_cast<int>(type)]; }

// Group 1 maps to 0xC0 and group 8 to 0xC7.
char TaxGroupLetter(int group) { return static_cast<char>(kFirstTaxLetter + group - 1); }

std::vector<std::string> ReceiptSteps(const ReceiptOrder& order, const OperatorDefaults& defaults) {
  std::vector<std::string> steps{OpeningStep(order, defaults)};
  for (const ReceiptItem& item : order.items) {
    switch (item.type) {
      case ItemType::Sale:
        steps.push_back(SaleStep(item));
        break;
      case ItemType::Comment:
        steps.push_back("FiscalText " + item.text);
        break;
      case ItemType::SubtotalDiscount:
      case ItemType::SubtotalSurcharge:
        steps.push_back("Subtotal $" +
                        Signed(item.type == ItemType::SubtotalDiscount, item.amountHundredths));
        break;
      case ItemType::FooterComment:
        break;  // after the payments
    }
  }
  // A value-initialised PaymentType is Cash, its first enumerator, so an order without payments
  // gets one cash Total with no amount, which pays the rest.
  if (order.payments.empty()) steps.push_back(std::string("Total \t") + PaymentModeLetter({}));
  for (const Payment& payment : order.payments) {
    std::string step = std::string("Total \t") + PaymentModeLetter(payment.type);
    // A payment with no amount pays whatever remains of the sum.
    if (payment.amountHundredths) step += DecimalText(*payment.amountHundredths, 2);
    steps.push_back(step);
  }
  // A second pass puts the footer comments after all payments while keeping their relative order.
  for (const ReceiptItem& item : order.items)
    if (item.type == ItemType::FooterComment) steps.push_back("FiscalText " + item.text);
  steps.push_back("CloseFiscalReceipt");
  return steps;
}

}  // namespace kestrell::http
