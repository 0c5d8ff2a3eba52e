/*
 * Drives DeviceLink::Transact against a ScriptedBackend whose peer callback answers each written
 * frame. It checks the frame sent, the reply record, retries, the limits of each read and write,
 * timing on the backend's now counter, and the sequence byte. TransactTest opens a SerialPort over
 * the backend and attaches one link. Script installs one reaction per write, and the static
 * helpers build those reactions: a matching reply, a NAK, silence, a bad checksum, or a reply
 * wrong in a single way. The parameterised suites list the peer's behaviour per send with the
 * result and the number of sends expected.
 */
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <memory>

#include "server/link/device_link.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/test_frames.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::ReplyBytes;
using testing_support::ScriptedBackend;

namespace {

// Every scripted reply carries these status bytes, and tests compare reply.status with them.
const Bytes kStatus{0x80, 0x80, 0x88, 0x80, 0x80, 0x80};

// A link on an opened port whose backend the test scripts.
class TransactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<ScriptedBackend>();
    // wire is kept as a plain pointer after ownership moves into port. It stays valid while the
    // port member lives.
    wire = backend.get();
    port = std::make_shared<SerialPort>(std::move(backend));
    ASSERT_TRUE(port->Open("COM1", 9600));
    link.SetPort(port);
  }

  // Answers each write with the next reaction; past the last, silence.
  void Script(std::vector<std::function<void(ScriptedBackend&, const Bytes&)>> reactions) {
    // next_ is reset, so each Script call starts from its first reaction even if earlier writes
    // happened in the same test.
    reactions_ = std::move(reactions);
    next_ = 0;
    // Reactions are picked by the count of writes. Writes beyond the list get no answer, which is
    // how silence ends a script.
    wire->peer = [this](ScriptedBackend& b, const uint8_t* bytes, int count) {
      const std::size_t i = next_++;
      if (i < reactions_.size()) reactions_[i](b, Bytes(bytes, bytes + count));
    };
  }

  static std::function<void(ScriptedBackend&, const Bytes&)> Answer(Bytes data = {'O', 'K'}) {
    return [data](ScriptedBackend& b, const Bytes& req) {
      // req[2] and req[3] are the request's sequence and command bytes, as the sequence tests and
      // Mismatched show. The reply echoes both, so it matches the request it answers.
      b.Deliver(ReplyBytes(req[2], req[3], data, kStatus), 3);
    };
  }
  static std::function<void(ScriptedBackend&, const Bytes&)> Nak() {
    return [](ScriptedBackend& b, const Bytes&) { b.Deliver(Bytes{0x15}, 1); };
  }
  static std::function<void(ScriptedBackend&, const Bytes&)> Silence() {
    return [](ScriptedBackend&, const Bytes&) {};
  }
  static std::function<void(ScriptedBackend&, const Bytes&)> BadChecksum() {
    return [](ScriptedBackend& b, const Bytes& req) {
      Bytes r = ReplyBytes(req[2], req[3], {'O', 'K'}, kStatus);
      // Flipping the lowest bit of the checksum byte makes the checksum wrong while every other
      // byte stays correct.
      r[r.size() - 2] ^= 1;
      b.Deliver(r, 3);
    };
  }

  // A reply that is wrong in one way only; its checksum is right.
  static std::function<void(ScriptedBackend&, const Bytes&)> Mismatched(const std::string& how) {
    return [how](ScriptedBackend& b, const Bytes& req) {
      // earlier_sequence answers with the sequence minus one, and other_command with the command
      // plus one. no_terminator passes false, so ReplyBytes leaves the terminator off.
      const uint8_t seq = how == "earlier_sequence" ? uint8_t(req[2] - 1) : req[2];
      const uint8_t cmd = how == "other_command" ? uint8_t(req[3] + 1) : req[3];
      Bytes r = ReplyBytes(seq, cmd, {'O', 'K'}, kStatus, how != "no_terminator");
      // Bytes 6 and 13 and the last byte are replaced. The checksum is then recomputed over the
      // first 14 bytes, so only these separators are wrong.
      if (how == "separators_xyz") {
        r[6] = 'X';
        r[13] = 'Y';
        r.back() = 'Z';
        Bytes body(r.begin(), r.begin() + 14);
        testing_support::AppendChecksum(body, 1);
        body.push_back('Z');
        r = body;
      }
      b.Deliver(r, 3);
    };
  }

  int32_t Status(DeviceReply& reply) {
    const uint8_t x[] = {'X'};
    return link.Transact(0x4A, x, 1, reply);
  }

  ScriptedBackend* wire = nullptr;
  std::shared_ptr<SerialPort> port;
  DeviceLink link;

 private:
  std::vector<std::function<void(ScriptedBackend&, const Bytes&)>> reactions_;
  std::size_t next_ = 0;
};

