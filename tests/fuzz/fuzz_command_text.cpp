// The command-text parser of ExecuteCommand, the reading of numbers from reply data
// and the writing of amounts, and the texts of the printer's status bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/automation/command_language.h"
#include "tests/fuzz/fuzz_check.h"
#include "server/link/messages.h"
#include "server/link/status.h"
#include "common/text_codec.h"

using namespace tallerin;

namespace {

void CheckStatusText(const uint8_t status[6]) {
  const std::string separator = "|\n";
  const std::string text = StatusText(status, separator);
  std::size_t expected = separator.size();
  for (const StatusBitText& bit : kStatusBitTexts) {
    if (status[bit.byteIndex] & bit.mask)
      expected += Cp1251FromUtf8(bit.text).size() + separator.size();
  }
  FUZZ_CHECK(text.size() == expected);
  FUZZ_CHECK(text.compare(0, separator.size(), separator) == 0);
  FUZZ_CHECK(HasSummaryError(status) == (((status[0] | status[4]) & kSummaryErrorMask) != 0));
}

void CheckCommand(const std::string& text) {
  const ParsedCommand parsed = ParseCommandText(text);
  if (parsed.outcome == ParsedCommand::Outcome::kUnknownCommand) return;
  // A known command has a word: the text is not blank.
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r')))
    ++start;
  FUZZ_CHECK(start < text.size());
  if (parsed.outcome == ParsedCommand::Outcome::kDataTooLong) return;
  FUZZ_CHECK(parsed.dataLength <= kMaxCommandData);
  FUZZ_CHECK(parsed.data[parsed.dataLength] == 0);
  // The data is the end of the text, byte for byte.
  FUZZ_CHECK(text.size() >= parsed.dataLength);
  FUZZ_CHECK(std::memcmp(text.data() + text.size() - parsed.dataLength, parsed.data,
                         parsed.dataLength) == 0);
}

void CheckAmounts(const std::string& replyData) {
  double values[7];
  const std::size_t read = ScanReplyNumbers(replyData, "iddddii", values, 7);
  FUZZ_CHECK(read <= 7);
  for (std::size_t i = read; i < 7; ++i) FUZZ_CHECK(values[i] == 0);
  for (std::size_t i = 0; i < 7; ++i) {
    std::string text = "unchanged";
    if (!FormatAmount(values[i], text)) {
      FUZZ_CHECK(text.empty());
      FUZZ_CHECK(!std::isfinite(values[i]) || std::fabs(values[i]) >= kAmountLimit);
      continue;
    }
    FUZZ_CHECK(text.size() >= 4 && text[text.size() - 3] == '.');
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    FUZZ_CHECK(result.ec == std::errc() && result.ptr == text.data() + text.size());
    FUZZ_CHECK(std::fabs(back - values[i]) <= 0.005 + std::fabs(values[i]) * 1e-15);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  uint8_t status[6] = {};
  for (uint8_t& b : status) b = input.ConsumeIntegral<uint8_t>();
  CheckStatusText(status);
  const int32_t result = input.ConsumeIntegral<int32_t>();
  FUZZ_CHECK(LinkErrorText(result).empty() == (result == 0));

  const std::string replyData = input.ConsumeRandomLengthString(64);
  CheckAmounts(replyData);

  const std::vector<uint8_t> rest = input.ConsumeRemainingBytes<uint8_t>();
  // The rest is UTF-16, as a command text reaches the automation object; it parses
  // the code page 1251 text the object makes of it.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    text += char16_t(rest[i] | (rest[i + 1] << 8));
  CheckCommand(Cp1251FromUtf16(text));
  return 0;
}
