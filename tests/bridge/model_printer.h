// A fiscal printer modelled closely enough to judge recovery: it keeps the open
// receipt's items, sum and payments, refuses what a printer refuses, and keeps every
// receipt it closed or voided. It checks an opening's UNP and a reversal's references
// as a printer does, and answers an opening and a close with "receipt no,fiscal
// receipt no". Faults are injected per command: the command can be lost on the way
// (not taken) or its reply lost (taken), and the printer can be off.
#pragma once

#include <charconv>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/bridge/bridge_fakes.h"
#include "tests/support/case_name.h"
#include "bridge/core/printer.h"

namespace kestrell::testing {

struct ModelReceipt {
  std::vector<std::string> items;  // item texts, in order
  std::int64_t sumCents = 0;
  std::int64_t paidCents = 0;
  bool voided = false;
  int fiscalNumber = 0;
  std::string unp;         // as opened; empty: none
  std::string reversalOf;  // of a reversal: "reason,receipt no,date time,fm serial"
};

class ModelPrinter : public Printer {
 public:
  enum class Fault { None, LostRequest, LostReply };

  // The next fault: the command with this number (0 = the first ExecuteCommand
  // from now on) fails in the given way.
  void FailCommand(int number, Fault fault) {
    failAt_ = commandsSent_ + number;
    fault_ = fault;
  }
  bool off = false;  // no answer to anything
  bool paperOut = false;
  bool takesUnp = true;  // false: an opening with more than three fields is bad data
  std::string serial = "DT000001";
  std::string refused;  // a command text the printer refuses as bad data

  std::vector<ModelReceipt> closed;   // closed and voided fiscal receipts
  std::vector<std::string> commands;  // every command text that reached the printer
  std::vector<std::string> saleUnps;  // the UNP of every sale receipt opened, in order
  int nonfiscalReceipts = 0;
  int contacts = 0;  // calls that talk to the printer

  int ExecuteCommand(const std::string& command) override {
    const int number = commandsSent_++;
    ++contacts;
    if (off) return NoAnswer();
    const bool injected = number == failAt_;
    if (injected && fault_ == Fault::LostRequest) return NoAnswer();
    commands.push_back(command);
    const Outcome outcome = Run(command);
    if (injected && fault_ == Fault::LostReply) return NoAnswer();
    if (outcome == Outcome::Refused)
      throw PrinterError(Cp("Командата не може да се изпълни в текущия фискален режим!"));
    if (outcome == Outcome::BadData) throw PrinterError(Cp("Синтактична грешка."));
    return 0;
  }
  int IsOpen() override {
    Answer();
    if (paperOut) throw PrinterError(Cp("Хартията свърши."));
    return (receipt_ ? 1 : 0) + (nonfiscalOpen_ ? 2 : 0);
  }
  int ErrorState() override {
    Answer();
    return paperOut ? 1 : 0;
  }
  int Status() override { return status_; }
  int FiscalMemoryStatus() override { return status_ == 0 ? 0 : 0x8080; }
  void CloseAll() override {
    Answer();
    if (nonfiscalOpen_) nonfiscalOpen_ = false, ++nonfiscalReceipts;
    if (receipt_) {
      receipt_->voided = receipt_->paidCents == 0;
      closed.push_back(*receipt_);
      receipt_.reset();
    }
  }
  void ConnectToDeviceNumber(int) override {}
  std::string DeviceSerial(int) override { return serial; }
  std::string MemorySerial(int) override { return "02000001"; }
  std::string TaxNumber(int) override { return "123456789"; }
  std::string LastResult() override { return reply_; }

  bool ReceiptOpen() const { return receipt_.has_value(); }
  int FiscalReceiptsClosed() const {
    int count = 0;
    for (const ModelReceipt& receipt : closed) count += receipt.voided ? 0 : 1;
    return count;
  }

 private:
  enum class Outcome { Taken, Refused, BadData };

  int NoAnswer() {
    status_ = 0;
    reply_.clear();
    throw PrinterError(Cp("Няма отговор от устройството."));
  }
  void Answer() {
    ++contacts;
    if (off) NoAnswer();
    SetStatus(Outcome::Taken);
  }
  void SetStatus(Outcome outcome) {
    status_ = 0x808080 | (receipt_ ? 0x080000 : 0) | (nonfiscalOpen_ ? 0x200000 : 0) |
              (paperOut ? 0x010000 | 0x30 : 0) | (outcome == Outcome::Refused ? 0x0220 : 0) |
              (outcome == Outcome::BadData ? 0x21 : 0);
  }
  static std::int64_t Cents(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return std::llround(value * 100);
  }
  static bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
  }

