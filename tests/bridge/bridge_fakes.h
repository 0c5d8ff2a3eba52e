// Recording stand-ins for the printer, the user, the clock, pauses and the file
// operations, and a temporary directory, shared by the bridge's tests.
#pragma once

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core/file_system.h"
#include "bridge/core/platform.h"
#include "bridge/core/printer.h"
#include "common/text_codec.h"

namespace kestrell::testing {

// Code page 1251 bytes of a UTF-8 literal.
inline std::string Cp(const std::string& utf8) { return tallerin::Cp1251FromUtf8(utf8); }

// Text fit for a test's name: printable ASCII as it is, ";" as "|" (CTest splits
// names on ";"), other bytes as \xNN.
inline std::string Printable(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ';') {
      out += '|';
    } else if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return "'" + out + "'";
}

// Records every member call in order. ExecuteCommand calls are logged as their
// command text, the other members as "#member".
class RecordingPrinter : public Printer {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> failingCommands;  // command text -> server's error
  std::set<std::string> failingMembers;                // "IsOpen", "CloseAll", ...
  std::map<std::string, int> results;                  // command text -> numeric result
  std::deque<int> isOpenAnswers;                       // then 0
  std::string reply;                                   // what LastResult returns
  // Status bytes of the last reply: a printer that answers, with nothing to report.
  int statusBytes = 0x808080;
  int fmStatusBytes = 0x8080;
  std::string serial = "DT000001", memory = "02000001", tax = "123456789";

  int ExecuteCommand(const std::string& command) override {
    calls.push_back(command);
    const auto failure = failingCommands.find(command);
    if (failure != failingCommands.end()) throw PrinterError(failure->second);
    const auto result = results.find(command);
    return result == results.end() ? 0 : result->second;
  }
  int IsOpen() override {
    Member("IsOpen");
    if (isOpenAnswers.empty()) return 0;
    const int answer = isOpenAnswers.front();
    isOpenAnswers.pop_front();
    return answer;
  }
  int ErrorState() override { return Member("ErrorState"), 0; }
  int Status() override { return Member("Status"), statusBytes; }
  int FiscalMemoryStatus() override { return Member("FiscalMemoryStatus"), fmStatusBytes; }
  void CloseAll() override { Member("CloseAll"); }
  void ConnectToDeviceNumber(int device) override {
    Member("ConnectToDeviceNumber " + std::to_string(device), "ConnectToDeviceNumber");
  }
  std::string DeviceSerial(int) override { return Member("DeviceSerial"), serial; }
  std::string MemorySerial(int) override { return Member("MemorySerial"), memory; }
  std::string TaxNumber(int) override { return Member("TaxNumber"), tax; }
  std::string LastResult() override { return Member("LastResult"), reply; }

  // Only the ExecuteCommand texts.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const std::string& call : calls) {
      if (call.empty() || call.front() != '#') commands.push_back(call);
    }
    return commands;
  }

 private:
  void Member(const std::string& logged, const std::string& name = "") {
    calls.push_back("#" + logged);
    const std::string member = name.empty() ? logged : name;
    if (failingMembers.count(member) != 0) throw PrinterError(Cp("Грешка на ") + member);
  }
};

// A printer during whose work the cash register writes: beforeCommand runs once,
// just before the first command equal to trigger (any command when it is empty).
class InterruptedPrinter : public RecordingPrinter {
 public:
  std::string trigger;
  std::function<void()> beforeCommand;
  int ExecuteCommand(const std::string& command) override {
    if (beforeCommand && (trigger.empty() || command == trigger)) {
      std::exchange(beforeCommand, nullptr)();
    }
    return RecordingPrinter::ExecuteCommand(command);
  }
};

struct ShownMessage {
  std::string text;
  MessageKind kind;
  bool operator==(const ShownMessage& other) const {
    return text == other.text && kind == other.kind;
  }
};

class RecordingUi : public BridgeUi {
 public:
  std::vector<ShownMessage> messages;  // boxes and notices, in order
  std::vector<ShownMessage> notices;   // the notices alone: told without holding up a pass
  std::vector<std::pair<bool, std::string>> readiness;  // each change, in order
  std::vector<DeviceIdentity> identities;               // each PrinterIdentified
  std::function<void()> whileMessageShown;              // what the message loop does meanwhile

  void ShowMessage(const std::string& text, MessageKind kind) override {
    messages.push_back({text, kind});
    if (whileMessageShown) whileMessageShown();
  }
  void Notify(const std::string& text, MessageKind kind) override {
    messages.push_back({text, kind});
    notices.push_back({text, kind});
  }
  void PrinterIdentified(const DeviceIdentity& identity) override {
    identities.push_back(identity);
  }
  bool AskYesNo(const std::string&) override { return false; }
  void PrinterReadinessChanged(bool ready, const std::string& text) override {
    readiness.emplace_back(ready, text);
  }
};

class SteppingClock : public Clock {
 public:
  std::deque<LocalTime> times;
  std::int64_t milliseconds = 0;
  // Each look at the steady clock moves it on by this much, so that a test that does
  // not care about the pause after a failed pass never meets it.
  std::int64_t stepMilliseconds = 60000;

  LocalTime Now() override {
    const LocalTime now = times.front();
    if (times.size() > 1) times.pop_front();
    return now;
  }
  std::int64_t SteadyMilliseconds() override {
    milliseconds += stepMilliseconds;
    return milliseconds;
  }
};

class RecordingSleeper : public Sleeper {
 public:
  std::vector<int> pauses;
  void Sleep(int milliseconds) override { pauses.push_back(milliseconds); }
};

// The real file operations, with chosen ones made to fail.
class FaultyFileOps : public RealFileOps {
 public:
  bool failCreateDirectory = false;
  bool failRename = false;
  std::set<std::string> unreadable;  // file names whose reading fails, as a locked file's does
  std::set<std::string> unwritable;  // file names whose replacement fails, as on a full disk

  std::string ReadWholeFile(const std::filesystem::path& path) override {
    if (unreadable.count(path.filename().string()) != 0) {
      throw BridgeError("Cannot open file \"" + TextFromPath(path) + "\". Permission denied");
    }
    return RealFileOps::ReadWholeFile(path);
  }

  bool CreateDirectory(const std::filesystem::path& path) override {
    return !failCreateDirectory && RealFileOps::CreateDirectory(path);
  }
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return !failRename && RealFileOps::Rename(from, to);
  }
  void ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes) override {
    if (unwritable.count(path.filename().string()) != 0)
      throw BridgeError("Cannot create file \"" + TextFromPath(path) + "\". Disk full");
    RealFileOps::ReplaceFileContents(path, bytes);
  }
};

// A fresh directory, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kestrell-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> EntryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestrell::testing
