// One conversation on the printer's line, bytes in and bytes out: frames are
// collected, faults ordered over the control channel applied, commands run and
// their replies written. The program puts it on a pseudo-terminal or serial line;
// anything else can feed it bytes directly.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tools/fiscal_printer_sim/control.h"
#include "tools/fiscal_printer_sim/frame.h"
#include "tools/fiscal_printer_sim/printer.h"
#include "tools/fiscal_printer_sim/repeat_detector.h"

namespace tallerin::simulator {

// Where the session's bytes go.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void Write(const std::vector<unsigned char>& bytes) = 0;
  // The printer works for this long before it answers (SYN keeps the client waiting).
  virtual void Busy(int ms) = 0;
};

class Session {
 public:
  // An unfinished frame is given up after this much silence on the line.
  static constexpr int kFrameSilenceMs = 500;

  using MillisecondsFn = std::function<long long()>;  // a steady clock
  // Called with each request answered by a sound reply frame, the reply, and the frame.
  using AnswerFn =
      std::function<void(const Request&, const Reply&, const std::vector<unsigned char>&)>;

  Session(Printer& printer, Faults& faults, LineOutput& line, MillisecondsFn nowMs);

  // Runs before each frame is answered: the place to apply pending control lines.
  void BeforeAnswer(std::function<void()> fn) { beforeAnswer_ = std::move(fn); }
  void OnAnswer(AnswerFn fn) { onAnswer_ = std::move(fn); }

  // One byte received on the line.
  void Receive(unsigned char byte);
  // True while a frame has been started but not finished.
  bool InFrame() const { return reader_.InFrame(); }
  // The line went quiet in the middle of a frame: it is given up and refused.
  void AbandonFrame();
  // The client went away (a network connection closed): a frame it began is forgotten.
  void ForgetFrame() { reader_.Reset(); }

 private:
  void Handle(FrameReader::Event event, const Request& request);

  Printer& printer_;
  Faults& faults_;
  LineOutput& line_;
  MillisecondsFn nowMs_;
  std::function<void()> beforeAnswer_;
  AnswerFn onAnswer_;
  FrameReader reader_;
  RepeatDetector repeats_;
};

}  // namespace tallerin::simulator
