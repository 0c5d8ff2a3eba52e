// A printer peer for the scripted backend: it reads each request frame, records it,
// and answers with a reply the test chooses per command.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_backend.h"
#include "tests/support/test_frames.h"

namespace testing_support {

struct FakeReply {
  Bytes data;
  Bytes status = IdleStatus();
  bool nak = false;
  bool silent = false;
};

inline FakeReply DataReply(const std::string& data) { return FakeReply{ToBytes(data)}; }
inline FakeReply StatusReply(std::size_t index, uint8_t value) {
  return FakeReply{Bytes(), StatusWith(index, value)};
}
inline FakeReply SilentReply() {
  FakeReply reply;
  reply.silent = true;
  return reply;
}

class FakePrinter {
 public:
  FakePrinter() : backend_(new ScriptedBackend) {
    backend_->peer = [this](ScriptedBackend& b, const uint8_t* bytes, int count) {
      const Request request = ParseRequest(Bytes(bytes, bytes + count));
      requests.push_back(request);
      FakeReply reply;
      if (!request.valid) {
        reply.nak = true;
      } else if (handlers.count(request.cmd)) {
        reply = handlers[request.cmd](request);
      } else {
        reply = defaultReply;
      }
      if (reply.silent) return;
      if (reply.nak) {
        const uint8_t nak = 0x15;
        b.DeliverRaw(&nak, 1, 1);
        return;
      }
      b.Deliver(ReplyBytes(request.seq, request.cmd, reply.data, reply.status), 2);
    };
  }

  // The backend, to hand to a SerialPort (which then owns it); stays reachable here.
  std::unique_ptr<tallerin::SerialBackend> TakeBackend() {
    return std::unique_ptr<tallerin::SerialBackend>(backend_);
  }
  ScriptedBackend& Backend() { return *backend_; }

  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> out;
    for (const Request& r : requests) out.push_back(r.cmd);
    return out;
  }

  // Answers `cmd` with the same reply every time.
  void Answer(uint8_t cmd, FakeReply reply) {
    handlers[cmd] = [reply](const Request&) { return reply; };
  }

  std::vector<Request> requests;
  std::map<uint8_t, std::function<FakeReply(const Request&)>> handlers;
  FakeReply defaultReply;

 private:
  ScriptedBackend* backend_;  // owned by the SerialPort it is handed to
};

}  // namespace testing_support
