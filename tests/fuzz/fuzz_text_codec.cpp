// The conversions between code page 1251, UTF-16 and UTF-8, and the printer's
// letters as the link, the simulator and the bridge each convert them.
#include <cstdint>
#include <string>

#include "tools/fiscal_printer_sim/codepage.h"
#include "server/link/device_link.h"
#include "tests/fuzz/fuzz_check.h"
#include "bridge/core/sales_lines.h"
#include "common/text_codec.h"

using namespace tallerin;

namespace {

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::size_t CodePoints(const std::u16string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++count) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
  }
  return count;
}

bool HasLoneSurrogate(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsSurrogate(text[i])) continue;
    if (text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

void CheckCp1251(const std::string& cp1251) {
  const std::u16string wide = Utf16FromCp1251(cp1251);
  FUZZ_CHECK(wide.size() == cp1251.size());
  FUZZ_CHECK(Cp1251FromUtf16(wide) == cp1251);
  const std::string utf8 = Utf8FromCp1251(cp1251);
  FUZZ_CHECK(Cp1251FromUtf8(utf8) == cp1251);
  FUZZ_CHECK(Utf8FromUtf16(wide) == utf8);
  FUZZ_CHECK(Utf16FromUtf8(utf8) == wide);
  FUZZ_CHECK(simulator::Cp1251ToUtf8(cp1251) == utf8);
  FUZZ_CHECK(simulator::Utf8ToCp1251(utf8) == cp1251);
}

// The printer's letters: the link's conversion is its own inverse and agrees with
// the simulator's byte for byte; the bridge's DOS table agrees with it for letters.
void CheckPrinterLetters(const std::string& cp1251) {
  std::string printer = cp1251;
  ConvertDeviceText(reinterpret_cast<uint8_t*>(printer.data()), printer.size());
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    const auto b = static_cast<unsigned char>(cp1251[i]);
    FUZZ_CHECK(static_cast<unsigned char>(printer[i]) == simulator::Cp1251ToPrinter(b));
    FUZZ_CHECK(simulator::PrinterToCp1251(simulator::Cp1251ToPrinter(b)) == b);
  }
  FUZZ_CHECK(simulator::LineToUtf8(printer, simulator::TextTable::Printer) ==
             Utf8FromCp1251(cp1251));
  FUZZ_CHECK(simulator::LineToUtf8(cp1251, simulator::TextTable::Cp1251) == Utf8FromCp1251(cp1251));
  std::string twice = printer;
  ConvertDeviceText(reinterpret_cast<uint8_t*>(twice.data()), twice.size());
  FUZZ_CHECK(twice == cp1251);

  const std::string dos = kestrell::EncodeForDos(cp1251);
  FUZZ_CHECK(dos.size() == cp1251.size());
  FUZZ_CHECK(kestrell::EncodeForDos(dos) == dos);
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    if (static_cast<unsigned char>(cp1251[i]) >= 0xC0)
      FUZZ_CHECK(dos[i] == printer[i]);
    else
      FUZZ_CHECK(dos[i] == cp1251[i]);
  }
}

void CheckUtf16(const std::u16string& wide) {
  const std::string cp1251 = Cp1251FromUtf16(wide);
  FUZZ_CHECK(cp1251.size() == CodePoints(wide));
  const std::string utf8 = Utf8FromUtf16(wide);
  FUZZ_CHECK(Cp1251FromUtf8(utf8) == cp1251);
  if (!HasLoneSurrogate(wide)) FUZZ_CHECK(Utf16FromUtf8(utf8) == wide);
}

// Any bytes as UTF-8: what they decode to encodes back to the same characters.
void CheckUtf8(const std::string& bytes) {
  const std::u16string wide = Utf16FromUtf8(bytes);
  const std::string utf8 = Utf8FromUtf16(wide);
  FUZZ_CHECK(Utf16FromUtf8(utf8) == wide || HasLoneSurrogate(wide));
  FUZZ_CHECK(Cp1251FromUtf8(bytes).size() <= bytes.size());
}

}  // namespace

// The conversions go character by character, and a character is at most four
// bytes: longer inputs find nothing more, only more slowly.
constexpr std::size_t kLongestText = 256;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size > kLongestText) return -1;  // not kept in the corpus
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  CheckCp1251(text);
  CheckPrinterLetters(text);
  CheckUtf8(text);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide += char16_t(bytes[i] | (bytes[i + 1] << 8));
  CheckUtf16(wide);
  return 0;
}
