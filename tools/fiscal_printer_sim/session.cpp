/*
 * Collects received bytes into frames and answers each finished or abandoned frame. Control hooks
 * run first, then the ordered faults, then either the printer or a replayed reply; the encoded
 * reply is written after a busy period. The repeat detector is told what ran and when each reply
 * went out.
 */
#include "tools/fiscal_printer_sim/session.h"

namespace tallerin::simulator {

Session::Session(Printer& printer, Faults& faults, LineOutput& line, MillisecondsFn nowMs)
    : printer_(printer), faults_(faults), line_(line), nowMs_(std::move(nowMs)) {}

void Session::Receive(unsigned char byte) {
  Request request;
  const FrameReader::Event event = reader_.Feed(byte, request);
  if (event != FrameReader::Event::None) Handle(event, request);
}

void Session::AbandonFrame() {
  reader_.Reset();
  Handle(FrameReader::Event::Malformed, {});
}

void Session::Handle(FrameReader::Event event, const Request& request) {
  // Runs before the off check, so a pending control line can switch the printer off or on for this
  // very frame.
  if (beforeAnswer_) beforeAnswer_();
  if (faults_.off) return;
  if (event == FrameReader::Event::Malformed) {
    line_.Write({kNak});
    return;
  }
  if (Faults::Take(faults_.silent, faults_.silentCommand, request.cmd)) return;
  if (Faults::Take(faults_.nak, faults_.nakCommand, request.cmd)) {
    line_.Write({kNak});
    return;
  }
  Reply reply;
  if (const Reply* again = repeats_.Repeated(request, nowMs_())) {
    reply = *again;
    // A replay does no work, so only faults_.synMs keeps the line busy before it is sent.
    reply.workMs = 0;
  } else {
    reply = printer_.Execute(request.cmd, request.data);
    repeats_.Ran(request, reply);
  }
  line_.Busy(reply.workMs + faults_.synMs);
  std::vector<unsigned char> bytes =
      EncodeReply(request.seq, request.cmd, reply.data, reply.status);
  if (Faults::Take(faults_.badSum, faults_.badSumCommand, request.cmd)) {
    // A corrupted reply is not passed to onAnswer_.
    bytes[bytes.size() - 2] ^= 0x01;  // stays a checksum digit, but the wrong one
  } else if (onAnswer_) {
    onAnswer_(request, reply, bytes);
  }
  line_.Write(bytes);
  // Stamped after the write, so a NAK or a silent drop never moves the repeat window.
  repeats_.Answered(nowMs_());
}

}  // namespace tallerin::simulator
