// What the bridge needs from its surroundings besides the printer: the user, the
// clock, pauses and the file operations that can fail. The shell supplies real
// ones; tests supply recording ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/core/printer.h"

namespace kestrell {

enum class MessageKind { Information, Error };

class BridgeUi {
 public:
  virtual ~BridgeUi() = default;
  // A message box with an OK button; text is code page 1251.
  virtual void ShowMessage(const std::string& text, MessageKind kind) = 0;
  // A message of a polling pass (a rejected file, a refused sale line, an error that
  // ended the pass): shown without holding up printing, which goes on meanwhile.
  virtual void Notify(const std::string& text, MessageKind kind) = 0;
  // A confirmation box with Yes and No; true on Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The printer stopped being ready to print (ready false) or is ready again. Called
  // once per change, never per tick: the shell shows it without blocking the passes
  // that wait for the printer. text is code page 1251.
  virtual void PrinterReadinessChanged(bool ready, const std::string& text) = 0;
  // The printer answered the start-up steps: its identity is read and the code-table
  // probe has decided useDosCodeTable. Called once, at start-up or as soon as a
  // printer that did not answer then is back.
  virtual void PrinterIdentified(const DeviceIdentity& identity) = 0;
};

// A user interface that passes every call on to another; a shell's own one
// overrides what it adds.
class ForwardingUi : public BridgeUi {
 public:
  explicit ForwardingUi(BridgeUi& ui) : ui_(ui) {}
  void ShowMessage(const std::string& text, MessageKind kind) override {
    ui_.ShowMessage(text, kind);
  }
  void Notify(const std::string& text, MessageKind kind) override { ui_.Notify(text, kind); }
  bool AskYesNo(const std::string& text) override { return ui_.AskYesNo(text); }
  void PrinterReadinessChanged(bool ready, const std::string& text) override {
    ui_.PrinterReadinessChanged(ready, text);
  }
  void PrinterIdentified(const DeviceIdentity& identity) override {
    ui_.PrinterIdentified(identity);
  }

 private:
  BridgeUi& ui_;
};

struct LocalTime {
  int year = 0;  // e.g. 2026
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // A steady count of milliseconds, for waiting; unrelated to the time of day.
  virtual std::int64_t SteadyMilliseconds() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(int milliseconds) = 0;
};

// A lock on a file, held until it is destroyed or the process ends, however it ends.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

enum class LockOutcome {
  Held,         // the lock is ours
  HeldByOther,  // another process holds it
  Unavailable,  // the file cannot be made or opened (its directory is missing, ...)
};

// File operations of the polling pass. Failures are reported, not thrown, except
// for ReadWholeFile and ReplaceFileContents, which throw BridgeError with the
// message the user sees.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual bool Exists(const std::filesystem::path& path) = 0;
  virtual bool IsDirectory(const std::filesystem::path& path) = 0;
  virtual bool CreateDirectory(const std::filesystem::path& path) = 0;
  virtual bool Remove(const std::filesystem::path& path) = 0;
  virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::string ReadWholeFile(const std::filesystem::path& path) = 0;
  // Replaces the file so that at any moment either the old or the new contents
  // are whole on disk.
  virtual void ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes) = 0;
  // Takes the lock file `path` (made when missing) for this process alone.
  virtual LockOutcome LockExclusively(const std::filesystem::path& path,
                                      std::unique_ptr<HeldLock>& lock) = 0;
};

// The real ones.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  std::int64_t SteadyMilliseconds() override;
};

class ThreadSleeper : public Sleeper {
 public:
  void Sleep(int milliseconds) override;
};

class RealFileOps : public FileOps {
 public:
  bool Exists(const std::filesystem::path& path) override;
  bool IsDirectory(const std::filesystem::path& path) override;
  bool CreateDirectory(const std::filesystem::path& path) override;
  bool Remove(const std::filesystem::path& path) override;
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::string ReadWholeFile(const std::filesystem::path& path) override;
  void ReplaceFileContents(const std::filesystem::path& path, const std::string& bytes) override;
  LockOutcome LockExclusively(const std::filesystem::path& path,
                              std::unique_ptr<HeldLock>& lock) override;
};

// Suffix of the temporary file ReplaceFileContents writes beside its target; such
// files are never taken for sales files.
inline constexpr const char* kTemporaryFileSuffix = ".kestrell-tmp";

}  // namespace kestrell
