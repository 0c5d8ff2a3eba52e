// The reply reader over a serial backend that the input drives: each read returns
// as many bytes as the input says (fewer is a time-out, -1 a failure), through
// Transact alone or through the CloseAll sequence of the command language.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/link/collecting_error_sink.h"
#include "server/automation/command_language.h"
#include "server/link/device_link.h"
#include "server/link/frame.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/test_frames.h"
#include "common/text_codec.h"

using namespace tallerin;
using testing_support::Bytes;

namespace {

// When the byte taken before a read has this value, the read fails with system error 5. From 0x80
// to 0xFE the read returns the whole count, and below 0x80 it returns at most that many bytes.
constexpr uint8_t kReadFails = 0xFF;
// This byte is taken before each write. Once the input is used up, every write succeeds.
constexpr uint8_t kWriteFails = 0xFF;

// The shared provider drives this backend: ConsumeIntegral takes the control bytes from the end of
// the input, and ConsumeBytes takes the reply bytes from the front.
class InputBackend final : public SerialBackend {
 public:
  explicit InputBackend(FuzzedDataProvider& input) : input_(input) {}

  // Holds each frame that was written successfully, in order, so the checks can parse the requests
  // the link sent.
  std::vector<Bytes> writes;
  // Write clears this buffer, so it holds only what the last attempt read, which is the reply that
  // CheckAcceptedReply compares.
  Bytes readSinceLastWrite;

  PortResult Open(const std::string&, uint32_t) override { return PortResult::Done(); }
  void Close() override {}
  PortResult ClearErrors() override { return PortResult::Done(); }
  PortResult ClearBreak() override { return PortResult::Done(); }
  PortResult Purge() override { return PortResult::Done(); }
  PortResult Flush() override { return PortResult::Done(); }

  PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits) override {
    FUZZ_CHECK(count > 0 && count <= kWireBufferSize);
    // Returning zero bytes reads as a silent line. Since a run with no input left always times
    // out, every run ends.
    if (input_.remaining_bytes() == 0) return PortResult::Done(0);  // the line stays silent
    const uint8_t how = input_.ConsumeIntegral<uint8_t>();
    if (how == kReadFails) return PortResult::Failed(PortStep::kRead, 5);
    // Mostly all that was asked; otherwise a time-out after `how` bytes.
    const std::size_t wanted = how >= 0x80 ? count : std::min<std::size_t>(count, how);
    const Bytes bytes = input_.ConsumeBytes<uint8_t>(wanted);
    std::copy(bytes.begin(), bytes.end(), buffer);
    readSinceLastWrite.insert(readSinceLastWrite.end(), bytes.begin(), bytes.end());
    return PortResult::Done(bytes.size());
  }

  PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit) override {
    if (input_.remaining_bytes() > 0 && input_.ConsumeIntegral<uint8_t>() == kWriteFails)
      return PortResult::Failed(PortStep::kWrite, 5);
    writes.emplace_back(bytes, bytes + count);
    readSinceLastWrite.clear();
    return PortResult::Done(count);
  }

 private:
  FuzzedDataProvider& input_;
};

// These are the only results that Transact may report.
bool IsResultCode(int32_t result) {
  return result == LINK_OK || result == LINK_NO_REPLY || result == LINK_BAD_REPLY ||
         result == LINK_READ_ERROR || result == LINK_WRITE_ERROR;
}

// The reply record against the bytes the last attempt read, checked with the
// tests' own frame code: the frame after any noise is the request's answer, whole.
void CheckAcceptedReply(const DeviceReply& reply, const testing_support::Request& request,
                        const Bytes& read) {
  // The checks below rely on this frame layout: 4 bytes before the data, the data itself, 1 byte,
  // 6 status bytes, and n + 17 bytes in all. For n = 3, the data is at 4..6, the status at 8..13,
  // and the frame is 20 bytes long.
  FUZZ_CHECK(reply.dataLength >= 0 && reply.dataLength <= int32_t(kMaxReplyData));
  // The first 0x01 byte read is taken as the start of the frame, and anything before it is
  // skipped.
  const auto start = std::find(read.begin(), read.end(), uint8_t(0x01));
  FUZZ_CHECK(start != read.end());
  const Bytes frame(start, read.end());
  const std::size_t n = std::size_t(reply.dataLength);
  FUZZ_CHECK(frame.size() >= n + 17);
  const Bytes data(frame.begin() + 4, frame.begin() + 4 + long(n));
  const Bytes status(frame.begin() + 5 + long(n), frame.begin() + 11 + long(n));
  FUZZ_CHECK(Bytes(frame.begin(), frame.begin() + long(n) + 17) ==
             testing_support::ReplyBytes(request.seq, request.cmd, data, status));
  const std::size_t kept = std::min(n, kReplyDataKept);
  // Only the first kReplyDataKept data bytes are kept, and the rest of reply.data must be zero.
  FUZZ_CHECK(std::equal(data.begin(), data.begin() + long(kept), reply.data));
  for (std::size_t i = kept; i < sizeof(reply.data); ++i) FUZZ_CHECK(reply.data[i] == 0);
  FUZZ_CHECK(std::equal(status.begin(), status.end(), reply.status));
}

