// The command texts that print a ReceiptOrder, in the command language of
// tallerin-cmd and the server (code page 1251, numbers with "." always):
//
//   OpenFiscalReceipt op,password,till[,UNP]            a sale
//   OpenFiscalReceipt op,password,till,UNP,S,reason,no,DD-MM-YY HH:MM:SS,fm serial
//                                                       a reversal
//   RegisterItem text<TAB><group letter>price*qty[,±perc|$±amount]
//   FiscalText text                                     a comment, where it stands
//   Subtotal $±amount                                   a discount or surcharge on the sum so far
//   Total <TAB><mode letter>[amount]                    each payment; no amount: the rest
//   FiscalText text                                     the footer comments
//   CloseFiscalReceipt
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/http/receipt_order.h"

namespace kestrell::http {

// Who opens a receipt whose order names no operator: the bridge's own settings.
struct OperatorDefaults {
  int operatorNumber = 1;
  std::string password = "40729";
  int till = 1;
};

// The printer's payment mode letter of each payment type, from the one table of
// them: P cash, N card (credit), C cheque, D coupons, I external coupons, J
// packaging, K internal usage, L damage, M bank transfer, Q and U reserved.
char PaymentModeLetter(PaymentType type);

// The tax group's letter, А..З in code page 1251, of a group 1..8.
char TaxGroupLetter(int group);

// "DD-MM-YY HH:MM:SS", as the printer prints and takes its times.
std::string PrinterDateTime(const LocalTime& time);

std::vector<std::string> ReceiptSteps(const ReceiptOrder& order, const OperatorDefaults& defaults);

}  // namespace kestrell::http