// A 3-byte answer fills dataLength with 3, and data is followed by a zero, as EXPECT_STREQ relies
// on.
TEST_F(TransactTest, GoodReplyFillsTheRecord) {
  Script({Answer({'1', ',', '2'})});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_OK);
  EXPECT_EQ(reply.result, LINK_OK);
  EXPECT_EQ(reply.dataLength, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data), "1,2");
  EXPECT_EQ(Bytes(reply.status, reply.status + 6), kStatus);
  ASSERT_EQ(wire->writes, 1);
  // This is the exact 11-byte request frame for the first transaction, so any change to framing,
  // the first sequence byte or the checksum shows up here.
  EXPECT_EQ(wire->Written(0),
            (Bytes{0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03}));
}

TEST_F(TransactTest, EachReadAndWriteCarriesTheLimitsOfItsStep) {
  Script({Nak(), Answer()});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_OK);
  ASSERT_EQ(wire->writes, 2);
  for (int i = 0; i < wire->writes; ++i) {
    // 1 ms per byte of the 11-byte frame, plus 100 ms.
    EXPECT_EQ(wire->writeLimits[std::size_t(i)].totalMs, 111u) << "write " << i;
  }
  // The NAK, then the frame start, the length byte and the rest of the frame.
  ASSERT_GE(wire->reads, 4);
  for (int i = 0; i < 3; ++i) {
    const ReadLimits& limits = wire->readLimits[std::size_t(i)];
    EXPECT_TRUE(limits.endOnFirstByte) << "read " << i;
    EXPECT_EQ(limits.totalMs, 512u) << "read " << i;
  }
  for (int i = 3; i < wire->reads; ++i) {
    const ReadLimits& limits = wire->readLimits[std::size_t(i)];
    EXPECT_FALSE(limits.endOnFirstByte) << "read " << i;
    EXPECT_EQ(limits.totalMs, 500u) << "read " << i;
    EXPECT_EQ(limits.byteGapMs, 68u) << "read " << i;
  }
  // There is one purge and one break clear per send, and one error clear per send plus one before
  // every read and every write.
  EXPECT_EQ(wire->purges, 2) << "the line is purged before each send";
  EXPECT_EQ(wire->clearBreaks, wire->purges);
  EXPECT_EQ(wire->clearErrors, wire->purges + wire->reads + wire->writes)
      << "before each send, and before every read and write";
  EXPECT_EQ(wire->flushes, 2) << "one flush per attempt";
}

// Each case fails one line-clearing step, and the transaction must still succeed on its first
// send.
TEST_F(TransactTest, AFailureWhileClearingTheLineDoesNotFailTheTransaction) {
  struct Case {
    PortStep step;
    PortResult ScriptedBackend::*result;
  };
  for (const Case c : {Case{PortStep::kPurge, &ScriptedBackend::purgeResult},
                       Case{PortStep::kClearErrors, &ScriptedBackend::clearErrorsResult},
                       Case{PortStep::kClearBreak, &ScriptedBackend::clearBreakResult},
                       Case{PortStep::kFlush, &ScriptedBackend::flushResult}}) {
    SCOPED_TRACE(PortResultText(PortResult::Failed(c.step, 0)));
    // All four results are reset to Done on each pass, so exactly one step fails in each case.
    wire->purgeResult = wire->clearErrorsResult = wire->clearBreakResult = wire->flushResult =
        PortResult::Done();
    // The member pointer picks which of the four backend results fails.
    wire->*c.result = PortResult::Failed(c.step, 5);
    // wire lives across the loop and its write count keeps growing, so each case compares against
    // the count taken before it.
    const int writesBefore = wire->writes;
    Script({Answer({'7'})});
    DeviceReply reply;
    EXPECT_EQ(Status(reply), LINK_OK);
    EXPECT_EQ(reply.data[0], '7');
    EXPECT_EQ(wire->writes, writesBefore + 1) << "answered at the first send";
  }
}

struct RetryCase {
  const char* name;
  uint32_t retries;               // SetRetries value; 3 is the default
  std::vector<const char*> peer;  // per send: "nak", "silent", "bad", "good", or a Mismatched way
  int32_t result;
  int sends;
};
TALLERIN_CASE_PRINTER(RetryCase)

class TransactRetries : public TransactTest, public ::testing::WithParamInterface<RetryCase> {};

