/*
 * Runs one request/reply transaction on a shared serial port. Transact checks the arguments and
 * builds the request and reply frames. Then, holding the port's mutex, it hands them to an
 * Exchange, which clears the line, sends, reads the reply and retries up to the link's attempt
 * count. Transact then copies the reply's data and status into the caller's DeviceReply. The file
 * also holds the frame sequence counter and the conversion of printer text.
 */
#include "server/link/device_link.h"

#include <cstring>
#include <mutex>

#include "server/link/frame.h"
#include "server/link/wire_trace.h"

namespace tallerin {
namespace {

enum class AttemptOutcome { kFrame, kNothing, kBadFrame };

constexpr ReadLimits kFrameStartLimits = ReadLimits::FirstByte(LinkTimings::kFrameStartWait);
constexpr ReadLimits kRestOfFrameLimits =
    ReadLimits::Span(LinkTimings::kRestOfFrame, LinkTimings::kByteGap);

class Exchange {
 public:
  // Zero attempts is raised to one, so each transaction sends at least once.
  Exchange(SerialPort& port, RequestFrame& request, ReplyFrame& reply, uint32_t attempts)
      : port_(port),
        request_(request),
        reply_(reply),
        attempts_(attempts < 1 ? 1 : attempts),
        trace_(port.Trace()) {}

  int32_t Run() {
    reply_.Prepare();
    request_.Prepare();

    bool receivedBadFrame = false;
    // Only the last attempt decides between LINK_BAD_REPLY and LINK_NO_REPLY; a write or read
    // error ends the loop at once, with no further attempts.
    for (uint32_t attempt = 1;; ++attempt) {
      ClearLine();
      if (attempt > 1) TraceEvent([&] { return "retry: attempt " + std::to_string(attempt); });
      if (!SendRequest()) return LINK_WRITE_ERROR;
      int32_t failure = LINK_OK;
      const AttemptOutcome outcome = ReadReply(failure);
      if (failure != LINK_OK) return failure;
      if (outcome == AttemptOutcome::kFrame) return LINK_OK;
      receivedBadFrame = outcome == AttemptOutcome::kBadFrame;
      if (attempt >= attempts_) break;
    }
    return receivedBadFrame ? LINK_BAD_REPLY : LINK_NO_REPLY;
  }

 private:
  // Before each send: what a failed attempt left on the line goes. A step that
  // fails here does not fail the transaction (the send and the reply tell whether
  // the line works); the trace shows it.
  void ClearLine() {
    TraceIfFailed(port_.Purge());
    TraceIfFailed(port_.ClearErrors());
    TraceIfFailed(port_.ClearBreak());
  }

  bool SendRequest() {
    const std::size_t length = request_.FrameLength();
    const PortResult written = port_.Write(request_.Wire(), length, WriteLimitFor(length));
    if (written) {
      TraceSafely(trace_, [&](WireTrace& trace) {
        trace.Request(port_.Name(), request_.Wire(), int(length));
      });
    } else {
      TraceEvent([&] { return PortResultText(written); });
    }
    return bool(written);
  }

  static WriteLimit WriteLimitFor(std::size_t length) {
    return WriteLimit{uint32_t(LinkTimings::kWritePerByte * length + LinkTimings::kWriteBase)};
  }

  AttemptOutcome ReadReply(int32_t& failure) {
    // The reply waits for the whole request on the line.
    TraceIfFailed(port_.Flush());

    uint8_t* buffer = reply_.Prepare();
    // Wait for the frame start; any other byte (SYN among them) restarts the wait.
    uint32_t syns = 0;
    for (;;) {
      buffer[0] = 0;
      const PortResult got = port_.Read(buffer, 1, kFrameStartLimits);
      if (syns > 0 && (!got || got.transferred == 0 || buffer[0] != kSyn))
        TraceEvent([&] { return "SYN wait: " + std::to_string(syns) + " SYN"; });
      if (!got) {
        TraceEvent([&] { return PortResultText(got); });
        failure = LINK_READ_ERROR;
        return AttemptOutcome::kNothing;
      }
      if (got.transferred == 0 || buffer[0] == kNak) {
        TraceEvent(
            [&] { return std::string(got.transferred == 0 ? "time-out: no frame start" : "NAK"); });
        return AttemptOutcome::kNothing;
      }
      if (buffer[0] == kFrameStart) break;
      if (buffer[0] == kSyn) ++syns;
    }
    const PortResult lengthByte = port_.Read(buffer + 1, 1, kFrameStartLimits);
    if (!lengthByte || lengthByte.transferred != 1) {
      TraceEvent([&] {
        return lengthByte ? std::string("read failed: no length byte") : PortResultText(lengthByte);
      });
      failure = LINK_READ_ERROR;
      return AttemptOutcome::kNothing;
    }
    // The whole frame, through its terminator.
    std::size_t total = std::size_t(buffer[1]) < 26 ? kWireBufferSize - 2 : buffer[1] - 26u;
    // total is the number of bytes to hold, counting the frame start and length bytes already
    // read. It is the length byte less 26, so 0x40 (64) gives 38. A length byte below 26, or a
    // result above the buffer, reads up to kWireBufferSize - 2 bytes.
    if (total > kWireBufferSize - 2) total = kWireBufferSize - 2;
    std::size_t have = 2;
    while (have < total) {
      const PortResult got = port_.Read(buffer + have, total - have, kRestOfFrameLimits);
      if (!got) {
        TraceEvent([&] { return PortResultText(got); });
        failure = LINK_READ_ERROR;
        return AttemptOutcome::kNothing;
      }
      // A read that returns nothing ends the frame early; Decode then judges what arrived.
      if (got.transferred == 0) break;
      have += got.transferred;
    }
    const bool valid = reply_.Decode();
    TraceSafely(trace_,
                [&](WireTrace& trace) { trace.Reply(port_.Name(), buffer, int(have), valid); });
    return valid ? AttemptOutcome::kFrame : AttemptOutcome::kBadFrame;
  }

