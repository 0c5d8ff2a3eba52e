/*
 * Parses request bodies with a SAX reader that rebuilds the document but stores each number as a
 * tagged binary value holding its text, so a parsed body never holds a double. IsJsonNumber and
 * JsonNumberText get that text back, and ReadDecimal turns it into an exact scaled integer.
 * DecimalText and DecimalJson go the other way, for printer text and for response bodies. The
 * nesting limit is applied while the document is built, before a container deeper than
 * kMaxJsonDepth is created.
 */
#include "bridge/http/json_body.h"

#include <cstdlib>
#include <vector>

#include "bridge/http/service_limits.h"

namespace kestrell::http {

namespace {

// Numbers are kept as binary values of this subtype holding their text: no JSON
// text can make a binary value, so they cannot be mistaken for anything else.
constexpr std::uint64_t kNumberTextSubtype = 0x4e;

// The subtype is the tag that IsJsonNumber checks later.
Json NumberValue(const std::string& text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kNumberTextSubtype);
}

// Builds the document as nlohmann's own DOM reader would, but with numbers kept
// as text and a limit on the nesting.
class NumberKeepingReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Put(Json(nullptr)); }
  bool boolean(bool value) override { return Put(Json(value)); }
  // The parser hands over integers as values, so their text here is std::to_string's: 42 stays
  // "42". Only number_float receives the text as written, such as "12.50".
  bool number_integer(number_integer_t value) override {
    return Put(NumberValue(std::to_string(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Put(NumberValue(std::to_string(value)));
  }
  bool number_float(number_float_t, const string_t& text) override {
    return Put(NumberValue(text));
  }
  bool string(string_t& value) override { return Put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return Put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool key(string_t& name) override {
    pendingKey_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_array() override { return Close(); }
  // Returning false stops sax_parse, which then returns false. ParseJsonBody takes the reason from
  // error_.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    error_ = "not valid JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

  Json TakeRoot() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a value where the parse stands: as the root when nothing is open, appended to the open
  // array, or under the last key read in the open object, where a repeated key overwrites the
  // earlier value. The returned pointer stays valid while that container is open, because its
  // parent gets no new element until the container is closed.
  Json* Place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pendingKey_];
    slot = std::move(value);
    return &slot;
  }
  bool Put(Json value) {
    Place(std::move(value));
    return true;
  }
  // With a limit of N, N nested arrays or objects are read, and the next one stops the parse.
  bool Open(Json container) {
    if (open_.size() >= kMaxJsonDepth) {
      error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    open_.push_back(Place(std::move(container)));
    return true;
  }
  // Each end event matches the last start, so popping makes the parent the place for the next
  // value.
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string pendingKey_;
  std::string error_;
};

bool AllZeros(std::string_view digits) { return digits.find_first_not_of('0') == digits.npos; }

}  // namespace

// The catch turns a library exception into the same kind of error text, so callers need only look
// at body.value and body.error.
JsonBody ParseJsonBody(std::string_view text) {
  NumberKeepingReader reader;
  JsonBody body;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const Json::exception& failure) {
    body.error = std::string("not valid JSON: ") + failure.what();
    return body;
  }
  if (!parsed) {
    body.error = reader.error().empty() ? "not valid JSON" : reader.error();
    return body;
  }
  body.value = reader.TakeRoot();
  return body;
}

bool IsJsonNumber(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kNumberTextSubtype;
}

// Empty for anything NumberValue did not make, such as a string that holds digits.
std::string_view JsonNumberText(const Json& value) {
  if (!IsJsonNumber(value)) return {};
  const auto& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Works on the digits as text: it joins the integer and fraction digits, tracks the power of ten
// still to apply, then drops trailing zeros or appends zeros. With decimals 2, "12.50" gives
// "1250" and shift 0, so 1250. "-1e3" gives "1" and shift 2+3, so -100000. "1.255" must drop a 5,
// so it is TooManyDecimals.
Decimal ReadDecimal(std::string_view text, int decimals, std::int64_t limit) {
  // JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, already checked.
  Decimal result;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t exponentMark = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exponentMark);
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  std::string_view fraction;
  if (point != mantissa.npos) fraction = mantissa.substr(point + 1);
  digits += fraction;
  // The value is digits × 10^shift.
  long long shift = -static_cast<long long>(fraction.size()) + decimals;
  if (exponentMark != text.npos) {
    std::string_view exponent = text.substr(exponentMark + 1);
    const bool negativeExponent = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
    // A number with a seven-digit exponent fits only when it is zero. Otherwise a negative
    // exponent drops too many decimals and a positive one makes the number too big.
    if (exponent.size() > 6) {  // far beyond any sensible number either way
      if (AllZeros(digits)) return result;
      result.problem =
          negativeExponent ? DecimalProblem::TooManyDecimals : DecimalProblem::OutOfRange;
      return result;
    }
    const long long value = std::atoll(std::string(exponent).c_str());
    shift += negativeExponent ? -value : value;
  }
  const std::size_t firstDigit = digits.find_first_not_of('0');
  // Leading zeros are removed so the length counts significant digits: "0.05" with decimals 2
  // becomes "5".
  if (firstDigit == digits.npos) return result;  // zero, however written
  digits.erase(0, firstDigit);
  // Digits may be dropped only when they are zeros. If every digit would go, the first one is
  // nonzero after stripping, so that case is TooManyDecimals too, as with "0.001" and decimals 2.
  if (shift < 0) {
    const auto dropped = static_cast<std::size_t>(-shift);
    if (dropped >= digits.size() ||
        !AllZeros(std::string_view(digits).substr(digits.size() - dropped))) {
      result.problem = DecimalProblem::TooManyDecimals;
      return result;
    }
    digits.resize(digits.size() - dropped);
  } else {
    if (digits.size() + static_cast<std::size_t>(shift) > 18) {
      result.problem = DecimalProblem::OutOfRange;
      return result;
    }
    digits.append(static_cast<std::size_t>(shift), '0');
  }
  // Eighteen digits always fit in an int64_t, so atoll cannot overflow. The limit is compared with
  // the magnitude, so it bounds both signs.
  if (digits.size() > 18) {
    result.problem = DecimalProblem::OutOfRange;
    return result;
  }
  const std::int64_t magnitude = std::atoll(digits.c_str());
  if (magnitude > limit) {
    result.problem = DecimalProblem::OutOfRange;
    return result;
  }
  result.scaled = negative ? -magnitude : magnitude;
  return result;
}

// The magnitude is negated in unsigned arithmetic, so the smallest int64_t has one too. Zeros are
// padded in so that a digit comes before the point: -5 with decimals 2 becomes "005", then "0.05",
// then "-0.05". 2500 with decimals 3 becomes "2.500".
std::string DecimalText(std::int64_t scaled, int decimals) {
  const bool negative = scaled < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<std::size_t>(decimals))
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  return negative ? "-" + digits : digits;
}

Json DecimalJson(std::int64_t scaled, int decimals) {
  // The shortest text that reads back as the double nearest the decimal is the
  // decimal itself for every count below 2^53: 1250 is written "12.5".
  // One correctly rounded division gives the double nearest the decimal.
  double power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  return Json(static_cast<double>(scaled) / power);
}

}  // namespace kestrell::http
