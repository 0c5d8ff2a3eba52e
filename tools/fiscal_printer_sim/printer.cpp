#include "tools/fiscal_printer_sim/printer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tallerin::simulator {
namespace {

constexpr int kWidth = 42;  // characters per paper line
const char* const kDefaultPassword = "40729";
const char* const kGroupLetters[kGroups] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З"};

// Work times in ms: the printer answers with SYN while it is busy.
constexpr int kWorkOpen = 100;
constexpr int kWorkTotal = 100;
constexpr int kWorkClose = 300;
constexpr int kWorkNonFiscal = 100;
constexpr int kWorkReport = 300;
constexpr int kWorkZReport = 400;
constexpr int kWorkDuplicate = 200;

// The kinds of payment of a total (0x35) by their letter, in the order the daily
// reports print them: the first four kinds always, the others when the day has any.
struct PaymentKind {
  char mode;
  const char* name;
  bool alwaysShown;
};
constexpr char kCash = 'P';  // the only kind that gives change
constexpr PaymentKind kPaymentKinds[] = {
    {'C', "ЧЕК", true},
    {'D', "КУПОН", true},
    {'I', "ВЪНШНИ КУПОНИ", false},
    {'J', "АМБАЛАЖ", false},
    {'K', "ВЪТРЕШНО ПОТРЕБЛЕНИЕ", false},
    {'L', "ПОВРЕДИ", false},
    {'M', "БАНКОВ ПРЕВОД", false},
    {'N', "КРЕДИТ", true},
    {kCash, "В БРОЙ", true},
    {'Q', "РЕЗЕРВ 1", false},
    {'U', "РЕЗЕРВ 2", false},
};

const PaymentKind* FindPaymentKind(char mode) {
  for (const auto& k : kPaymentKinds)
    if (k.mode == mode) return &k;
  return nullptr;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number with "." or "," as the point and at most `decimals`
// places, returned scaled by 10^decimals.
bool ParseFixed(const std::string& s, int decimals, bool allowSign, long long& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (!allowSign) return false;
    neg = s[i] == '-';
    ++i;
  }
  long long whole = 0, frac = 0;
  int intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (++intDigits > 10) return false;
    whole = whole * 10 + (s[i++] - '0');
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (++fracDigits > decimals) return false;
      frac = frac * 10 + (s[i++] - '0');
    }
  }
  if (i != s.size() || intDigits + fracDigits == 0) return false;
  for (int d = fracDigits; d < decimals; ++d) frac *= 10;
  long long scale = 1;
  for (int d = 0; d < decimals; ++d) scale *= 10;
  out = whole * scale + frac;
  if (neg) out = -out;
  return true;
}

// The most an amount of money takes either way: a price, a payment, a modifier's
// amount, the cash put in or taken out.
constexpr Money kMaxAmount = 999999999;

// An amount of money with at most 2 decimals (a sign allowed with `allowSign`) in
// hundredths, no further from zero than kMaxAmount.
bool ParseAmount(const std::string& s, bool allowSign, Money& out) {
  return ParseFixed(s, 2, allowSign, out) && out >= -kMaxAmount && out <= kMaxAmount;
}

std::string FormatQty(long long q) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", q / 1000, q % 1000);
  return buf;
}

std::string Pad(int n, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, n);
  return buf;
}

// Tax group from its letter in either text table (А..З at 0x80..0x87 or 0xC0..0xC7).
int TaxGroup(unsigned char b) {
  if (b >= 0x80 && b < 0x80 + kGroups) return b - 0x80;
  if (b >= 0xC0 && b < 0xC0 + kGroups) return b - 0xC0;
  return -1;
}

// Whether the groups after the first four have a sum to show.
bool LaterGroupsUsed(const GroupSums& sums) {
  for (int g = kFirstGroups; g < kGroups; ++g)
    if (sums[g] != 0) return true;
  return false;
}

// Sums of a state line: the four of А..Г, or all eight.
bool LoadGroups(const std::vector<long long>& n, GroupSums& sums) {
  if (n.size() != std::size_t{kFirstGroups} && n.size() != std::size_t{kGroups}) return false;
  sums.fill(0);
  std::copy(n.begin(), n.end(), sums.begin());
  return true;
}

// ",А,Б,В,Г" of a reply or state line, then ",Д,Е,Ж,З" when one of those has a sum;
// the sums as amounts or, with `hundredths`, as integers.
std::string GroupFields(const GroupSums& sums, bool hundredths) {
  std::string out;
  const int count = LaterGroupsUsed(sums) ? kGroups : kFirstGroups;
  for (int g = 0; g < count; ++g)
    out += "," + (hundredths ? std::to_string(sums[g]) : FormatMoney(sums[g]));
  return out;
}

// A discount (negative) or a surcharge (positive) on a sale or on the subtotal:
// a percent in hundredths of a percent, or an amount in hundredths. Zero: none.
struct Modifier {
  bool percent = false;
  long long value = 0;
};

// Wide enough for a product of two sums in hundredths.
__extension__ typedef __int128 Wide;

constexpr long long kMaxPercent = 9999;  // 99.99 %

// The text after "," (a percent) or "$" (an amount): up to 2 decimals, a sign allowed.
bool ParseModifier(char mark, const std::string& text, Modifier& m) {
  m.percent = mark == ',';
  if (!m.percent) return ParseAmount(text, true, m.value);
  return ParseFixed(text, 2, true, m.value) && m.value >= -kMaxPercent && m.value <= kMaxPercent;
}

// What the modifier adds to `base` (negative: takes off): a percent of it rounded
// to the hundredth, halves away from zero, or the amount itself. False when that
// is more than a modifier may take off or add.
bool ModifierAmount(const Modifier& m, Money base, Money& amount) {
  amount = m.value;
  if (m.percent) {
    const Wide exact = static_cast<Wide>(base) * m.value;  // hundredths x 10^4
    const Wide rounded = ((exact < 0 ? -exact : exact) + 5000) / 10000;
    if (rounded > kMaxAmount) return false;
    amount = static_cast<Money>(exact < 0 ? -rounded : rounded);
  }
  return true;
}

