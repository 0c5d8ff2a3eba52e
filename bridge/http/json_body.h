// JSON bodies of the HTTP door, read so that every number keeps the text it was
// written with: money and quantities are taken from that text as exact decimals,
// never through a binary floating-point value (0.1 + 0.2 stays 0.30).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrell::http {

using Json = nlohmann::json;

struct JsonBody {
  std::optional<Json> value;  // numbers in it are NumberText values, see IsJsonNumber
  std::string error;          // why it is not JSON, when value is empty
};

// Parses a UTF-8 JSON text, nested at most kMaxJsonDepth deep.
JsonBody ParseJsonBody(std::string_view text);

// A number of a parsed body, and the text it was written with ("12.50", "-1e3").
bool IsJsonNumber(const Json& value);
std::string_view JsonNumberText(const Json& value);

enum class DecimalProblem { None, TooManyDecimals, OutOfRange };

struct Decimal {
  std::int64_t scaled = 0;  // the number × 10^decimals
  DecimalProblem problem = DecimalProblem::None;
};

// A JSON number's text as an integer count of 10^-decimals, exactly: more
// decimals than that (other than trailing zeros) is TooManyDecimals, a size
// beyond `limit` (either sign) OutOfRange.
Decimal ReadDecimal(std::string_view numberText, int decimals, std::int64_t limit);

// The value of a count of hundredths (or thousandths, with decimals 3) as a JSON
// number with that many decimals at most.
Json DecimalJson(std::int64_t scaled, int decimals = 2);
// "12.50", "-0.05", "2.500": the text the printer is sent, "." whatever the locale.
std::string DecimalText(std::int64_t scaled, int decimals);

}  // namespace kestrell::http
