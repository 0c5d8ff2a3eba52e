/*
 * Validates single fields of parsed JSON objects. JsonFields looks up a member, checks its kind
 * and range, and on a fault appends a FieldError, named by the object's path plus the field name,
 * to a list the caller owns. Each reader gives nothing back on a fault, so a caller collects every
 * fault of a body in one pass and decides by the list's size. Text meant for the printer is
 * converted to code page 1251 and checked in that form.
 */
#include "bridge/http/json_fields.h"

#include <cstring>

#include "common/text_codec.h"

namespace kestrell::http {

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string PrinterText(const std::string& utf8, std::size_t maxLength, std::string& reason,
                        const char* allowedControls) {
  // The reason is cleared first, so an empty reason after the call means success; Text relies on
  // this.
  reason.clear();
  std::string text = tallerin::Cp1251FromUtf8(utf8);
  // Converting back and comparing catches any character that did not survive the code page.
  if (tallerin::Utf8FromCp1251(text) != utf8) {
    reason = "holds a character the printer cannot print (code page 1251)";
    return {};
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F || byte == 0x98;
    // NUL is tested on its own, because strchr also finds the terminator of allowedControls and
    // would let it through.
    if (control && (c == '\0' || std::strchr(allowedControls, c) == nullptr)) {
      reason = "holds a control character";
      return {};
    }
  }
  // The length counts code page bytes, one per character: "Мляко" is 10 bytes of UTF-8 but 5 here.
  if (text.size() > maxLength) {
    reason = "is longer than the printer's " + std::to_string(maxLength) + " characters";
    return {};
  }
  return text;
}

std::string RangeReason(std::int64_t low, std::int64_t high, int decimals) {
  return "must be from " + DecimalText(low, decimals) + " to " + DecimalText(high, decimals);
}

std::string IndexedPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

bool IsJsonObject(const Json& value, const std::string& path, FieldErrors& errors) {
  if (value.is_object()) return true;
  errors.push_back({path, "must be an object"});
  return false;
}

// Treating JSON null as absent lets an optional field be sent as null. A required field sent as
// null reads as "is required".
const Json* JsonFields::Member(const char* name) const {
  const auto found = object_.find(name);
  if (found == object_.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::int64_t> JsonFields::Number(const char* name, int decimals, std::int64_t low,
                                               std::int64_t high, bool required) {
  const Json* value = Member(name);
  if (value == nullptr) {
    if (required) Fail(Path(name), "is required");
    return std::nullopt;
  }
  if (!IsJsonNumber(*value)) {
    Fail(Path(name), "must be a number");
    return std::nullopt;
  }
  // high also serves as ReadDecimal's limit, so a value too large in either sign comes back
  // OutOfRange and gets the same range reason as a value below low. With decimals 0, 2.0 reads as
  // 2, while 2.5 gets "must be a whole number".
  const Decimal decimal = ReadDecimal(JsonNumberText(*value), decimals, high);
  if (decimal.problem == DecimalProblem::TooManyDecimals) {
    Fail(Path(name), decimals == 0 ? "must be a whole number"
                                   : "takes at most " + std::to_string(decimals) + " decimals");
    return std::nullopt;
  }
  if (decimal.problem == DecimalProblem::OutOfRange || decimal.scaled < low ||
      decimal.scaled > high) {
    Fail(Path(name), RangeReason(low, high, decimals));
    return std::nullopt;
  }
  return decimal.scaled;
}

std::optional<std::string> JsonFields::Word(const char* name, bool required) {
  const Json* value = Member(name);
  if (value == nullptr) {
    if (required) Fail(Path(name), "is required");
    return std::nullopt;
  }
  if (value->is_string()) return value->get<std::string>();
  const std::string_view number = JsonNumberText(*value);
  // Only a non-negative integer without a point or exponent passes, taken as its digits: 42 gives
  // "42", while 4.2 or -1 is refused.
  if (AllDigits(number)) return std::string(number);
  Fail(Path(name), "must be a string");
  return std::nullopt;
}

std::optional<std::string> JsonFields::Text(const char* name, std::size_t maxLength, bool required,
                                            const char* allowedControls) {
  const Json* value = Member(name);
  if (value == nullptr) {
    if (required) Fail(Path(name), "is required");
    return std::nullopt;
  }
  if (!value->is_string()) {
    Fail(Path(name), "must be a string");
    return std::nullopt;
  }
  std::string reason;
  std::string text = PrinterText(value->get<std::string>(), maxLength, reason, allowedControls);
  if (!reason.empty()) {
    Fail(Path(name), reason);
    return std::nullopt;
  }
  return text;
}

std::optional<int> JsonFields::OneOf(const char* name, const NamedValue* table, std::size_t count,
                                     bool required) {
  const Json* value = Member(name);
  if (value == nullptr) {
    if (required) Fail(Path(name), "is required");
    return std::nullopt;
  }
  // Names must match exactly, case included. A non-string or an unknown name gets a reason that
  // lists all the names of the table.
  if (value->is_string()) {
    for (std::size_t i = 0; i < count; ++i)
      if (value->get<std::string>() == table[i].name) return table[i].value;
  }
  std::string names;
  for (std::size_t i = 0; i < count; ++i) names += std::string(i == 0 ? "" : ", ") + table[i].name;
  Fail(Path(name), "must be one of " + names);
  return std::nullopt;
}

const Json* JsonFields::List(const char* name, bool required, const char* whenEmpty) {
  const Json* value = Member(name);
  if (value == nullptr) {
    if (required) Fail(Path(name), "is required");
    return nullptr;
  }
  if (!value->is_array()) {
    Fail(Path(name), "must be an array");
    return nullptr;
  }
  // An empty array gets the caller's own wording.
  if (value->empty()) {
    Fail(Path(name), whenEmpty);
    return nullptr;
  }
  return value;
}

}  // namespace kestrell::http
