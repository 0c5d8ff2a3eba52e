// The printer itself: receipts, reports, fiscal memory and status bytes.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/fiscal_printer_sim/codepage.h"
#include "tools/fiscal_printer_sim/frame.h"

namespace tallerin::simulator {

constexpr int kOperators = 16;
constexpr int kGroups = 8;  // tax groups А, Б, В, Г, Д, Е, Ж, З
// The groups every reply and state line carries; the other four follow only when
// one of them has a sum, so that a reader of the four fields sees what it always did.
constexpr int kFirstGroups = 4;

struct Config {
  std::string serial = "SM000001";
  std::string fmSerial = "55000001";
  std::string taxNumber = "000000000";
  TextTable table = TextTable::Printer;
  std::array<std::string, kOperators> passwords{};  // empty: "40729"
  std::string statePath;                            // empty: nothing survives a restart
};

// Conditions that persist until changed from the control channel.
struct Conditions {
  enum class Paper { Ok, Low, Out } paper = Paper::Ok;
  bool coverOpen = false;
  enum class Memory { Ok, Low, Full } memory = Memory::Ok;
};

struct Reply {
  std::string data;  // in the printer's text table
  Status status{};
  int workMs = 0;  // how long the printer is busy before it answers
};

// Status bits.
namespace st {
constexpr unsigned char kAlways = 0x80;
constexpr unsigned char kSummary = 0x20;         // bytes 0 and 4
constexpr unsigned char kSyntax = 0x01;          // byte 0
constexpr unsigned char kInvalidCommand = 0x02;  // byte 0
constexpr unsigned char kMechanism = 0x10;       // byte 0
constexpr unsigned char kFiscalMode = 0x02;      // byte 1
constexpr unsigned char kCoverOpen = 0x20;       // byte 1
constexpr unsigned char kPaperOut = 0x01;        // byte 2
constexpr unsigned char kPaperLow = 0x02;        // byte 2
constexpr unsigned char kFiscalOpen = 0x08;      // byte 2
constexpr unsigned char kNonFiscalOpen = 0x20;   // byte 2
constexpr unsigned char kMemoryLow = 0x08;       // byte 4
constexpr unsigned char kMemoryFull = 0x10;      // byte 4
}  // namespace st

using Money = long long;  // hundredths
using GroupSums = std::array<Money, kGroups>;

std::string FormatMoney(Money m);
Money Sum(const GroupSums& groups);

class Printer {
 public:
  using JournalFn = std::function<void(const std::string& utf8Line)>;
  using ClockFn = std::function<std::time_t()>;

  Printer(Config cfg, JournalFn journal, ClockFn clock = {});

  Reply Execute(unsigned char cmd, const std::string& data);

  Conditions& conditions() { return cond_; }
  // Status bytes with no command error, as a status query would see them.
  Status status() const;

  int zNumber() const { return zNumber_; }
  bool fiscalOpen() const { return fiscalOpen_; }
  bool nonFiscalOpen() const { return nonFiscalOpen_; }

 private:
  enum class Err { None, Syntax, Invalid, Mode, Mechanism };
  struct Outcome {
    Err err = Err::None;
    std::string text;  // UTF-8; converted to the table on the way out
    int workMs = 0;
  };
  struct ZRecord {
    int number = 0;
    std::string date;  // DDMMYY
    GroupSums groups{};
    int receipts = 0;
  };
  struct OperatorStats {
    int receipts = 0;
    Money sales = 0;
    Money voids = 0;
  };

  Outcome Dispatch(unsigned char cmd, const std::string& data);
  Outcome OpenFiscal(const std::string& data);
  Outcome Sale(const std::string& data);
  Outcome FiscalText(const std::string& data);
  Outcome Subtotal(const std::string& data);
  Outcome Total(const std::string& data);
  Outcome CloseFiscal();
  Outcome OpenNonFiscal();
  Outcome NonFiscalText(const std::string& data);
  Outcome CloseNonFiscal();
  Outcome DailyReport(const std::string& data);
  Outcome CashInOut(const std::string& data);
  Outcome MemoryReport(unsigned char cmd, const std::string& data);
  Outcome OperatorReport(const std::string& data);
  Outcome SetDateTime(const std::string& data);
  Outcome Duplicate();
  Outcome ReceiptInfo(const std::string& data);
  Outcome VoidInfo();
  Outcome Identity(const std::string& data);

  // The day's cash payments less change and cash paid out by reversals, plus the
  // cash put in and less the cash taken out.
  Money CashInDrawer() const;
  bool AnyOpen() const { return fiscalOpen_ || nonFiscalOpen_; }
  bool CanPrint() const;
  static bool PrintsOnPaper(unsigned char cmd);

  std::time_t Now() const;
  std::string DateText() const;  // DD-MM-YY
  std::string TimeText() const;  // HH:MM:SS

  void Print(const std::string& utf8);
  void Row(const std::string& left, const std::string& right);
  void Center(const std::string& text);
  void Separator();
  void Header(const std::string& title);
  void Footer(const std::string& title);
  // Prints the text's lines (split on LF), leaving out the empty ones.
  void PrintLines(const std::string& utf8);
  // A service slip (a non-fiscal receipt or a cash slip): its heading with a new
  // receipt number, and its ending.
  void StartSlip();
  void EndSlip();
  // A report's row per tax group, "<label><letter>" and its sum: А..Г always, the
  // others when they have a sum.
  void GroupRows(const std::string& label, const GroupSums& sums);
  std::string Text(const std::string& lineBytes) const { return LineToUtf8(lineBytes, cfg_.table); }

  // Notes the UNP of a receipt being opened in the day's list of its kind.
  void RecordUnp(const std::string& unp, bool reversal);

  void LoadState();
  void SaveState() const;

  Config cfg_;
  JournalFn journal_;
  ClockFn clock_;
  Conditions cond_;
  long clockOffset_ = 0;

  // Counters that live in the printer's memory.
  int receipts_ = 0;        // every receipt, fiscal or not
  int fiscalReceipts_ = 0;  // fiscal receipts
  int zNumber_ = 0;         // Z reports made so far
  GroupSums day_{};
  Money dayVoids_ = 0;
  int dayReceipts_ = 0;
  std::map<char, Money> dayPayments_;
  Money dayCashIn_ = 0;    // put into the drawer with 0x46
  Money dayCashOut_ = 0;   // taken out of it with 0x46
  GroupSums dayStorno_{};  // reversal receipts, per tax group
  int dayStornoReceipts_ = 0;
  std::vector<std::string> dayUnps_;        // of the day's sale receipts, each once
  std::vector<std::string> dayStornoUnps_;  // of the day's reversals, each once
  int dayUnpRepeats_ = 0;  // receipts opened with a UNP already used by one of their kind
  std::array<OperatorStats, kOperators> ops_{};
  std::vector<ZRecord> memory_;  // fiscal memory

  // The open receipt.
  bool fiscalOpen_ = false;
  bool nonFiscalOpen_ = false;
  int operator_ = 0;
  bool reversal_ = false;  // a reversal ("сторно") receipt: it pays money out
  GroupSums groups_{};
  Money voids_ = 0;
  int items_ = 0;
  bool paying_ = false;
  Money paid_ = 0;
  std::map<char, Money> payments_;
  std::vector<std::string> receiptLines_;  // for the duplicate
  bool capture_ = false;

  std::vector<std::string> lastReceipt_;
  bool duplicatePrinted_ = true;
};

}  // namespace tallerin::simulator
