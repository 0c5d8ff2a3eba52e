#include "server/link/device_link.h"

#include <cstring>
#include <mutex>

#include "server/link/frame.h"
#include "server/link/wire_trace.h"

namespace tallerin {
namespace {

enum class AttemptOutcome { kFrame, kNothing, kBadFrame };

class Exchange {
 public:
  Exchange(SerialPort& port, RequestFrame& request, ReplyFrame& reply, uint32_t attempts)
      : port_(port),
        request_(request),
        reply_(reply),
        attempts_(attempts < 1 ? 1 : attempts),
        trace_(port.Trace()) {}

  int32_t Run() {
    CommTimeouts& t = port_.Timeouts();
    t.writeTotalMultiplier = LinkTimings::kWriteMultiplier;
    t.writeTotalConstant = LinkTimings::kWriteConstant;
    t.readInterval = LinkTimings::kByteGap;
    t.readTotalConstant = LinkTimings::kFrameStartWait;
    reply_.Prepare();
    request_.Prepare();

    bool receivedBadFrame = false;
    for (uint32_t attempt = 1;; ++attempt) {
      PurgeLine();
      if (trace_ && attempt > 1) TraceEvent("retry: attempt " + std::to_string(attempt));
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
  void PurgeLine() {
    port_.Purge();
    port_.ClearErrors();
    port_.ClearBreak();
  }

  bool SendRequest() {
    const int length = int(request_.FrameLength());
    const bool written = port_.Write(request_.Wire(), length) >= 0;
    if (trace_ && written) trace_->Request(port_.Name(), request_.Wire(), length);
    if (trace_ && !written) TraceEvent("write failed");
    return written;
  }

  AttemptOutcome ReadReply(int32_t& failure) {
    port_.Flush();
    CommTimeouts& t = port_.Timeouts();
    t.readInterval = kMaxDword;
    t.readTotalMultiplier = kMaxDword;
    t.readTotalConstant = LinkTimings::kFrameStartWait;

    uint8_t* buffer = reply_.Prepare();
    // Wait for the frame start; any other byte (SYN among them) restarts the wait.
    uint32_t syns = 0;
    for (;;) {
      buffer[0] = 0;
      const int n = port_.Read(buffer, 1);
      if (trace_ && syns > 0 && (n <= 0 || buffer[0] != kSyn))
        TraceEvent("SYN wait: " + std::to_string(syns) + " SYN");
      if (n < 0) {
        if (trace_) TraceEvent("read failed");
        failure = LINK_READ_ERROR;
        return AttemptOutcome::kNothing;
      }
      if (n == 0 || buffer[0] == kNak) {
        if (trace_) TraceEvent(n == 0 ? "time-out: no frame start" : "NAK");
        return AttemptOutcome::kNothing;
      }
      if (buffer[0] == kFrameStart) break;
      if (buffer[0] == kSyn) ++syns;
    }
    if (port_.Read(buffer + 1, 1) != 1) {
      if (trace_) TraceEvent("read failed: no length byte");
      failure = LINK_READ_ERROR;
      return AttemptOutcome::kNothing;
    }
    // The whole frame, through its terminator.
    int total = int(buffer[1]) - 26;
    if (total < 0 || total > int(kWireBufferSize) - 2) total = int(kWireBufferSize) - 2;
    int have = 2;
    if (total > 2) {
      t.readInterval = LinkTimings::kByteGap;
      t.readTotalMultiplier = 0;
      t.readTotalConstant = LinkTimings::kRestOfFrame;
      while (have < total) {
        const int n = port_.Read(buffer + have, total - have);
        if (n < 0) {
          if (trace_) TraceEvent("read failed");
          failure = LINK_READ_ERROR;
          return AttemptOutcome::kNothing;
        }
        if (n == 0) break;
        have += n;
      }
    }
    const bool valid = reply_.Decode();
    if (trace_) trace_->Reply(port_.Name(), buffer, have, valid);
    return valid ? AttemptOutcome::kFrame : AttemptOutcome::kBadFrame;
  }

  void TraceEvent(const std::string& text) { trace_->Event(port_.Name(), text); }

  SerialPort& port_;
  RequestFrame& request_;
  ReplyFrame& reply_;
  const uint32_t attempts_;
  WireTrace* const trace_;  // null when the trace is off
};

}  // namespace

std::string ReplyDataText(const DeviceReply& reply) {
  const char* data = reinterpret_cast<const char*>(reply.data);
  return std::string(data, strnlen(data, sizeof(reply.data)));
}

uint8_t DeviceLink::NextSequence() {
  uint32_t current = sequence_.load();
  uint32_t next;
  uint32_t used;
  do {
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
                             DeviceReply& reply) {
  reply = DeviceReply{};
  const std::shared_ptr<SerialPort> port = Port();
  if (!port || !port->IsOpen()) return reply.result = LINK_NOT_OPEN;
  if (data != nullptr && length > kMaxRequestData) return reply.result = LINK_DATA_TOO_LONG;

  RequestFrame request(command, NextSequence());
  request.SetData(data, data == nullptr ? 0 : length);
  ReplyFrame answer(request.Sequence(), command);

  int32_t result;
  {
    std::lock_guard<std::mutex> hold(port->Lock());
    try {
      // The device list may have closed the port while we waited for the lock.
      result = port->EnsureConnected() ? Exchange(*port, request, answer, attempts_.load()).Run()
                                       : LINK_NOT_OPEN;
    } catch (...) {
      result = LINK_NOT_OPEN;
    }
  }
  reply.result = result;
  if (result != LINK_OK) return result;

  reply.dataLength = answer.DataLength();
  const std::size_t kept =
      reply.dataLength < int32_t(kReplyDataKept) ? std::size_t(reply.dataLength) : kReplyDataKept;
  std::memcpy(reply.data, answer.Data(), kept);
  std::memcpy(reply.status, answer.Status(), sizeof(reply.status));
  return LINK_OK;
}

void ConvertDeviceText(uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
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
