// The limits of the HTTP door, in one place: the validation applies them, GET
// /printers reports the text lengths, the listener enforces the body size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrell::http {

// Bytes of code page 1251 text. An item's text with its price, quantity and
// modifier stays within the printer's 133 bytes of command data; a comment is
// one line of the 42-character paper; the password is the printer's field.
inline constexpr std::size_t kItemTextMaxLength = 72;
inline constexpr std::size_t kCommentTextMaxLength = 42;
inline constexpr std::size_t kOperatorPasswordMaxLength = 8;

// A command text of POST .../rawrequest: a command word and the printer's 133
// bytes of data.
inline constexpr std::size_t kMaxRawRequestLength = 200;

// The printer's operators.
inline constexpr int kMaxOperator = 16;
// Tax groups 1..8 are the printer's letters А..З.
inline constexpr int kTaxGroupCount = 8;
inline constexpr int kMaxDepartment = 99;

// Money in hundredths, quantities in thousandths, percentages in hundredths of a
// per cent: the ranges the printer's sale command takes.
inline constexpr std::int64_t kMaxPriceHundredths = 999'999'999;     // 9 999 999.99
inline constexpr std::int64_t kMaxQuantityThousandths = 99'999'999;  // 99 999.999
inline constexpr std::int64_t kMaxPercentHundredths = 9'999;         // 99.99 %
inline constexpr std::int64_t kMaxAmountHundredths = 999'999'999;    // a payment, a receipt

// A request body beyond this gets 413 without being read.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// A caller's task id: letters, digits, '-', '_' and '.'.
inline constexpr std::size_t kMaxTaskIdLength = 64;
// The deepest nesting of a JSON body.
inline constexpr std::size_t kMaxJsonDepth = 32;

}  // namespace kestrell::http
