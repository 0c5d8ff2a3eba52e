/*
 * Checks the byte framing used with the printer: request frames built from a command, a sequence
 * number and data, and reply frames decoded from a 420-byte buffer and matched against the
 * request's sequence and command. Expected bytes come both from hand-written frames and from
 * helpers that build replies and append checksums, so the encoder and the decoder are each held to
 * fixed bytes. The remaining tests cover the swap of the printer's text code page and the link's
 * sequence counter and retry setting.
 */
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <cstring>
#include <vector>

#include "server/link/device_link.h"
#include "server/link/frame.h"
#include "tests/support/test_frames.h"

using namespace tallerin;
using testing_support::Bytes;

namespace {

// Sets the data, has Prepare lay out the frame, and copies FrameLength bytes from the prepared
// buffer; a refused SetData fails the test.
Bytes Encode(uint8_t cmd, uint8_t seq, const Bytes& data) {
  RequestFrame frame(cmd, seq);
  EXPECT_TRUE(frame.SetData(data.data(), data.size()));
  const uint8_t* wire = frame.Prepare();
  return Bytes(wire, wire + frame.FrameLength());
}

TEST(RequestFrame, EncodesTheStatusRequestExample) {
  // 01 starts the frame, 25 is 0x24 plus one data byte, then sequence 20, command 4A, data X and
  // 05; the covered bytes 25 20 4A 58 05 sum to 0xEC, written as the nibbles 0, 0, E, C each plus
  // 0x30, and 03 ends it.
  EXPECT_EQ(Encode(0x4A, 0x20, {'X'}),
            (Bytes{0x01, 0x25, 0x20, 0x4A, 0x58, 0x05, 0x30, 0x30, 0x3E, 0x3C, 0x03}));
}

TEST(RequestFrame, EmptyRequestIsTenBytes) {
  const Bytes frame = Encode(0x38, 0x21, {});
  ASSERT_EQ(frame.size(), 10u);
  EXPECT_EQ(frame, testing_support::RequestBytes(0x21, 0x38, {}));
  // The length byte is 0x24 with no data, one higher for each data byte.
  EXPECT_EQ(frame[1], 0x24);
}

TEST(RequestFrame, ChecksumNibblesAboveNineUseColonToQuestionMark) {
  // Covered bytes 25 9E FF FF 05 sum to 0x02C6: the nibble C is written as 0x3C, not 'C'.
  const Bytes frame = Encode(0xFF, 0x9E, Bytes(1, 0xFF));
  EXPECT_EQ(Bytes(frame.end() - 5, frame.end() - 1), (Bytes{0x30, 0x32, 0x3C, 0x36}));
  // Covered bytes 2B 9E FE, seven FF and 05 sum to 0x08C5.
  const Bytes longer = Encode(0xFE, 0x9E, Bytes(7, 0xFF));
  EXPECT_EQ(Bytes(longer.end() - 5, longer.end() - 1), (Bytes{0x30, 0x38, 0x3C, 0x35}));
}

TEST(RequestFrame, RefusesMoreThan133DataBytes) {
  RequestFrame frame(0x31, 0x20);
  const Bytes data(134, 'a');
  // 133 data bytes are the most a request takes, giving 10 + 133 = 143 bytes of frame; 134 is
  // refused and leaves the data empty.
  EXPECT_FALSE(frame.SetData(data.data(), data.size()));
  EXPECT_EQ(frame.DataLength(), 0);
  EXPECT_TRUE(frame.SetData(data.data(), 133));
  frame.Prepare();
  EXPECT_EQ(frame.FrameLength(), 143u);
}

struct DecodeCase {
  const char* name;
  Bytes wire;
  bool valid;
};
TALLERIN_CASE_PRINTER(DecodeCase)

Bytes Corrupt(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

class ReplyDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyDecode, ChecksTheWholeFrameAgainstTheRequest) {
  ReplyFrame reply(0x21, 0x4A);
  uint8_t* wire = reply.Prepare();
  // The reply expects sequence 0x21 and command 0x4A; the case bytes are copied into its prepared
  // buffer, at most its 420 bytes, before Decode judges them.
  std::memcpy(wire, GetParam().wire.data(), std::min<std::size_t>(GetParam().wire.size(), 420));
  EXPECT_EQ(reply.Decode(), GetParam().valid);
}

const Bytes kStatusBytes{0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
// A valid reply to sequence 0x21 and command 0x4A carrying the data 1,2 and six status bytes; most
// cases below are built from it.
const Bytes kGood = testing_support::ReplyBytes(0x21, 0x4A, {'1', ',', '2'}, kStatusBytes);

// kGood with bytes replaced and the checksum made right again, so that only the
// replaced bytes can make the frame fail.
Bytes Replaced(std::initializer_list<std::pair<std::size_t, uint8_t>> changes) {
  Bytes b = kGood;
  for (const auto& [at, value] : changes) b[at] = value;
  // Drops the four checksum bytes and the terminator, recomputes the checksum from byte 1 on, then
  // puts back the last byte as it stands in b, so a replaced terminator stays replaced.
  Bytes body(b.begin(), b.end() - 5);
  testing_support::AppendChecksum(body, 1);
  body.push_back(b.back());
  return body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyDecode,
    ::testing::Values(
        DecodeCase{"good", kGood, true},
        DecodeCase{"good_after_noise",
                   [] {
                     Bytes b{0x16, 0x16};
                     b.insert(b.end(), kGood.begin(), kGood.end());
                     return b;
                   }(),
                   true},
        DecodeCase{"checksum_wrong", Corrupt(kGood, kGood.size() - 2), false},
        DecodeCase{"data_changed", Corrupt(kGood, 5), false},
        DecodeCase{"len_below_minimum",
                   [] {
                     Bytes b = kGood;
                     b[1] = 0x2A;
                     return b;
                   }(),
                   false},
        DecodeCase{"no_frame_start", Bytes{0x16, 0x02, 0x03}, false},
        DecodeCase{"checksum_beyond_buffer",
                   [] {
                     Bytes b(420, 0);
                     // A frame start at 410 with length byte 0xFF would reach past the 420-byte
                     // buffer, so the decode must fail instead of reading beyond it.
                     b[410] = 0x01;
                     b[411] = 0xFF;
                     return b;
                   }(),
                   false},
        DecodeCase{"terminator_beyond_buffer",
                   [] {
                     // A whole frame whose 03 would be the 421st byte.
                     Bytes b(420 - kGood.size() + 1, 0x16);
                     b.insert(b.end(), kGood.begin(), kGood.end() - 1);
                     return b;
                   }(),
                   false},
        DecodeCase{"terminator_missing", Bytes(kGood.begin(), kGood.end() - 1), false},
        DecodeCase{"terminator_wrong", Replaced({{kGood.size() - 1, 'Z'}}), false},
        DecodeCase{"status_separator_wrong", Replaced({{7, 'X'}}), false},
        DecodeCase{"checksum_end_wrong", Replaced({{14, 'Y'}}), false},
        DecodeCase{"separators_xyz", Replaced({{7, 'X'}, {14, 'Y'}, {kGood.size() - 1, 'Z'}}),
                   false},
        DecodeCase{"checksum_recomputed_unchanged", Replaced({}), true},
        DecodeCase{"other_sequence",
                   testing_support::ReplyBytes(0x22, 0x4A, {'1', ',', '2'}, kStatusBytes), false},
        DecodeCase{"other_command",
                   testing_support::ReplyBytes(0x21, 0x4B, {'1', ',', '2'}, kStatusBytes), false},
        DecodeCase{"largest",
                   testing_support::ReplyBytes(0x21, 0x4A, Bytes(212, 0x04), kStatusBytes), true}),
    [](const auto& info) { return CaseName(info); });

TEST(ReplyFrame, DecodesFields) {
  ReplyFrame reply(0x77, 0x5A);
  uint8_t* wire = reply.Prepare();
  const Bytes frame =
      testing_support::ReplyBytes(0x77, 0x5A, testing_support::ToBytes("a,b,c"), kStatusBytes);
  std::memcpy(wire, frame.data(), frame.size());
  ASSERT_TRUE(reply.Decode());
  // Sequence, command, data and the six status bytes are all read back from the decoded frame.
  EXPECT_EQ(reply.Sequence(), 0x77);
  EXPECT_EQ(reply.Command(), 0x5A);
  EXPECT_EQ(Bytes(reply.Data(), reply.Data() + reply.DataLength()),
            testing_support::ToBytes("a,b,c"));
  EXPECT_EQ(Bytes(reply.Status(), reply.Status() + 6), kStatusBytes);
}

TEST(ConvertDeviceText, SwapsTheTwoUpperRanges) {
  char empty[] = "";
  ConvertDeviceText(empty);
  EXPECT_STREQ(empty, "");

  char ascii[] = "Total 12.50\t*";
  ConvertDeviceText(ascii);
  EXPECT_STREQ(ascii, "Total 12.50\t*");

  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  ConvertDeviceText(all, sizeof(all));
  for (int i = 0; i < 256; ++i) {
    // Bytes below 0x80 stay, 0x80 to 0xBF move up by 0x40 and 0xC0 to 0xFF move down by 0x40, so
    // 0x85 becomes 0xC5 and 0xC5 becomes 0x85; applied twice, every byte comes back.
    const int expected = i < 0x80 ? i : i < 0xC0 ? i + 0x40 : i - 0x40;
    ASSERT_EQ(all[i], expected) << "byte " << i;
  }
  ConvertDeviceText(all, sizeof(all));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], i) << "not its own inverse at " << i;