// Each peer word becomes a helper reaction, and any word not listed is passed to Mismatched as a
// way.
TEST_P(TransactRetries, SendsTheSameFrameUntilAnswerOrAttemptsRunOut) {
  const RetryCase& c = GetParam();
  link.SetRetries(c.retries);
  std::vector<std::function<void(ScriptedBackend&, const Bytes&)>> reactions;
  for (const char* p : c.peer) {
    const std::string what = p;
    reactions.push_back(what == "nak"      ? Nak()
                        : what == "silent" ? Silence()
                        : what == "bad"    ? BadChecksum()
                        : what == "good"   ? Answer()
                                           : Mismatched(what));
  }
  Script(reactions);
  DeviceReply reply;
  EXPECT_EQ(Status(reply), c.result);
  EXPECT_EQ(reply.result, c.result);
  ASSERT_EQ(wire->writes, c.sends);
  // Every resend must repeat the first frame byte for byte, sequence byte included.
  for (int i = 1; i < c.sends; ++i) EXPECT_EQ(wire->Written(i), wire->Written(0)) << "send " << i;
  // When the transaction fails, the reply is cleared: a data length of 0 and six zero status
  // bytes.
  if (c.result != LINK_OK) {
    EXPECT_EQ(reply.dataLength, 0);
    EXPECT_EQ(Bytes(reply.status, reply.status + 6), Bytes(6, 0));
  }
}

// Retries of 0 and of 1 both make one send. The result comes from the last attempt:
// bad_then_silence ends in LINK_NO_REPLY, while silence_then_bad ends in LINK_BAD_REPLY. A reply
// with a wrong sequence, a wrong command, wrong separators or no terminator counts as a bad reply
// and is retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactRetries,
    ::testing::Values(
        RetryCase{"nak_three_times", 3, {"nak", "nak", "nak"}, LINK_NO_REPLY, 3},
        RetryCase{"nak_once_with_attempts_0", 0, {"nak", "good"}, LINK_NO_REPLY, 1},
        RetryCase{"nak_once_with_attempts_1", 1, {"nak", "good"}, LINK_NO_REPLY, 1},
        RetryCase{"silence_three_times", 3, {"silent", "silent", "silent"}, LINK_NO_REPLY, 3},
        RetryCase{"bad_checksum_always", 3, {"bad", "bad", "bad"}, LINK_BAD_REPLY, 3},
        RetryCase{"bad_then_good", 3, {"bad", "good"}, LINK_OK, 2},
        RetryCase{"nak_then_good", 3, {"nak", "good"}, LINK_OK, 2},
        RetryCase{"bad_then_silence", 3, {"bad", "bad", "silent"}, LINK_NO_REPLY, 3},
        RetryCase{"silence_then_bad", 3, {"silent", "silent", "bad"}, LINK_BAD_REPLY, 3},
        RetryCase{"five_attempts", 5, {"nak", "nak", "nak", "nak", "good"}, LINK_OK, 5},
        RetryCase{"earlier_sequence_always",
                  3,
                  {"earlier_sequence", "earlier_sequence", "earlier_sequence"},
                  LINK_BAD_REPLY,
                  3},
        RetryCase{"earlier_sequence_then_good", 3, {"earlier_sequence", "good"}, LINK_OK, 2},
        RetryCase{"other_command_always",
                  3,
                  {"other_command", "other_command", "other_command"},
                  LINK_BAD_REPLY,
                  3},
        RetryCase{"separators_xyz_then_good", 3, {"separators_xyz", "good"}, LINK_OK, 2},
        RetryCase{
            "separators_xyz_always", 2, {"separators_xyz", "separators_xyz"}, LINK_BAD_REPLY, 2},
        RetryCase{"no_terminator_always",
                  3,
                  {"no_terminator", "no_terminator", "no_terminator"},
                  LINK_BAD_REPLY,
                  3},
        RetryCase{"other_command_then_silence",
                  3,
                  {"other_command", "silent", "silent"},
                  LINK_NO_REPLY,
                  3}),
    [](const auto& info) { return CaseName(info); });

TEST_F(TransactTest, SilenceCostsTheFrameStartWaitPerAttempt) {
  Script({Silence(), Silence(), Silence()});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_NO_REPLY);
  // Three silent attempts, each waiting 512 ms for a frame start, make 1536 ms on the backend
  // clock.
  EXPECT_EQ(wire->now, 3 * 512);
}

