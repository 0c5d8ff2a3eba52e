// The last two decimal digits of a number, for dates and times written field by
// field ("ddmmyy", time stamps).
#pragma once

#include <string>

namespace kestrell {

// 7 is "07", 2024 is "24"; a negative number gives the digits of its value modulo 100.
inline std::string TwoDigits(int value) {
  const int lastTwo = ((value % 100) + 100) % 100;
  return std::string{static_cast<char>('0' + lastTwo / 10), static_cast<char>('0' + lastTwo % 10)};
}

}  // namespace kestrell