// "ОТСТЪПКА -10.00%", "НАДБАВКА 5.00%"; an amount has the word alone.
std::string ModifierLabel(const Modifier& m) {
  return std::string(m.value < 0 ? "ОТСТЪПКА" : "НАДБАВКА") +
         (m.percent ? " " + FormatMoney(m.value) + "%" : "");
}

// Spreads `amount` over the groups in proportion to their sums (none below zero,
// their total above zero): each group's share is cut to whole hundredths towards
// zero, and the hundredths still missing go one each to the groups with the
// largest cut-off remainders, the earlier group first on a tie. So the shares add
// up to `amount` exactly, and a discount no bigger than the total takes no group
// below zero.
void Spread(Money amount, GroupSums& groups) {
  const Money total = Sum(groups);
  const Money whole = amount < 0 ? -amount : amount;
  GroupSums share{};
  std::array<long long, kGroups> remainder{};  // below `total`
  Money given = 0;
  for (int g = 0; g < kGroups; ++g) {
    const Wide exact = static_cast<Wide>(whole) * groups[g];
    share[g] = static_cast<Money>(exact / total);
    remainder[g] = static_cast<long long>(exact % total);
    given += share[g];
  }
  for (Money left = whole - given; left > 0; --left) {
    int largest = 0;
    for (int g = 1; g < kGroups; ++g)
      if (remainder[g] > remainder[largest]) largest = g;
    ++share[largest];
    remainder[largest] = -1;
  }
  for (int g = 0; g < kGroups; ++g) groups[g] += amount < 0 ? -share[g] : share[g];
}

// The figures of a sale after its tax group, "<price>[*qty][,percent|$amount]".
// The price and the quantity each take one decimal point, "." or ","; so a ","
// after a number that has its point already, or before a sign, starts the percent:
// "1,50" is a price of 1.50, "1.50,10" and "1,50,10" that price and 10 % more,
// "1,-10" a price of 1 and 10 % off. `mark` is ',' or '$' with a modifier, else 0.
bool CutSaleFigures(const std::string& s, std::string& price, std::string& qty, char& mark,
                    std::string& modifier) {
  std::string figures = s;
  mark = 0;
  const auto dollar = s.find('$');
  if (dollar != std::string::npos) {
    mark = '$';
    modifier = s.substr(dollar + 1);
    figures = s.substr(0, dollar);
  }
  bool point = false;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const char c = figures[i];
    if (c == '*') {
      point = false;
    } else if (c == '.') {
      point = true;
    } else if (c == ',') {
      const bool signFollows =
          i + 1 < figures.size() && (figures[i + 1] == '-' || figures[i + 1] == '+');
      if (!point && !signFollows) {
        point = true;
        continue;
      }
      if (mark) return false;  // a percent and an amount
      mark = ',';
      modifier = figures.substr(i + 1);
      figures.resize(i);
      break;
    }
  }
  const auto star = figures.find('*');
  price = figures.substr(0, star);
  qty = star == std::string::npos ? "1" : figures.substr(star + 1);
  return true;
}

// DDMMYY -> YYMMDD as a number, for comparing dates; -1 when not a date.
int DateKey(const std::string& s) {
  if (s.size() != 6 || !AllDigits(s)) return -1;
  int d = std::stoi(s.substr(0, 2)), m = std::stoi(s.substr(2, 2)), y = std::stoi(s.substr(4, 2));
  if (d < 1 || d > 31 || m < 1 || m > 12) return -1;
  return y * 10000 + m * 100 + d;
}

bool LatinOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool LatinOrDigits(const std::string& s) {
  for (char c : s)
    if (!LatinOrDigit(c)) return false;
  return true;
}

// A unique sale number: "<this printer's serial>-<4 operator letters>-<7 digits>",
// the number from 0000001.
bool ValidUnp(const std::string& unp, const std::string& serial) {
  if (unp.size() != 21 || unp[8] != '-' || unp[13] != '-') return false;
  const std::string number = unp.substr(14);
  return LatinOrDigits(unp.substr(0, 8)) && unp.compare(0, 8, serial) == 0 &&
         LatinOrDigits(unp.substr(9, 4)) && AllDigits(number) && number != std::string(7, '0');
}