  char letters[] = "\xC0\x80";  // the letter А in code page 1251, then in the printer's table
  ConvertDeviceText(letters);
  EXPECT_EQ(uint8_t(letters[0]), 0x80);
  EXPECT_EQ(uint8_t(letters[1]), 0xC0);
}

TEST(NextSequence, RunsFrom0x20To0x9EAndWraps) {
  DeviceLink link;
  std::vector<uint8_t> seen;
  for (int i = 0; i < 128; ++i) seen.push_back(link.NextSequence());
  EXPECT_EQ(seen[0], 0x20);
  EXPECT_EQ(seen[126], 0x9E);
  EXPECT_EQ(seen[127], 0x20);
  // 0x20 through 0x9E are 127 values, so the 128th call wraps to 0x20.
  for (int i = 0; i < 127; ++i) EXPECT_EQ(seen[i], 0x20 + i);
}

TEST(SetRetries, AcceptsZeroToNineAndReturnsThePreviousValue) {
  DeviceLink link;
  // Three attempts by default; SetRetries returns the old value, and 10 is refused, leaving 9 in
  // place.
  EXPECT_EQ(link.Attempts(), 3u);
  EXPECT_EQ(link.SetRetries(0), 3u);
  EXPECT_EQ(link.SetRetries(9), 0u);
  EXPECT_EQ(link.SetRetries(10), 9u);
  EXPECT_EQ(link.Attempts(), 9u);
}

}  // namespace