// A failed transaction must leave no stale bytes in the reply record.
void CheckFailedReply(const DeviceReply& reply) {
  FUZZ_CHECK(reply.dataLength == 0);
  for (uint8_t b : reply.data) FUZZ_CHECK(b == 0);
  for (uint8_t b : reply.status) FUZZ_CHECK(b == 0);
}

// A storno line: the group's text, a tab, the tax letter, then an amount with two decimals.
void CheckStornoLine(Bytes line) {
  // The bytes are converted back from printer letters first, because the text codec's conversion
  // is its own inverse.
  ConvertDeviceText(line.data(), line.size());
  const std::string text(line.begin(), line.end());
  const std::size_t tab = text.find('\t');
  FUZZ_CHECK(tab != std::string::npos && tab + 1 < text.size());
  // The amount starts two characters past the tab, after the tax letter. For example, "-12.50" has
  // a sign, the digits "12", the point and two decimals.
  const std::string amount = text.substr(tab + 2);
  FUZZ_CHECK(amount.size() >= 4 && amount.size() <= 17);
  std::size_t digits = amount[0] == '-' ? 1 : 0;
  // At least one digit must come before the point.
  FUZZ_CHECK(digits < amount.size() - 3);
  for (; digits < amount.size() - 3; ++digits)
    FUZZ_CHECK(amount[digits] >= '0' && amount[digits] <= '9');
  FUZZ_CHECK(amount[amount.size() - 3] == '.');
  FUZZ_CHECK(amount[amount.size() - 2] >= '0' && amount[amount.size() - 2] <= '9');
  FUZZ_CHECK(amount[amount.size() - 1] >= '0' && amount[amount.size() - 1] <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  auto owned = std::make_unique<InputBackend>(input);
  InputBackend& backend = *owned;
  auto port = std::make_shared<SerialPort>(std::move(owned));
  // Open never fails on this backend, so failures come only from Read and Write.
  FUZZ_CHECK(bool(port->Open("COM1", kPrinterBaudRate)));
  DeviceLink link;
  link.SetPort(port);
  // Retries range from 0 to 9, so Attempts() covers both a single try and repeated tries.
  link.SetRetries(input.ConsumeIntegralInRange<uint32_t>(0, 9));

  // One bool chooses between a single Transact with any command and 0 to 133 data bytes, and the
  // CloseAll sequence of the command language.
  if (input.ConsumeBool()) {
    const uint8_t command = input.ConsumeIntegral<uint8_t>();
    const Bytes data =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 133));
    DeviceReply reply;
    const int32_t result =
        link.Transact(command, data.empty() ? nullptr : data.data(), uint32_t(data.size()), reply);
    FUZZ_CHECK(IsResultCode(result) && reply.result == result);
    FUZZ_CHECK(backend.writes.size() <= std::max<std::size_t>(1, link.Attempts()));
    for (const Bytes& sent : backend.writes) FUZZ_CHECK(sent == backend.writes.front());
    if (!backend.writes.empty()) {
      const testing_support::Request request =
          testing_support::ParseRequest(backend.writes.front());
      FUZZ_CHECK(request.valid && request.cmd == command && request.data == data);
      if (result == LINK_OK) CheckAcceptedReply(reply, request, backend.readSinceLastWrite);
    }
    if (result != LINK_OK) CheckFailedReply(reply);
    return 0;
  }

  DeviceReply lastReply;
  CollectingErrorSink errors;
  CommandLanguage language(link, lastReply, errors);
  const bool closed = language.CloseAll();
  // A failed CloseAll must leave a message in the error sink.
  FUZZ_CHECK(closed || !errors.ErrorInfo().empty());
  for (const Bytes& sent : backend.writes) {
    const testing_support::Request request = testing_support::ParseRequest(sent);
    FUZZ_CHECK(request.valid);
    // Frames with command 0x31 carry storno lines, and their data is checked as such.
    if (request.cmd == 0x31) CheckStornoLine(request.data);
  }
  return 0;
}