// "DD-MM-YY HH:MM:SS", a real day of the calendar (years 2000..2099).
bool ValidDateTime(const std::string& s) {
  static const char kPattern[] = "99-99-99 99:99:99";
  if (s.size() != sizeof kPattern - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (kPattern[i] == '9' ? s[i] < '0' || s[i] > '9' : s[i] != kPattern[i]) return false;
  auto at = [&s](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  const int day = at(0), month = at(3), year = at(6);
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  if (month == 2 && day == 29 && year % 4 != 0) return false;
  return at(9) <= 23 && at(12) <= 59 && at(15) <= 59;
}

// The reasons of a reversal, by their code.
const char* const kReversalReasons[] = {"ОПЕРАТОРСКА ГРЕШКА", "ВРЪЩАНЕ ИЛИ РЕКЛАМАЦИЯ",
                                        "НАМАЛЯВАНЕ НА ДАНЪЧНАТА ОСНОВА"};

// The data of an opening (0x30):
//   op,password,till                       a sale
//   op,password,till,UNP                   a sale with its unique sale number
//   op,password,till,UNP,S,reason,fiscal receipt no,DD-MM-YY HH:MM:SS,fm serial
//                                          a reversal of the receipt named
struct Opening {
  int op = 0;
  std::string password;
  std::string till;
  std::string unp;  // empty: none
  bool reversal = false;
  int reason = 0;            // index into kReversalReasons
  int original = 0;          // the reversed receipt's fiscal receipt number
  std::string originalTime;  // as that receipt printed it
  std::string originalFm;    // serial of the fiscal memory that printed it
};

bool ParseOpening(const std::string& data, const std::string& serial, Opening& o) {
  auto f = Split(data, ',');
  if (f.size() != 3 && f.size() != 4 && f.size() != 9) return false;
  if (!AllDigits(f[0]) || f[0].size() > 2 || !AllDigits(f[2]) || f[2].size() > 5) return false;
  o.op = std::stoi(f[0]);
  o.password = f[1];
  o.till = f[2];
  if (o.op < 1 || o.op > kOperators || std::stoi(o.till) < 1) return false;
  if (f.size() == 3) return true;
  o.unp = f[3];
  if (!ValidUnp(o.unp, serial)) return false;
  if (f.size() == 4) return true;
  o.reversal = true;
  if (f[4] != "S" || f[5].size() != 1 || f[5][0] < '0' || f[5][0] > '2') return false;
  o.reason = f[5][0] - '0';
  if (!AllDigits(f[6]) || f[6].size() > 9) return false;
  o.original = std::stoi(f[6]);
  o.originalTime = f[7];
  o.originalFm = f[8];
  return o.original > 0 && ValidDateTime(o.originalTime) && o.originalFm.size() == 8 &&
         LatinOrDigits(o.originalFm);
}

}  // namespace

Money Sum(const GroupSums& groups) {
  Money sum = 0;
  for (Money m : groups) sum += m;
  return sum;
}

std::string FormatMoney(Money m) {
  char buf[40];
  Money a = m < 0 ? -m : m;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", m < 0 ? "-" : "", a / 100, a % 100);
  return buf;
}

Printer::Printer(Config cfg, JournalFn journal, ClockFn clock)
    : cfg_(std::move(cfg)), journal_(std::move(journal)), clock_(std::move(clock)) {
  for (auto& p : cfg_.passwords)
    if (p.empty()) p = kDefaultPassword;
  LoadState();
}

std::time_t Printer::Now() const { return (clock_ ? clock_() : std::time(nullptr)) + clockOffset_; }

std::string Printer::DateText() const {
  std::time_t t = Now();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d-%m-%y", &tm);
  return buf;
}

std::string Printer::TimeText() const {
  std::time_t t = Now();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// ---- journal ---------------------------------------------------------------

void Printer::Print(const std::string& utf8) {
  if (capture_) receiptLines_.push_back(utf8);
  if (journal_) journal_(utf8);
}

void Printer::Row(const std::string& left, const std::string& right) {
  if (right.empty()) {
    Print(left);
    return;
  }
  std::size_t used = Utf8Length(left) + Utf8Length(right);
  std::size_t gap = used + 1 < static_cast<std::size_t>(kWidth) ? kWidth - used : 1;
  Print(left + std::string(gap, ' ') + right);
}

void Printer::Center(const std::string& text) {
  std::size_t len = Utf8Length(text);
  std::size_t indent = len < static_cast<std::size_t>(kWidth) ? (kWidth - len) / 2 : 0;
  Print(std::string(indent, ' ') + text);
}

void Printer::Separator() {
  if (journal_) journal_(std::string(kWidth, '='));
}

void Printer::Header(const std::string& title) {
  Center("ТЕСТОВ МАГАЗИН");
  Center("гр. София, ул. Примерна 1");
  Row("ЕИК " + cfg_.taxNumber, "");
  if (!title.empty()) Center(title);
}

void Printer::Footer(const std::string& title) {
  Row(DateText(), TimeText());
  Row(cfg_.serial, cfg_.fmSerial);
  Center(title);
}

void Printer::PrintLines(const std::string& utf8) {
  for (const auto& l : Split(utf8, '\n'))
    if (!l.empty()) Print(l);
}

void Printer::StartSlip() {
  ++receipts_;
  Header("");
  Row("БОН № " + Pad(receipts_, 6), "");
}

void Printer::EndSlip() {
  Footer("СЛУЖЕБЕН БОН");
  Separator();
}

void Printer::GroupRows(const std::string& label, const GroupSums& sums) {
  for (int g = 0; g < kGroups; ++g)
    if (g < kFirstGroups || sums[g] != 0) Row(label + kGroupLetters[g], FormatMoney(sums[g]));
}

// ---- status ----------------------------------------------------------------

Status Printer::status() const {
  Status s;
  s.fill(st::kAlways);
  if (cond_.coverOpen) s[1] |= st::kCoverOpen;
  if (cond_.paper == Conditions::Paper::Out) s[2] |= st::kPaperOut;
  if (cond_.paper == Conditions::Paper::Low) s[2] |= st::kPaperLow;
  if (fiscalOpen_) s[2] |= st::kFiscalOpen;
  if (nonFiscalOpen_) s[2] |= st::kNonFiscalOpen;
  if (cond_.memory == Conditions::Memory::Full) s[4] |= st::kMemoryFull;
  if (cond_.memory == Conditions::Memory::Low) s[4] |= st::kMemoryLow;
  return s;
}

bool Printer::CanPrint() const { return cond_.paper != Conditions::Paper::Out && !cond_.coverOpen; }

bool Printer::PrintsOnPaper(unsigned char cmd) {
  switch (cmd) {
    case 0x26:
    case 0x27:
    case 0x2A:
    case 0x30:
    case 0x31:
    case 0x33:
    case 0x35:
    case 0x36:
    case 0x38:
    case 0x45:
    case 0x49:
    case 0x4F:
    case 0x5E:
    case 0x5F:
    case 0x69:
    case 0x6C:
    case 0x6D:
      return true;
    default:
      return false;
  }
}

Reply Printer::Execute(unsigned char cmd, const std::string& data) {
  Outcome o;
  if (PrintsOnPaper(cmd) && !CanPrint())
    o.err = Err::Mechanism;
  else
    o = Dispatch(cmd, data);

  Reply r;
  r.status = status();
  switch (o.err) {
    case Err::None:
      break;
    case Err::Syntax:
      r.status[0] |= st::kSyntax;
      break;
    case Err::Invalid:
      r.status[0] |= st::kInvalidCommand;
      break;
    case Err::Mode:
      r.status[1] |= st::kFiscalMode;
      break;
    case Err::Mechanism:
      r.status[0] |= st::kMechanism;
      break;
  }
  // Every error bit comes with its summary bit, so the caller sees a failure.
  if ((r.status[0] & 0x17) || (r.status[1] & 0x36) || (r.status[2] & 0x05))
    r.status[0] |= st::kSummary;
  if (r.status[4] & 0x15) r.status[4] |= st::kSummary;
  if (o.err == Err::None) {
    r.data = Utf8ToLine(o.text, cfg_.table);
    r.workMs = o.workMs;
  }
  return r;
}

Printer::Outcome Printer::Dispatch(unsigned char cmd, const std::string& data) {
  switch (cmd) {
    case 0x26:
      return OpenNonFiscal();
    case 0x27:
      return CloseNonFiscal();
    case 0x2A:
      return NonFiscalText(data);
    case 0x30:
      return OpenFiscal(data);
    case 0x31:
      return Sale(data);
    case 0x33:
      return Subtotal(data);
    case 0x35:
      return Total(data);
    case 0x36:
      return FiscalText(data);
    case 0x38:
      return CloseFiscal();
    case 0x3D:
      return SetDateTime(data);
    case 0x3E:
    case 0x3F:  // 0x3F also shows it on the display; nothing is printed
      return {Err::None, DateText() + " " + TimeText(), 0};
    case 0x45:
      return DailyReport(data);
    case 0x46:
      return CashInOut(data);
    case 0x49:
    case 0x4F:
    case 0x5E:
    case 0x5F:
      return MemoryReport(cmd, data);
    case 0x4A:
      return {};
    case 0x4C:
      return ReceiptInfo(data);
    case 0x5A:
      return Identity(data);
    case 0x63:
      return {Err::None, cfg_.taxNumber + ",ЕИК", 0};
    case 0x67:
      return VoidInfo();
    case 0x69:
    case 0x6C:
      return OperatorReport(data);
    case 0x6D:
      return Duplicate();
    case 0x80: {
      std::string letters;
      for (int b = 0xC0; b <= 0xFF; ++b) letters += static_cast<char>(b);
      return {Err::None, "КОДОВА ТАБЛИЦА: " + Cp1251ToUtf8(letters), 0};
    }
    default:
      return {Err::Invalid, "", 0};
  }
}

// ---- fiscal receipt --------------------------------------------------------

Printer::Outcome Printer::OpenFiscal(const std::string& data) {
  if (AnyOpen()) return {Err::Mode, "", 0};
  if (cond_.memory == Conditions::Memory::Full) return {Err::Mode, "", 0};
  Opening o;
  if (!ParseOpening(data, cfg_.serial, o) || o.password != cfg_.passwords[o.op - 1])
    return {Err::Syntax, "", 0};

  fiscalOpen_ = true;
  operator_ = o.op;
  reversal_ = o.reversal;
  groups_.fill(0);
  voids_ = 0;
  items_ = 0;
  paying_ = false;
  paid_ = 0;
  payments_.clear();
  receiptLines_.clear();
  ++receipts_;
  ++fiscalReceipts_;
  if (!o.unp.empty()) RecordUnp(o.unp, o.reversal);
  capture_ = true;
  Header("");
  Row("ОПЕРАТОР " + std::to_string(o.op), "КАСА " + o.till);
  Row("БОН № " + Pad(receipts_, 6), "ФБ № " + Pad(fiscalReceipts_, 6));
  if (!o.unp.empty()) Row("УНП: " + o.unp, "");
  if (o.reversal) {
    Row(std::string("СТОРНО: ") + kReversalReasons[o.reason], "");
    Row("КЪМ ФБ № " + Pad(o.original, 6), o.originalTime);
    Row("ФП № " + o.originalFm, "");
  }
  SaveState();
  return {Err::None, std::to_string(receipts_) + "," + std::to_string(fiscalReceipts_), kWorkOpen};
}

void Printer::RecordUnp(const std::string& unp, bool reversal) {
  auto& seen = reversal ? dayStornoUnps_ : dayUnps_;
  if (std::find(seen.begin(), seen.end(), unp) != seen.end())
    ++dayUnpRepeats_;
  else
    seen.push_back(unp);
}

Printer::Outcome Printer::Sale(const std::string& data) {
  if (!fiscalOpen_ || paying_) return {Err::Mode, "", 0};
  auto tab = data.find('\t');
  if (tab == std::string::npos || tab + 2 > data.size()) return {Err::Syntax, "", 0};
  int g = TaxGroup(static_cast<unsigned char>(data[tab + 1]));
  if (g < 0) return {Err::Syntax, "", 0};
  std::string priceText, qtyText, modifierText;
  char mark = 0;
  if (!CutSaleFigures(data.substr(tab + 2), priceText, qtyText, mark, modifierText))
    return {Err::Syntax, "", 0};
  Money price = 0;
  long long qty = 0;
  if (!ParseAmount(priceText, true, price) || !ParseFixed(qtyText, 3, false, qty) || qty <= 0 ||
      qty > 99999999)
    return {Err::Syntax, "", 0};
  Money amount = (price * qty + (price < 0 ? -500 : 500)) / 1000;
  if (amount < 0 && groups_[g] + amount < 0)
    return {Err::Syntax, "", 0};  // cannot void more than was sold
  Modifier modifier;
  Money modified = 0;
  if (mark &&
      (!ParseModifier(mark, modifierText, modifier) || !ModifierAmount(modifier, amount, modified)))
    return {Err::Syntax, "", 0};
  // A void takes no modifier (it voids the amount a line came to), and a discount
  // takes a line down to zero at most.
  if (modifier.value != 0 && (amount < 0 || amount + modified < 0)) return {Err::Syntax, "", 0};

  groups_[g] += amount + modified;
  if (amount < 0) voids_ -= amount;
  ++items_;
  auto lines = Split(Text(data.substr(0, tab)), '\n');
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) Print(lines[i]);
  if (qty != 1000) Print("  " + FormatQty(qty) + " x " + FormatMoney(price));
  Row((amount < 0 ? "СТОРНО " : "") + lines.back(), FormatMoney(amount) + " " + kGroupLetters[g]);
  if (modifier.value != 0)
    Row(ModifierLabel(modifier), FormatMoney(modified) + " " + kGroupLetters[g]);
  return {};
}

Printer::Outcome Printer::FiscalText(const std::string& data) {
  if (!fiscalOpen_) return {Err::Mode, "", 0};
  Print(Text(data));
  return {};
}

Printer::Outcome Printer::Subtotal(const std::string& data) {
  if (!fiscalOpen_) return {Err::Mode, "", 0};
  // "[print][display][,percent|$amount]": the subtotal is printed whatever the flags say.
  const Money sum = Sum(groups_);
  const auto mark = data.find_first_of(",$");
  Modifier modifier;
  Money modified = 0;
  if (mark != std::string::npos) {
    if (paying_) return {Err::Mode, "", 0};
    if (!ParseModifier(data[mark], data.substr(mark + 1), modifier) ||
        !ModifierAmount(modifier, sum, modified))
      return {Err::Syntax, "", 0};
    // An amount needs a sum to spread over; a discount takes the sum to zero at most.
    if ((sum == 0 && modified != 0) || sum + modified < 0) return {Err::Syntax, "", 0};
  }
  Row("ПОДСУМА", FormatMoney(sum));
  if (modifier.value != 0) {
    if (modified != 0) Spread(modified, groups_);
    Row(ModifierLabel(modifier), FormatMoney(modified));
  }
  return {Err::None, FormatMoney(Sum(groups_)) + GroupFields(groups_, false), 0};
}

Printer::Outcome Printer::Total(const std::string& data) {
  if (!fiscalOpen_) return {Err::Mode, "", 0};
  auto tab = data.find('\t');
  if (tab == std::string::npos) return {Err::Syntax, "", 0};
  std::string rest = data.substr(tab + 1);
  const PaymentKind* kind = FindPaymentKind(kCash);
  if (!rest.empty() && !(rest[0] >= '0' && rest[0] <= '9') && rest[0] != '.') {
    kind = FindPaymentKind(rest[0]);
    rest = rest.substr(1);
    if (!kind) return {Err::Syntax, "", 0};
  }
  Money sum = Sum(groups_);
  Money amount = 0;
  if (rest.empty())
    amount = sum > paid_ ? sum - paid_ : 0;
  else if (!ParseAmount(rest, false, amount))
    return {Err::Syntax, "", 0};

  if (paying_ && paid_ >= sum)  // already paid: nothing more to print
    return {Err::None, "R" + FormatMoney(paid_ - sum), 0};
  // Only cash gives change; a reversal pays out what it owes and no more.
  if ((reversal_ || kind->mode != kCash) && amount > sum - paid_) return {Err::Syntax, "", 0};
  if (!paying_) {
    PrintLines(Text(data.substr(0, tab)));
    Row("ОБЩА СУМА", FormatMoney(sum));
    paying_ = true;
  }
  paid_ += amount;
  payments_[kind->mode] += amount;
  Row(kind->name, FormatMoney(amount));
  if (paid_ >= sum) {
    if (paid_ > sum) Row("РЕСТО", FormatMoney(paid_ - sum));
    return {Err::None, "R" + FormatMoney(paid_ - sum), kWorkTotal};
  }
  return {Err::None, "D" + FormatMoney(sum - paid_), kWorkTotal};
}

Printer::Outcome Printer::CloseFiscal() {
  if (!fiscalOpen_) return {Err::Mode, "", 0};
  Money sum = Sum(groups_);
  if (!paying_ || paid_ < sum) return {Err::Mode, "", 0};

  Row(std::to_string(items_) + (items_ == 1 ? " АРТИКУЛ" : " АРТИКУЛА"), "");
  Footer(reversal_ ? "СТОРНО БОН" : "ФИСКАЛЕН БОН");
  Separator();
  capture_ = false;
  lastReceipt_ = receiptLines_;
  duplicatePrinted_ = false;

  if (reversal_) {
    // Its own day totals; the money it paid out leaves the day's takings.
    for (int g = 0; g < kGroups; ++g) dayStorno_[g] += groups_[g];
    ++dayStornoReceipts_;
    for (const auto& p : payments_) dayPayments_[p.first] -= p.second;
  } else {
    for (int g = 0; g < kGroups; ++g) day_[g] += groups_[g];
    dayVoids_ += voids_;
    ++dayReceipts_;
    for (const auto& p : payments_) dayPayments_[p.first] += p.second;
    dayPayments_[kCash] -= paid_ - sum;  // change is paid out in cash
    auto& op = ops_[operator_ - 1];
    ++op.receipts;
    op.sales += sum;
    op.voids += voids_;
  }
  fiscalOpen_ = false;
  reversal_ = false;
  paying_ = false;
  SaveState();
  return {Err::None, std::to_string(receipts_) + "," + std::to_string(fiscalReceipts_), kWorkClose};
}

Printer::Outcome Printer::ReceiptInfo(const std::string& data) {
  if (!data.empty() && data != "T") return {Err::Syntax, "", 0};
  Money sum = Sum(groups_);
  if (!fiscalOpen_) return {Err::None, "0,0,0,0", 0};
  return {Err::None,
          "1," + std::to_string(items_) + "," + std::to_string(sum) + "," + std::to_string(paid_),
          0};
}

Printer::Outcome Printer::VoidInfo() {
  // Groups Д..З come after the last field, so that the fields before stay where they were.
  const GroupSums sums = fiscalOpen_ ? groups_ : GroupSums{};
  std::string r = fiscalOpen_ && !paying_ ? "1" : "0";
  for (int g = 0; g < kFirstGroups; ++g) r += "," + std::to_string(sums[g]);
  r += "," + std::to_string(fiscalOpen_ ? items_ : 0) + "," + std::to_string(fiscalReceipts_);
  if (LaterGroupsUsed(sums))
    for (int g = kFirstGroups; g < kGroups; ++g) r += "," + std::to_string(sums[g]);
  return {Err::None, r, 0};
}

Printer::Outcome Printer::Duplicate() {
  if (AnyOpen() || lastReceipt_.empty() || duplicatePrinted_) return {Err::Mode, "", 0};
  Center("ДУБЛИКАТ");
  for (const auto& l : lastReceipt_) Print(l);
  Center("ДУБЛИКАТ");
  Separator();
  duplicatePrinted_ = true;
  return {Err::None, "1", kWorkDuplicate};
}

// ---- cash in and out ---------------------------------------------------------

Money Printer::CashInDrawer() const {
  const auto cash = dayPayments_.find(kCash);
  return (cash == dayPayments_.end() ? 0 : cash->second) + dayCashIn_ - dayCashOut_;
}

Printer::Outcome Printer::CashInOut(const std::string& data) {
  // "[text<TAB>]amount": positive puts cash in, negative takes it out; zero or
  // nothing only reads the cash, which may be done at any time.
  const auto tab = data.find('\t');
  const std::string text = tab == std::string::npos ? "" : data.substr(0, tab);
  const std::string figure = tab == std::string::npos ? data : data.substr(tab + 1);
  Money amount = 0;
  if (!figure.empty() && !ParseAmount(figure, true, amount)) return {Err::Syntax, "", 0};
  if (amount != 0) {
    if (!CanPrint()) return {Err::Mechanism, "", 0};
    if (AnyOpen()) return {Err::Mode, "", 0};
    if (CashInDrawer() + amount < 0) return {Err::Syntax, "", 0};  // more than the drawer holds
    StartSlip();
    PrintLines(Text(text));
    Row(amount > 0 ? "СЛУЖЕБНО ВЪВЕЖДАНЕ" : "СЛУЖЕБНО ИЗВЕЖДАНЕ",
        FormatMoney(amount > 0 ? amount : -amount));
    EndSlip();
    if (amount > 0)
      dayCashIn_ += amount;
    else
      dayCashOut_ -= amount;
    SaveState();
  }
  return {Err::None,
          "P," + FormatMoney(CashInDrawer()) + "," + FormatMoney(dayCashIn_) + "," +
              FormatMoney(dayCashOut_),
          amount != 0 ? kWorkNonFiscal : 0};
}

// ---- non-fiscal receipt ----------------------------------------------------

Printer::Outcome Printer::OpenNonFiscal() {
  if (AnyOpen()) return {Err::Mode, "", 0};
  nonFiscalOpen_ = true;
  StartSlip();
  SaveState();
  return {Err::None, std::to_string(receipts_), kWorkNonFiscal};
}

Printer::Outcome Printer::NonFiscalText(const std::string& data) {
  if (!nonFiscalOpen_) return {Err::Mode, "", 0};
  Print(Text(data));
  return {};
}

Printer::Outcome Printer::CloseNonFiscal() {
  if (!nonFiscalOpen_) return {Err::Mode, "", 0};
  EndSlip();
  nonFiscalOpen_ = false;
  return {Err::None, std::to_string(receipts_), kWorkNonFiscal};
}

// ---- reports ---------------------------------------------------------------

Printer::Outcome Printer::DailyReport(const std::string& data) {
  if (AnyOpen()) return {Err::Mode, "", 0};
  if (data != "0" && data != "1" && data != "2" && data != "8") return {Err::Syntax, "", 0};
  const bool zeroing = data == "0";
  if (zeroing && cond_.memory == Conditions::Memory::Full) return {Err::Mode, "", 0};

  GroupSums sums = day_;
  std::string reply;
  if (data == "8") {
    sums.fill(0);
    for (const auto& r : memory_)
      for (int g = 0; g < kGroups; ++g) sums[g] += r.groups[g];
    Header("ПЕРИОДИЧЕН ОТЧЕТ");
    if (memory_.empty())
      Center("НЯМА ЗАПИСИ");
    else
      Row("Z № " + Pad(memory_.front().number, 4) + " - " + Pad(memory_.back().number, 4),
          std::to_string(memory_.size()) + " ЗАПИСА");
    reply = std::to_string(memory_.size());
  } else {
    Header(zeroing       ? "ДНЕВЕН ОТЧЕТ С НУЛИРАНЕ"
           : data == "1" ? "КРАТЪК ДНЕВЕН ОТЧЕТ БЕЗ НУЛИРАНЕ"
                         : "ДНЕВЕН ОТЧЕТ БЕЗ НУЛИРАНЕ");
    Row("Z №", Pad(zeroing ? zNumber_ + 1 : zNumber_, 4));
    reply = std::to_string(zeroing ? zNumber_ + 1 : zNumber_);
  }
  if (data != "1") GroupRows("ОБОРОТ ", sums);
  reply += GroupFields(sums, false);
  Row("ОБЩ ОБОРОТ", FormatMoney(Sum(sums)));
  if (data != "8") {
    Row("СТОРНО", FormatMoney(dayVoids_));
    if (data != "1") {
      for (const auto& k : kPaymentKinds) {
        const auto paid = dayPayments_.find(k.mode);
        const Money amount = paid == dayPayments_.end() ? 0 : paid->second;
        if (k.alwaysShown || amount != 0) Row(k.name, FormatMoney(amount));
      }
      Row("СЛУЖЕБНО ВЪВЕДЕНИ", FormatMoney(dayCashIn_));
      Row("СЛУЖЕБНО ИЗВЕДЕНИ", FormatMoney(dayCashOut_));
      Row("КАСОВА НАЛИЧНОСТ", FormatMoney(CashInDrawer()));
    }
    Row("ФИСКАЛНИ БОНОВЕ", std::to_string(dayReceipts_));
    if (data != "1") GroupRows("СТОРНО ОБОРОТ ", dayStorno_);
    Row("ОБЩ СТОРНО ОБОРОТ", FormatMoney(Sum(dayStorno_)));
    Row("СТОРНО БОНОВЕ", std::to_string(dayStornoReceipts_));
  }
  Footer(zeroing ? "ФИСКАЛЕН ОТЧЕТ" : "СЛУЖЕБЕН ОТЧЕТ");
  Separator();

  if (zeroing) {
    ZRecord rec;
    rec.number = ++zNumber_;
    std::string d = DateText();
    rec.date = d.substr(0, 2) + d.substr(3, 2) + d.substr(6, 2);
    rec.groups = day_;
    rec.receipts = dayReceipts_;
    memory_.push_back(rec);
    day_.fill(0);
    dayVoids_ = 0;
    dayReceipts_ = 0;
    dayPayments_.clear();
    dayCashIn_ = 0;
    dayCashOut_ = 0;
    dayStorno_.fill(0);
    dayStornoReceipts_ = 0;
    dayUnps_.clear();
    dayStornoUnps_.clear();
    dayUnpRepeats_ = 0;
    SaveState();
  }
  return {Err::None, reply, zeroing ? kWorkZReport : kWorkReport};
}

Printer::Outcome Printer::MemoryReport(unsigned char cmd, const std::string& data) {
  if (AnyOpen()) return {Err::Mode, "", 0};
  const bool byDate = cmd == 0x4F || cmd == 0x5E;
  const bool full = cmd == 0x5E || cmd == 0x49;
  auto f = Split(data, ',');
  if (f.size() != 2) return {Err::Syntax, "", 0};
  int from = 0, to = 0;
  if (byDate) {
    from = DateKey(f[0]);
    to = DateKey(f[1]);
    if (from < 0 || to < 0) return {Err::Syntax, "", 0};
  } else {
    if (!AllDigits(f[0]) || !AllDigits(f[1]) || f[0].size() > 6 || f[1].size() > 6)
      return {Err::Syntax, "", 0};
    from = std::stoi(f[0]);
    to = std::stoi(f[1]);
  }
  if (from > to) return {Err::Syntax, "", 0};

  Header(std::string(full ? "ПЪЛЕН" : "КРАТЪК") + " ОТЧЕТ НА ФП " +
         (byDate ? "ПО ДАТИ" : "ПО БЛОКОВЕ"));
  Row(byDate ? "ОТ " + f[0] + " ДО " + f[1] : "ОТ Z № " + f[0] + " ДО Z № " + f[1], "");
  GroupSums sums{};
  int count = 0;
  for (const auto& r : memory_) {
    int key = byDate ? DateKey(r.date) : r.number;
    if (key < from || key > to) continue;
    ++count;
    if (full) {
      Row("Z № " + Pad(r.number, 4),
          r.date.substr(0, 2) + "-" + r.date.substr(2, 2) + "-" + r.date.substr(4, 2));
      GroupRows("  ОБОРОТ ", r.groups);
    }
    for (int g = 0; g < kGroups; ++g) sums[g] += r.groups[g];
  }
  if (count == 0) Center("НЯМА ЗАПИСИ");
  Row("ЗАПИСИ", std::to_string(count));
  GroupRows("ОБОРОТ ", sums);
  Footer("СЛУЖЕБЕН ОТЧЕТ");
  Separator();
  return {Err::None, std::to_string(count), kWorkReport};
}

Printer::Outcome Printer::OperatorReport(const std::string& data) {
  if (AnyOpen()) return {Err::Mode, "", 0};
  if (!data.empty() && data != "0" && data != "1") return {Err::Syntax, "", 0};
  const bool zeroing = data == "0";
  Header(zeroing ? "ОТЧЕТ ПО ОПЕРАТОРИ С НУЛИРАНЕ" : "ОТЧЕТ ПО ОПЕРАТОРИ БЕЗ НУЛИРАНЕ");
  int shown = 0;
  for (int i = 0; i < kOperators; ++i) {
    const auto& op = ops_[i];
    if (op.receipts == 0) continue;
    ++shown;
    Row("ОПЕРАТОР " + std::to_string(i + 1), "");
    Row("  БОНОВЕ", std::to_string(op.receipts));
    Row("  ПРОДАЖБИ", FormatMoney(op.sales));
    Row("  СТОРНО", FormatMoney(op.voids));
  }
  if (shown == 0) Center("НЯМА ДАННИ");
  Footer("СЛУЖЕБЕН ОТЧЕТ");
  Separator();
  if (zeroing) {
    ops_ = {};
    SaveState();
  }
  return {Err::None, std::to_string(shown), kWorkReport};
}

Printer::Outcome Printer::SetDateTime(const std::string& data) {
  if (AnyOpen()) return {Err::Mode, "", 0};
  // "DD-MM-YY[ HH:MM[:SS]]" or "DDMMYY[ HHMM[SS]]"
  std::string date = data.substr(0, data.find(' '));
  std::string time = data.find(' ') == std::string::npos ? "" : data.substr(data.find(' ') + 1);
  std::string d, t;
  for (char c : date)
    if (c != '-' && c != '.') d += c;
  for (char c : time)
    if (c != ':') t += c;
  if (DateKey(d) < 0 || (!t.empty() && !AllDigits(t)) ||
      (t.size() != 0 && t.size() != 4 && t.size() != 6))
    return {Err::Syntax, "", 0};
  std::time_t cur = Now();
  std::tm tm{};
  localtime_r(&cur, &tm);
  tm.tm_mday = std::stoi(d.substr(0, 2));
  tm.tm_mon = std::stoi(d.substr(2, 2)) - 1;
  tm.tm_year = 100 + std::stoi(d.substr(4, 2));
  if (!t.empty()) {
    tm.tm_hour = std::stoi(t.substr(0, 2));
    tm.tm_min = std::stoi(t.substr(2, 2));
    tm.tm_sec = t.size() == 6 ? std::stoi(t.substr(4, 2)) : 0;
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return {Err::Syntax, "", 0};
  }
  tm.tm_isdst = -1;
  std::time_t wanted = std::mktime(&tm);
  if (wanted == static_cast<std::time_t>(-1)) return {Err::Syntax, "", 0};
  clockOffset_ += static_cast<long>(wanted - cur);
  return {};
}

Printer::Outcome Printer::Identity(const std::string& data) {
  if (!data.empty() && data != "0") return {Err::Syntax, "", 0};
  return {Err::None, "FPSIM-1,1.00 01Jan24 1200,5A5A,00000000," + cfg_.serial + "," + cfg_.fmSerial,
          0};
}

// ---- state file ------------------------------------------------------------

void Printer::LoadState() {
  if (cfg_.statePath.empty()) return;
  std::ifstream in(cfg_.statePath);
  std::string line;
  auto nums = [](const std::string& v) {
    std::vector<long long> out;
    for (const auto& p : Split(v, ',')) out.push_back(std::atoll(p.c_str()));
    return out;
  };
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    auto n = nums(v);
    if (k == "receipts")
      receipts_ = static_cast<int>(n[0]);
    else if (k == "fiscal_receipts")
      fiscalReceipts_ = static_cast<int>(n[0]);
    else if (k == "z_number")
      zNumber_ = static_cast<int>(n[0]);
    else if (k == "day_receipts")
      dayReceipts_ = static_cast<int>(n[0]);
    else if (k == "day_voids")
      dayVoids_ = n[0];
    else if (k == "day_cash_in")
      dayCashIn_ = n[0];
    else if (k == "day_cash_out")
      dayCashOut_ = n[0];
    else if (k == "day_groups")
      LoadGroups(n, day_);
    else if (k == "day_storno_groups")
      LoadGroups(n, dayStorno_);
    else if (k == "day_storno_receipts")
      dayStornoReceipts_ = static_cast<int>(n[0]);
    else if (k == "day_unp_repeats")
      dayUnpRepeats_ = static_cast<int>(n[0]);
    else if (k == "day_unps" || k == "day_storno_unps") {
      auto& list = k == "day_unps" ? dayUnps_ : dayStornoUnps_;
      for (const auto& u : Split(v, ','))
        if (!u.empty()) list.push_back(u);
    } else if (k.rfind("day_pay_", 0) == 0 && k.size() == 9)
      dayPayments_[k[8]] = n[0];
    else if (k.rfind("operator_", 0) == 0 && n.size() == 3) {
      int i = std::atoi(k.c_str() + 9);
      if (i >= 1 && i <= kOperators) ops_[i - 1] = {static_cast<int>(n[0]), n[1], n[2]};
    } else if (k.rfind("fm_", 0) == 0) {
      auto f = Split(v, ',');
      ZRecord r;
      if (f.size() < 2 || !LoadGroups({n.begin() + 2, n.end()}, r.groups)) continue;
      r.number = std::atoi(k.c_str() + 3);
      r.date = f[0];
      r.receipts = std::atoi(f[1].c_str());
      memory_.push_back(r);
    }
  }
}

