#include "bridge/core/sales_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/text_codec.h"

namespace kestrell {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Utf8(const char* text) { return tallerin::Cp1251FromUtf8(text); }

// Valid UTF-8 with at least one character beyond ASCII.
bool LooksLikeUtf8(std::string_view bytes) {
  // The lead byte gives the sequence length, and each following byte must be 10xxxxxx. An
  // ASCII-only text returns false and stays code page 1251, which encodes ASCII alike.
  bool beyondAscii = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4;
    else
      return false;
    // A sequence cut off by the end of the text makes the whole text not UTF-8.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    beyondAscii = beyondAscii || length > 1;
    i += length;
  }
  return beyondAscii;
}

// The complete lines of the text and the bytes they take: a line is complete when
// a line break (CR LF, CR or LF) ends it; a NUL byte ends the text.
SalesLines CompleteLines(std::string_view text, std::size_t& length) {
  SalesLines lines;
  length = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break: "ab\r\ncd" yields the line "ab" with length 4, and "cd" stays out
    // until a break ends it.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
    length = start;
  }
  return lines;
}

bool IsPrintableLine(const std::string& line) { return !IsLineMarkedDone(line); }

}  // namespace

SalesFileContent DecodeSalesFile(std::string_view bytes) {
  SalesFileContent content;
  std::string_view text = bytes;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    content.byteOrderMark = true;
    content.encoding = SalesFileEncoding::Utf8;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t length = 0;
  content.fileLines = CompleteLines(text, length);
  // Only the complete lines are printed, so only they decide: a line still being
  // written may end inside a character.
  if (!content.byteOrderMark && LooksLikeUtf8(text.substr(0, length))) {
    content.encoding = SalesFileEncoding::Utf8;
  }
  // completeLength counts from the file's first byte, so the three mark bytes are added back.
  content.completeLength = length + (content.byteOrderMark ? kByteOrderMark.size() : 0);
  if (content.encoding == SalesFileEncoding::Utf8) {
    content.lines.reserve(content.fileLines.size());
    for (const std::string& line : content.fileLines) {
      content.lines.push_back(tallerin::Cp1251FromUtf8(line));
    }
  } else {
    content.lines = content.fileLines;
  }
  return content;
}

std::string EncodeSalesFile(const SalesFileContent& content, const SalesLines& fileLines,
                            std::string_view tail) {
  std::string bytes = content.byteOrderMark ? std::string(kByteOrderMark) : std::string();
  bytes += JoinSalesLines(fileLines);
  bytes += tail;
  return bytes;
}

bool IsLineMarkedDone(std::string_view line) {
  const std::size_t header = line.find(';');
  if (header == std::string_view::npos || RecordTypeOf(line) == '\0') return false;
  const auto commas =
      std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(header), ',');
  // A line counts as done when the header before its first ';' has at least four commas and
  // IsLinePending does not call it pending. A line with no ';' or no record type is never done.
  return commas >= 4 && !IsLinePending(line);
}