  // The text is made only when the trace is on.
  template <typename MakeText>
  void TraceEvent(MakeText makeText) {
    TraceSafely(trace_, [&](WireTrace& trace) { trace.Event(port_.Name(), makeText()); });
  }

  void TraceIfFailed(const PortResult& result) {
    if (!result) TraceEvent([&] { return PortResultText(result); });
  }

  SerialPort& port_;
  RequestFrame& request_;
  ReplyFrame& reply_;
  const uint32_t attempts_;
  WireTrace* const trace_;  // null when the trace is off
};

}  // namespace

// strnlen stops at the end of data, so a buffer without a zero still gives at most 136 characters.
std::string ReplyDataText(const DeviceReply& reply) {
  const char* data = reinterpret_cast<const char*>(reply.data);
  return std::string(data, strnlen(data, sizeof(reply.data)));
}

uint8_t DeviceLink::NextSequence() {
  uint32_t current = sequence_.load();
  uint32_t next;
  uint32_t used;
  do {
    // A current value of 127 or more wraps to 0, and a failed compare_exchange_weak reloads
    // current and recomputes. From 0 the calls give 0x20, 0x21 and so on; from 126 the call gives
    // 0x9E, and the next gives 0x20 again.
    used = current >= 127 ? 0 : current;
    next = used + 1;
  } while (!sequence_.compare_exchange_weak(current, next));
  return uint8_t(0x20 + used);
}

uint32_t DeviceLink::SetRetries(uint32_t n) {
  if (n >= 10) return attempts_.load();
  return attempts_.exchange(n);
}

int32_t DeviceLink::Transact(uint8_t command, const uint8_t* data, uint32_t length,
                             DeviceReply& reply) noexcept {
  // The reply is cleared first, so data stays zero-terminated after at most 135 bytes are copied
  // in, and a failed call leaves no data from an earlier one.
  reply = DeviceReply{};
  const std::shared_ptr<SerialPort> port = Port();
  if (!port || !port->IsOpen()) return reply.result = LINK_NOT_OPEN;
  // Data longer than kMaxRequestData is refused before any frame is built; null data is sent as
  // empty, whatever length says.
  if (data != nullptr && length > kMaxRequestData) return reply.result = LINK_DATA_TOO_LONG;

  RequestFrame request(command, NextSequence());
  request.SetData(data, data == nullptr ? 0 : length);
  ReplyFrame answer(request.Sequence(), command);

  int32_t result;
  {
    // The port's mutex keeps one transaction at a time on the port, across all the links that
    // share it.
    std::lock_guard<std::mutex> hold(port->Lock());
    // The device list may have closed the port while we waited for the lock.
    result = port->EnsureConnected() ? Exchange(*port, request, answer, attempts_.load()).Run()
                                     : LINK_NOT_OPEN;
  }
  reply.result = result;
  if (result != LINK_OK) return result;

  reply.dataLength = answer.DataLength();
  // A longer reply keeps its full length in dataLength, while only its first 135 bytes are copied.
  const std::size_t kept =
      reply.dataLength < int32_t(kReplyDataKept) ? std::size_t(reply.dataLength) : kReplyDataKept;
  std::memcpy(reply.data, answer.Data(), kept);
  std::memcpy(reply.status, answer.Status(), sizeof(reply.status));
  return LINK_OK;
}

void ConvertDeviceText(uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    // For example, 0x80 becomes 0xC0 and 0xC0 becomes 0x80; bytes below 0x80 stay as they are.
    if (b >= 0x80 && b <= 0xBF) {
      bytes[i] = uint8_t(b + 0x40);
    } else if (b >= 0xC0) {
      bytes[i] = uint8_t(b - 0x40);
    }
  }
}

void ConvertDeviceText(char* text) {
  if (text == nullptr) return;
  ConvertDeviceText(reinterpret_cast<uint8_t*>(text), std::strlen(text));
}

}  // namespace tallerin