void Printer::SaveState() const {
  if (cfg_.statePath.empty()) return;
  std::ostringstream o;
  o << "receipts=" << receipts_ << "\nfiscal_receipts=" << fiscalReceipts_
    << "\nz_number=" << zNumber_ << "\nday_receipts=" << dayReceipts_ << "\nday_voids=" << dayVoids_
    << "\nday_groups=" << GroupFields(day_, true).substr(1)
    << "\nday_storno_receipts=" << dayStornoReceipts_
    << "\nday_storno_groups=" << GroupFields(dayStorno_, true).substr(1)
    << "\nday_unp_repeats=" << dayUnpRepeats_ << "\nday_unps=" << Join(dayUnps_)
    << "\nday_storno_unps=" << Join(dayStornoUnps_) << "\nday_cash_in=" << dayCashIn_
    << "\nday_cash_out=" << dayCashOut_ << '\n';
  for (const auto& p : dayPayments_) o << "day_pay_" << p.first << '=' << p.second << '\n';
  for (int i = 0; i < kOperators; ++i)
    if (ops_[i].receipts)
      o << "operator_" << i + 1 << '=' << ops_[i].receipts << ',' << ops_[i].sales << ','
        << ops_[i].voids << '\n';
  for (const auto& r : memory_) {
    o << "fm_" << r.number << '=' << r.date << ',' << r.receipts << GroupFields(r.groups, true)
      << '\n';
  }
  // Written whole to a temporary file and renamed, so a crash leaves the old state.
  const std::string tmp = cfg_.statePath + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "fiscal-printer-sim: cannot write %s\n", tmp.c_str());
    return;
  }
  const std::string s = o.str();
  bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size() && std::fflush(f) == 0 &&
            fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), cfg_.statePath.c_str()) != 0)
    std::fprintf(stderr, "fiscal-printer-sim: cannot save state to %s\n", cfg_.statePath.c_str());
}

}  // namespace tallerin::simulator
