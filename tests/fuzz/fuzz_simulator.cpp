// The simulator's session, bytes in and bytes out: its frame reader and command
// dispatcher. Every reply frame must decode in the link's decoder, as the answer to
// its request, with the printer's data and status.
#include <algorithm>
#include <string>
#include <vector>

#include "server/link/frame.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/fiscal_printer_sim/printer.h"
#include "tools/fiscal_printer_sim/session.h"

namespace simulator = tallerin::simulator;

namespace {

class CollectedLine : public simulator::LineOutput {
 public:
  std::vector<std::vector<unsigned char>> writes;
  void Write(const std::vector<unsigned char>& bytes) override { writes.push_back(bytes); }
  void Busy(int ms) override { FUZZ_CHECK(ms >= 0); }
};

void CheckReply(const simulator::Request& request, const simulator::Reply& reply,
                const std::vector<unsigned char>& frame) {
  tallerin::ReplyFrame decoded(request.seq, request.cmd);
  FUZZ_CHECK(frame.size() <= tallerin::kWireBufferSize);
  std::copy(frame.begin(), frame.end(), decoded.Prepare());
  FUZZ_CHECK(decoded.Decode());
  FUZZ_CHECK(decoded.Sequence() == request.seq && decoded.Command() == request.cmd);
  const std::string sent = reply.data.substr(0, tallerin::kMaxReplyData);
  FUZZ_CHECK(std::string(reinterpret_cast<const char*>(decoded.Data()), decoded.DataLength()) ==
             sent);
  FUZZ_CHECK(std::equal(reply.status.begin(), reply.status.end(), decoded.Status()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  simulator::Config config;  // no state file: nothing is written to disk
  std::size_t journalLines = 0;
  simulator::Printer printer(
      config, [&](const std::string&) { ++journalLines; }, [] { return std::time_t(1767322800); });
  simulator::Faults faults;
  CollectedLine line;
  long long now = 0;
  simulator::Session session(printer, faults, line, [&] { return now; });
  std::size_t answers = 0;
  session.OnAnswer([&](const simulator::Request& request, const simulator::Reply& reply,
                       const std::vector<unsigned char>& frame) {
    ++answers;
    CheckReply(request, reply, frame);
  });
  for (std::size_t i = 0; i < size; ++i) {
    session.Receive(bytes[i]);
    now += 3;
  }
  if (session.InFrame()) session.AbandonFrame();
  // Everything written is a refusal or an answer that was checked.
  std::size_t naks = 0;
  for (const auto& written : line.writes) {
    if (written.size() == 1 && written[0] == simulator::kNak) ++naks;
  }
  FUZZ_CHECK(naks + answers == line.writes.size());
  return 0;
}