// Each SYN restarts the 512 ms wait. Twenty SYNs 60 ms apart keep the link waiting until the reply
// at 1260 ms, well past a single 512 ms wait.
TEST_F(TransactTest, SynBytesBeforeTheFrameKeepTheWaitGoing) {
  Script({[](ScriptedBackend& b, const Bytes& req) {
    Bytes syn(20, 0x16);
    b.Deliver(syn, 60, 60);  // one SYN every 60 ms for 1.2 s
    b.Deliver(ReplyBytes(req[2], req[3], {'Z'}, kStatus), 60 * 21);
  }});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_OK);
  EXPECT_EQ(wire->writes, 1);
  EXPECT_GT(wire->now, 1200) << "the wait outlasted 512 ms because of the SYN bytes";
  EXPECT_EQ(reply.data[0], 'Z');
}

// The last SYN comes at 20 ms, so the wait ends at 532, and the reply at 533 is one ms too late.
// The clock stopping at 532 shows the link gave up right at the limit.
TEST_F(TransactTest, NoFrameStartWithin512MsOfTheLastByteIsSilence) {
  link.SetRetries(1);
  Script({[](ScriptedBackend& b, const Bytes& req) {
    b.Deliver(Bytes{0x16, 0x16}, 10, 10);
    b.Deliver(ReplyBytes(req[2], req[3], {}, kStatus), 20 + 513);  // one ms too late
  }});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_NO_REPLY);
  EXPECT_EQ(wire->now, 20 + 512);
}

TEST_F(TransactTest, WriteFailureEndsAtOnce) {
  // This fails the first write call, so the transaction ends without a single read.
  wire->failWriteCall = 0;
  Script({Answer()});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_WRITE_ERROR);
  EXPECT_EQ(wire->reads, 0);
}

TEST_F(TransactTest, WriteFailureOnResendEndsAtOnce) {
  // This fails the second write, the resend after the NAK, and the transaction ends there with no
  // further attempt.
  wire->failWriteCall = 1;
  Script({Nak(), Answer()});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_WRITE_ERROR);
}

// failingRead names which read call fails (-1 for none), and lengthMissing makes the peer send a
// single byte and nothing more.
struct ReadFailureCase {
  const char* name;
  int failingRead;
  bool lengthMissing;
};
TALLERIN_CASE_PRINTER(ReadFailureCase)

class TransactReadFailure : public TransactTest,
                            public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(TransactReadFailure, EndsAtOnceWithoutRetry) {
  const ReadFailureCase& c = GetParam();
  wire->failReadCall = c.failingRead;
  if (c.lengthMissing) {
    Script({[](ScriptedBackend& b, const Bytes&) { b.Deliver(Bytes{0x01}, 1); }, Answer()});
  } else {
    Script({Answer(), Answer()});
  }
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_READ_ERROR);
  // One write shows that a failing read is never retried. In the length_never_came case, a read
  // that runs out of time is also reported as a read error.
  EXPECT_EQ(wire->writes, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactReadFailure,
                         ::testing::Values(ReadFailureCase{"waiting_for_frame_start", 0, false},
                                           ReadFailureCase{"reading_length", 1, false},
                                           ReadFailureCase{"reading_rest", 2, false},
                                           ReadFailureCase{"length_never_came", -1, true}),
                         [](const auto& info) { return CaseName(info); });

// The 200 data bytes cycle through A to Z. Only 135 of them are kept, followed by a zero, while
// dataLength still reports the full 200.
TEST_F(TransactTest, LongReplyKeeps135BytesAndTheFullLength) {
  Bytes data(200, 'a');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('A' + i % 26);
  Script({Answer(data)});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_OK);
  EXPECT_EQ(reply.dataLength, 200);
  EXPECT_EQ(Bytes(reply.data, reply.data + 135), Bytes(data.begin(), data.begin() + 135));
  EXPECT_EQ(reply.data[135], 0) << "the kept data is always followed by a zero";
}

TEST_F(TransactTest, LargestReplyIsRead) {
  Script({Answer(Bytes(212, '7'))});
  DeviceReply reply;
  EXPECT_EQ(Status(reply), LINK_OK);
  EXPECT_EQ(reply.dataLength, 212);
}

// The first reply comes without its terminator, which arrives 40 ms later, inside the 68 ms gap.
// Waiting for it means it is not left pending to break the next transaction.
TEST_F(TransactTest, ATerminatorArrivingWithinTheByteGapIsAwaited) {
  Script({[](ScriptedBackend& b, const Bytes& req) {
            b.Deliver(ReplyBytes(req[2], req[3], {'1'}, kStatus, false), 1);
            b.Deliver(Bytes{0x03}, 40);  // the terminator still on its way
          },
          Answer({'2'})});
  DeviceReply first, second;
  EXPECT_EQ(Status(first), LINK_OK);
  EXPECT_EQ(wire->Pending(), 0u) << "the terminator was read with its frame";
  EXPECT_EQ(Status(second), LINK_OK);
  EXPECT_EQ(second.data[0], '2');
  EXPECT_EQ(wire->writes, 2);
}

