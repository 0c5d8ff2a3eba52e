// The printer's command codes, in one table: the command words, the identity read
// and the receipt clean-up all take their codes from here.
#pragma once

#include <cstdint>

namespace tallerin::command_code {

constexpr uint8_t kOpenNonFiscalReceipt = 0x26;
constexpr uint8_t kCloseNonFiscalReceipt = 0x27;
constexpr uint8_t kNonFiscalText = 0x2A;
constexpr uint8_t kOpenFiscalReceipt = 0x30;
constexpr uint8_t kSale = 0x31;
constexpr uint8_t kSubtotal = 0x33;
constexpr uint8_t kTotal = 0x35;
constexpr uint8_t kFiscalText = 0x36;
constexpr uint8_t kCloseFiscalReceipt = 0x38;
constexpr uint8_t kSetDateAndTime = 0x3D;
constexpr uint8_t kFiscalClosure = 0x45;
constexpr uint8_t kStatus = 0x4A;
constexpr uint8_t kReceiptInfo = 0x4C;
constexpr uint8_t kReportByDate = 0x4F;
constexpr uint8_t kIdentity = 0x5A;  // the device's and the fiscal memory's serial numbers
constexpr uint8_t kTaxNumber = 0x63;
constexpr uint8_t kVoidState = 0x67;
constexpr uint8_t kReportByOperator = 0x69;
constexpr uint8_t kReceiptCopy = 0x6D;

}  // namespace tallerin::command_code