bool ReadSalesNumber(std::string_view text, double& value) {
  std::string digits = TrimLine(text);
  // from_chars takes no leading '+', so it is removed here; a leading '-' is left for from_chars.
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  if (digits.empty()) return false;
  std::size_t points = 0;
  for (char& c : digits) {
    // A comma is read as a decimal point: "1,5" gives 1.5, while "1.234,5" has two points and is
    // refused.
    if (c == ',') c = '.';
    points += c == '.' ? 1 : 0;
  }
  // Two points or commas: a thousands separator, which a sales file must not use.
  if (points > 1 || digits.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

std::string PrinterNumber(std::string_view text) {
  std::string number(text);
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  return number;
}

namespace {

// Hundredths rounded half away from zero, kept far beyond what a printer takes (9
// digits) so that sums of them stay in range.
std::int64_t RoundedHundredths(double hundredths) {
  constexpr double kLimit = 1e12;
  // The negated test also catches NaN, which goes to the positive limit because NaN < 0 is false.
  // Values beyond ±1e12 hundredths are clamped.
  if (!(std::fabs(hundredths) <= kLimit)) return hundredths < 0 ? -kLimit : kLimit;
  return std::llround(hundredths);
}

}  // namespace

std::int64_t AmountTimes100(double value) { return RoundedHundredths(value * 100); }

std::int64_t SaleAmountTimes100(double price, double quantity) {
  // Whole hundredths times whole thousandths: a half of the product is a double exactly.
  return RoundedHundredths(std::round(price * 100) * std::round(quantity * 1000) / 1000);
}

FileCheck CheckSalesFile(const SalesFileContent& content, const SaleNumberRules& rules) {
  const SalesLines& lines = content.lines;
  FileCheck check;
  // When LastRecordPending finds neither a pending T nor a pending C, the default FileCheck is
  // returned with no line checked.
  if (!LastRecordPending(lines, 'T') && !LastRecordPending(lines, 'C')) return check;

  auto reject = [&](std::size_t index, const std::string& reason) {
    check.verdict = FileVerdict::Reject;
    check.line = index + 1;
    check.reason = reason;
    return check;
  };
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  bool saleWaitsForTotal = false;
  std::size_t waitingSale = 0;
  std::optional<std::size_t> unpLine, reversalLine;
  std::string givenUnp;
  bool sold = false;
  std::int64_t goodsTimes100 = 0, paidOutTimes100 = 0;  // of a reversal
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = TrimLine(lines[i]);
    if (line.size() < 2 || !IsPrintableLine(line)) continue;
    double number = 0;
    switch (line.front()) {
      case 'S': {
        const std::string price = WordAt(line, 3, kFieldDelimiters);
        const std::string quantity = WordAt(line, 4, kFieldDelimiters);
        double priceValue = 0;
        if (!ReadSalesNumber(price, priceValue))
          return reject(i, Utf8("неразбираема цена ") + quoted(price));
        if (!ReadSalesNumber(quantity, number)) {
          return reject(i, Utf8("неразбираемо количество ") + quoted(quantity));
        }
        goodsTimes100 += SaleAmountTimes100(priceValue, number);
        // waitingSale keeps the first S of a run not yet closed by a T; it is the line reported
        // when the file ends without one.
        if (!saleWaitsForTotal) waitingSale = i;
        saleWaitsForTotal = true;
        sold = true;
        break;
      }
      case 'T': {
        const std::string code = TrimLine(WordAt(line, 6, kHeaderAndFieldDelimiters));
        const std::string amount = WordAt(line, 3, kFieldDelimiters);
        const bool codeReadable =
            !code.empty() &&
            code.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
                std::string::npos;
        if (!codeReadable) return reject(i, Utf8("неразбираем код на плащане ") + quoted(code));
        // An empty amount is accepted and adds nothing to what is paid out.
        if (!TrimLine(amount).empty()) {
          if (!ReadSalesNumber(amount, number)) {
            return reject(i, Utf8("неразбираема сума ") + quoted(amount));
          }
          // A reversal pays out what its goods are worth, never more: there is no change.
          paidOutTimes100 += AmountTimes100(number);
          // Only a reversal that has sold goods is limited: goods of 500 with T amounts of 300 and
          // then 250 reject the second T, at 550.
          if (reversalLine && sold && paidOutTimes100 > goodsTimes100) {
            return reject(i, Utf8("сторното изплаща повече от стоките си: ") + quoted(amount));
          }
        }
        saleWaitsForTotal = false;
        break;
      }
      case 'U': {
        if (unpLine) return reject(i, Utf8("втори ред U"));
        const std::string fault = ReadUnpLine(line, rules.deviceSerial, givenUnp);
        if (!fault.empty()) return reject(i, fault);
        unpLine = i;
        break;
      }
      case 'R': {
        if (reversalLine) return reject(i, Utf8("втори ред R"));
        // An R line after any S is refused, and a reversal also needs UNPs enabled in the rules,
        // since it carries its sale's UNP.
        if (sold) return reject(i, Utf8("ред R след продажба: сторното е в началото на файла"));
        const std::string fault = ReadReversalLine(line, rules.deviceSerial, check.opening);
        if (!fault.empty()) return reject(i, fault);
        if (!rules.unp) {
          return reject(i, Utf8("сторно без УНП: в Fisk.ini е ") + kUniqueSaleNumbersKey + "=0");
        }
        reversalLine = i;
        break;
      }
      default:
        break;
    }
  }
  // After the loop the checks run in order: an S left without a T, a reversal without S lines,
  // then a U line in a reversal.
  if (saleWaitsForTotal) return reject(waitingSale, Utf8("продажба без ред T след нея"));
  if (reversalLine && !sold) return reject(*reversalLine, Utf8("сторно без стоки (редове S)"));
  if (reversalLine && unpLine) {
    return reject(*unpLine, Utf8("ред U в сторно: сторното носи УНП-то на продажбата"));
  }
  // A reversal's UNP was already set in check.opening by ReadReversalLine. A sale takes the U
  // line's UNP, which is empty when there is none, and only when the rules use UNPs.
  if (!reversalLine && rules.unp) check.opening.unp = givenUnp;
  check.verdict = FileVerdict::Print;
  return check;
}

}  // namespace kestrell
