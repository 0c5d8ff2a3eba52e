/*
 * Builds and parses the printer's frames in one fixed wire buffer. A RequestFrame takes its data
 * through SetData, then Prepare lays out the frame with its checksum and returns the buffer to
 * send, FrameLength bytes long. A ReplyFrame is cleared with Prepare and filled by the reader.
 * Decode then checks it and unpacks it against the sequence byte and command given at
 * construction.
 */
#include "server/link/frame.h"

#include <cstring>

namespace tallerin {

// The 32-bit sum cannot overflow over a 420-byte buffer; the mask keeps the low 16 bits.
uint16_t FrameChecksum(const uint8_t* bytes, std::size_t count) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return uint16_t(sum & 0xFFFF);
}

void WriteChecksum(uint16_t sum, uint8_t* out) {
  // Example: 0x01AF is written as 0x30 0x31 0x3A 0x3F.
  out[0] = uint8_t(0x30 + ((sum >> 12) & 0x0F));
  out[1] = uint8_t(0x30 + ((sum >> 8) & 0x0F));
  out[2] = uint8_t(0x30 + ((sum >> 4) & 0x0F));
  out[3] = uint8_t(0x30 + (sum & 0x0F));
}

bool RequestFrame::SetData(const uint8_t* bytes, std::size_t length) {
  if (length > kMaxRequestData) return false;
  if (bytes == nullptr || length == 0) {
    dataLength_ = 0;
    return true;
  }
  std::memcpy(data_, bytes, length);
  dataLength_ = uint8_t(length);
  return true;
}

uint8_t* RequestFrame::Prepare() {
  std::memset(wire_, 0, sizeof(wire_));
  const std::size_t n = dataLength_;
  wire_[0] = kFrameStart;
  wire_[1] = uint8_t(kRequestLengthBase + n);
  wire_[2] = sequence_;
  wire_[3] = command_;
  std::memcpy(wire_ + 4, data_, n);
  wire_[4 + n] = kChecksumEnd;
  // The sum covers LEN, SEQ, CMD, the data and the 05, which is n + 4 bytes. For n = 2: LEN is
  // 0x26, the checksum sits at 7..10, the 03 at 11, and the frame is 12 bytes long.
  WriteChecksum(FrameChecksum(wire_ + 1, n + 4), wire_ + 5 + n);
  wire_[9 + n] = kFrameEnd;
  frameLength_ = n + kRequestOverhead;
  return wire_;
}

uint8_t* ReplyFrame::Prepare() {
  std::memset(wire_, 0, sizeof(wire_));
  command_ = 0;
  sequence_ = 0;
  dataLength_ = 0;
  return wire_;
}

bool ReplyFrame::Decode() {
  const void* found = std::memchr(wire_, kFrameStart, sizeof(wire_));
  if (found == nullptr) return false;
  // Decoding starts at the first 01 in the buffer, so any bytes before it are skipped.
  const std::size_t start = std::size_t(static_cast<const uint8_t*>(found) - wire_);
  if (start + 1 >= sizeof(wire_)) return false;
  const uint8_t len = wire_[start + 1];
  if (len < kReplyLengthBase) return false;
  const std::size_t covered = std::size_t(len) - 0x20;  // bytes from LEN through the 05
  const std::size_t checksumAt = start + 1 + covered;
  const std::size_t endAt = checksumAt + 4;
  if (endAt >= sizeof(wire_)) return false;
  // For n data bytes LEN is 0x2B + n, so covered is 11 + n. For n = 3: the 04 is at start+7, the
  // 05 at start+14, the checksum at start+15 and the 03 at start+19.
  const std::size_t length = covered - 11;
  const std::size_t separatorAt = start + 4 + length;
  if (wire_[separatorAt] != kStatusSeparator || wire_[checksumAt - 1] != kChecksumEnd ||
      wire_[endAt] != kFrameEnd)
    return false;
  uint8_t expected[4];
  WriteChecksum(FrameChecksum(wire_ + start + 1, covered), expected);
  if (std::memcmp(expected, wire_ + checksumAt, 4) != 0) return false;
  // A late answer to an earlier request, or to another command, is not this reply.
  if (wire_[start + 2] != expectedSequence_ || wire_[start + 3] != expectedCommand_) return false;
  sequence_ = wire_[start + 2];
  command_ = wire_[start + 3];
  dataLength_ = uint8_t(length);
  std::memcpy(data_, wire_ + start + 4, length);
  std::memcpy(status_, wire_ + separatorAt + 1, kStatusBytes);
  return true;
}

}  // namespace tallerin
