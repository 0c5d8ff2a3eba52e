// Reading the fields of a JSON body's objects, each fault named by the field's
// JSON path ("items[2].unitPrice") and a reason for the till's developer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/http/json_body.h"

namespace kestrell::http {

struct FieldError {
  std::string field;   // "items[2].unitPrice"; "body" for the body as a whole
  std::string reason;  // UTF-8
  bool operator==(const FieldError& other) const {
    return field == other.field && reason == other.reason;
  }
};
using FieldErrors = std::vector<FieldError>;

// A name of the JSON service and the value it stands for.
struct NamedValue {
  const char* name;
  int value;
};

// Code page 1251 text from a JSON string: "" with `reason` set when it holds a
// character the code page lacks, a control character other than those allowed,
// or more than `maxLength` bytes.
std::string PrinterText(const std::string& utf8, std::size_t maxLength, std::string& reason,
                        const char* allowedControls = "");

// "must be from 0.01 to 9999999.99" of scaled numbers.
std::string RangeReason(std::int64_t low, std::int64_t high, int decimals);
std::string IndexedPath(const std::string& path, std::size_t index);
// False, with the fault noted, for anything but an object.
bool IsJsonObject(const Json& value, const std::string& path, FieldErrors& errors);

class JsonFields {
 public:
  // `path` names the object ("" for the body, "items[2]", ...).
  JsonFields(const Json& object, std::string path, FieldErrors& errors)
      : object_(object), path_(std::move(path)), errors_(errors) {}

  std::string Path(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
  void Fail(const std::string& field, std::string reason) {
    errors_.push_back({field, std::move(reason)});
  }
  FieldErrors& errors() { return errors_; }

  // The member, or null when it is absent or JSON null.
  const Json* Member(const char* name) const;
  bool Present(const char* name) const { return Member(name) != nullptr; }

  // Each reader notes what is wrong and gives nothing then, or when an optional
  // field is absent.

  // A number of at most `decimals` decimals, `low` to `high` (both scaled).
  std::optional<std::int64_t> Number(const char* name, int decimals, std::int64_t low,
                                     std::int64_t high, bool required);
  // A string, or a whole number taken as its digits.
  std::optional<std::string> Word(const char* name, bool required);
  // Printer text (see PrinterText).
  std::optional<std::string> Text(const char* name, std::size_t maxLength, bool required,
                                  const char* allowedControls = "");
  // One of the names of the table: its value.
  std::optional<int> OneOf(const char* name, const NamedValue* table, std::size_t count,
                           bool required);
  template <std::size_t N>
  std::optional<int> OneOf(const char* name, const NamedValue (&table)[N], bool required) {
    return OneOf(name, table, N, required);
  }
  // An array with at least one element.
  const Json* List(const char* name, bool required, const char* whenEmpty);

 private:
  const Json& object_;
  std::string path_;
  FieldErrors& errors_;
};

}  // namespace kestrell::http
