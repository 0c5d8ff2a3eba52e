// Names parameterised cases by their `name` field, in test names and in output.
#pragma once

#include <ostream>
#include <string>

#define TALLERIN_CASE_PRINTER(Type) \
  inline void PrintTo(const Type& c, std::ostream* os) { *os << c.name; }

template <typename Info>
std::string CaseName(const Info& info) {
  return std::string(info.param.name);
}