  Outcome Run(const std::string& command) {
    reply_.clear();
    Outcome outcome = Outcome::Refused;
    if (paperOut && command.rfind("\\", 0) != 0) {
      outcome = Outcome::Refused;
    } else if (!refused.empty() && command == refused) {
      outcome = Outcome::BadData;
    } else if (StartsWith(command, "OpenFiscalReceipt ")) {
      outcome = Open(command.substr(18));
    } else {
      outcome = Apply(command) ? Outcome::Taken : Outcome::Refused;
    }
    SetStatus(outcome);
    return outcome;
  }
  Outcome Open(const std::string& data) {
    if (receipt_ || nonfiscalOpen_) return Outcome::Refused;
    ModelReceipt receipt;
    if (!ReadOpening(data, receipt)) return Outcome::BadData;
    receipt.fiscalNumber = ++fiscalReceipts_;
    if (!receipt.unp.empty() && receipt.reversalOf.empty()) saleUnps.push_back(receipt.unp);
    receipt_ = receipt;
    reply_ = std::to_string(++receipts_) + "," + std::to_string(fiscalReceipts_);
    return Outcome::Taken;
  }
  // "op,password,1", with a UNP of this printer, with a reversal's references after it.
  bool ReadOpening(const std::string& data, ModelReceipt& receipt) {
    const std::string unp = serial + "-[A-Za-z0-9]{4}-(?!0000000)[0-9]{7}";
    std::smatch match;
    if (std::regex_match(data, std::regex("[0-9]+,[0-9]+,1"))) return true;
    if (!takesUnp) return false;
    if (std::regex_match(data, match, std::regex("[0-9]+,[0-9]+,1,(" + unp + ")"))) {
      receipt.unp = match[1];
      return true;
    }
    const std::string reference =
        ",S,([012],[0-9]{1,9},[0-9]{2}-[0-9]{2}-[0-9]{2} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2},[A-Za-z0-9]{8})";
    if (!std::regex_match(data, match, std::regex("[0-9]+,[0-9]+,1,(" + unp + ")" + reference)))
      return false;
    receipt.unp = match[1];
    receipt.reversalOf = match[2];
    return true;
  }
  bool Apply(const std::string& command) {
    if (paperOut && command.rfind("\\", 0) != 0) return false;
    if (StartsWith(command, "RegisterItem ")) {
      if (!receipt_ || receipt_->paidCents > 0) return false;
      const std::string data = command.substr(13);
      const std::size_t tab = data.find('\t');
      const std::size_t star = data.find('*');
      if (tab == std::string::npos || star == std::string::npos) return false;
      const std::int64_t price = Cents(std::string_view(data).substr(tab + 2, star - tab - 2));
      double quantity = 0;
      const std::string q = data.substr(star + 1);
      std::from_chars(q.data(), q.data() + q.size(), quantity);
      receipt_->items.push_back(data.substr(0, tab));
      receipt_->sumCents += std::llround(static_cast<double>(price) * quantity);
      return true;
    }
    if (StartsWith(command, "FiscalText ")) return receipt_.has_value();
    if (StartsWith(command, "Total \t")) {
      if (!receipt_) return false;
      const std::string amount = command.size() > 8 ? command.substr(8) : std::string();
      const std::int64_t due = receipt_->sumCents - receipt_->paidCents;
      if (due <= 0) return true;  // paid already: prints nothing
      receipt_->paidCents += amount.empty() ? due : Cents(amount);
      return true;
    }
    if (command == "CloseFiscalReceipt") {
      if (!receipt_ || receipt_->paidCents < receipt_->sumCents) return false;
      closed.push_back(*receipt_);
      receipt_.reset();
      reply_ = std::to_string(receipts_) + "," + std::to_string(fiscalReceipts_);
      return true;
    }
    if (command == "OpenNonFiscalReceipt") {
      if (receipt_ || nonfiscalOpen_) return false;
      nonfiscalOpen_ = true;
      ++receipts_;
      return true;
    }
    if (StartsWith(command, "NonfiscalText ")) return nonfiscalOpen_;
    if (command == "CloseNonFiscalReceipt") {
      if (!nonfiscalOpen_) return false;
      nonfiscalOpen_ = false;
      ++nonfiscalReceipts;
      return true;
    }
    if (command == "\\76 T") {
      reply_ = receipt_ ? "1," + std::to_string(receipt_->items.size()) + "," +
                              std::to_string(receipt_->sumCents) + "," +
                              std::to_string(receipt_->paidCents)
                        : "0,0,0,0";
      return true;
    }
    if (command == "\\103") {
      reply_ = (receipt_ && receipt_->paidCents == 0 ? "1," : "0,") + std::string("0,0,0,0,") +
               std::to_string(receipt_ ? receipt_->items.size() : 0) + "," +
               std::to_string(fiscalReceipts_);
      return true;
    }
    if (command == "\\128") {
      reply_ = Cp("КОДОВА ТАБЛИЦА: АБВГ");  // code page 1251 letters: no DOS table
      return true;
    }
    return true;  // reports and the rest
  }

  std::optional<ModelReceipt> receipt_;
  bool nonfiscalOpen_ = false;
  int status_ = 0x808080;
  std::string reply_;
  int receipts_ = 0;
  int fiscalReceipts_ = 0;
  int commandsSent_ = 0;
  int failAt_ = -1;
  Fault fault_ = Fault::None;
};

// A fault at one command of a receipt, and whether the process is ended after it
// and started again.
struct StepFault {
  int command;
  ModelPrinter::Fault fault;
  bool restart;
  std::string name;
};
TALLERIN_CASE_PRINTER(StepFault)

// Every fault at each of a receipt's first `commands` commands.
inline std::vector<StepFault> EveryStepFault(int commands) {
  std::vector<StepFault> cases;
  for (int command = 0; command < commands; ++command) {
    for (auto fault : {ModelPrinter::Fault::LostRequest, ModelPrinter::Fault::LostReply}) {
      for (bool restart : {false, true}) {
        cases.push_back(
            {command, fault, restart,
             "Command" + std::to_string(command) +
                 (fault == ModelPrinter::Fault::LostRequest ? "LostOnTheWay" : "ReplyLost") +
                 (restart ? "Restarted" : "")});
      }
    }
  }
  return cases;
}

// A process ended before the journal's record `record` of a receipt was written.
struct RecordKill {
  int record;
  std::string name;
};
TALLERIN_CASE_PRINTER(RecordKill)

// A kill before each of a receipt's first `records` journal records.
inline std::vector<RecordKill> EveryRecordKill(int records) {
  std::vector<RecordKill> cases;
  for (int record = 0; record < records; ++record)
    cases.push_back({record, "BeforeRecord" + std::to_string(record)});
  return cases;
}

}  // namespace kestrell::testing