// The first reply arrives at 600 ms, after the 512 ms wait has run out, so the single attempt
// gives no reply. That late reply carries the first request's sequence byte, and the second
// transaction must not accept it: it ends up with three writes in all and takes '2' as its data.
TEST_F(TransactTest, ALateReplyToTheLastRequestIsNotTakenForTheNextOne) {
  link.SetRetries(1);
  Script({[](ScriptedBackend& b, const Bytes& req) {
            b.Deliver(ReplyBytes(req[2], req[3], {'1'}, kStatus), 600);  // after the wait ran out
          },
          [](ScriptedBackend& b, const Bytes& req) {  // behind the late one
            b.Deliver(ReplyBytes(req[2], req[3], {'2'}, kStatus), 200);
          },
          Answer({'2'})});
  DeviceReply first, second;
  EXPECT_EQ(Status(first), LINK_NO_REPLY);
  link.SetRetries(3);
  EXPECT_EQ(Status(second), LINK_OK);
  EXPECT_EQ(second.data[0], '2');
  EXPECT_EQ(wire->writes, 3) << "the late reply was discarded and the request sent again";
}

// The NAK makes the first transaction send twice with sequence 0x20. The next two transactions use
// 0x21 and 0x22.
TEST_F(TransactTest, SequenceBytesAdvancePerTransactionNotPerSend) {
  Script({Nak(), Answer(), Answer(), Answer()});
  DeviceReply reply;
  Status(reply);
  Status(reply);
  Status(reply);
  ASSERT_EQ(wire->writes, 4);
  EXPECT_EQ(wire->Written(0)[2], 0x20);
  EXPECT_EQ(wire->Written(1)[2], 0x20);
  EXPECT_EQ(wire->Written(2)[2], 0x21);
  EXPECT_EQ(wire->Written(3)[2], 0x22);
}

TEST_F(TransactTest, NoPortOrClosedPortSendsNothing) {
  DeviceReply reply;
  // dataLength is set to 7 beforehand to show that a refused call clears it.
  reply.dataLength = 7;
  DeviceLink unconnected;
  const uint8_t x[] = {'X'};
  EXPECT_EQ(unconnected.Transact(0x4A, x, 1, reply), LINK_NOT_OPEN);
  EXPECT_EQ(reply.result, LINK_NOT_OPEN);
  EXPECT_EQ(reply.dataLength, 0);

  port->Close();
  EXPECT_EQ(Status(reply), LINK_NOT_OPEN);
  EXPECT_EQ(wire->writes, 0);
  // A refused call consumes no sequence number, so the next one is still the first, 0x20.
  EXPECT_EQ(link.NextSequence(), 0x20) << "a refused transaction uses no sequence number";
}

TEST_F(TransactTest, DataLongerThanAFrameIsRefusedUnsent) {
  Script({Answer()});
  DeviceReply reply;
  const Bytes data(134, 'a');
  // 134 data bytes are refused before anything is written. 133 are accepted and make a 143-byte
  // frame: 10 bytes of framing, the same as the 11-byte frame that carries 1 data byte.
  EXPECT_EQ(link.Transact(0x31, data.data(), uint32_t(data.size()), reply), LINK_DATA_TOO_LONG);
  EXPECT_EQ(wire->writes, 0);
  EXPECT_EQ(link.Transact(0x31, data.data(), 133, reply), LINK_OK);
  EXPECT_EQ(wire->Written(0).size(), 143u);
}

// Each link keeps its own sequence counter over the shared port: link sends 0x20, other sends
// 0x20, then link sends 0x21.
TEST_F(TransactTest, TwoLinksShareOnePortWithTheirOwnSequences) {
  DeviceLink other;
  other.SetPort(port);
  Script({Answer(), Answer(), Answer()});
  DeviceReply reply;
  Status(reply);
  const uint8_t x[] = {'X'};
  other.Transact(0x4A, x, 1, reply);
  Status(reply);
  EXPECT_EQ(wire->Written(0)[2], 0x20);
  EXPECT_EQ(wire->Written(1)[2], 0x20);
  EXPECT_EQ(wire->Written(2)[2], 0x21);
}

}  // namespace
