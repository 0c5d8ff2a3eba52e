// The two frame formats of the printer's serial protocol.
//
// Request: 01 LEN SEQ CMD data 05 checksum(4) 03, LEN = 0x24 + n, n <= 133.
// Reply:   01 LEN SEQ CMD data 04 status(6) 05 checksum(4) 03, LEN = 0x2B + n, n <= 212;
//          SEQ and CMD repeat the request's.
// The checksum is the 16-bit sum of the bytes from LEN through the 05, written as four
// nibbles, most significant first, each as 0x30 + value (so 10..15 are 0x3A..0x3F).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallerin {

constexpr uint8_t kFrameStart = 0x01;
constexpr uint8_t kStatusSeparator = 0x04;
constexpr uint8_t kChecksumEnd = 0x05;
constexpr uint8_t kFrameEnd = 0x03;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSyn = 0x16;

// LEN of a frame without data; each data byte adds one.
constexpr uint8_t kRequestLengthBase = 0x24;
constexpr uint8_t kReplyLengthBase = 0x2B;
// The bytes of a request besides its data: 01 LEN SEQ CMD, 05, checksum(4), 03.
constexpr std::size_t kRequestOverhead = 10;

constexpr std::size_t kWireBufferSize = 420;
constexpr std::size_t kMaxRequestData = 133;
constexpr std::size_t kMaxReplyData = 212;
constexpr std::size_t kStatusBytes = 6;

// Sum of the bytes, kept to 16 bits.
uint16_t FrameChecksum(const uint8_t* bytes, std::size_t count);
// Writes the four checksum bytes of `sum` to out.
void WriteChecksum(uint16_t sum, uint8_t* out);

// What both frame kinds hold: the wire buffer and the fields it carries. Frames
// live on the stack of one transaction and are never handled through this base.
class Frame {
 public:
  uint8_t* Wire() { return wire_; }
  const uint8_t* Wire() const { return wire_; }
  uint8_t Command() const { return command_; }
  uint8_t Sequence() const { return sequence_; }
  uint8_t DataLength() const { return dataLength_; }
  const uint8_t* Data() const { return data_; }

 protected:
  Frame() = default;
  ~Frame() = default;

  uint8_t wire_[kWireBufferSize] = {};
  std::size_t frameLength_ = 0;
  uint8_t command_ = 0;
  uint8_t sequence_ = 0;
  uint8_t dataLength_ = 0;
  uint8_t data_[kMaxReplyData] = {};
  uint8_t status_[kStatusBytes] = {};
};

class RequestFrame final : public Frame {
 public:
  RequestFrame(uint8_t command, uint8_t sequence) {
    command_ = command;
    sequence_ = sequence;
  }
  // Encodes the frame into the wire buffer.
  uint8_t* Prepare();
  // False (and no data) for more than 133 bytes; null or 0 bytes give no data.
  bool SetData(const uint8_t* bytes, std::size_t length);
  std::size_t FrameLength() const { return frameLength_; }
};

class ReplyFrame final : public Frame {
 public:
  // The reply awaited for the request with this sequence byte and command.
  ReplyFrame(uint8_t sequence, uint8_t command)
      : expectedSequence_(sequence), expectedCommand_(command) {}
  // Clears the wire buffer and the fields for receiving.
  uint8_t* Prepare();
  // True for a whole frame, 01 through 03, whose separators, checksum, sequence
  // byte and command all hold; anything else is not the awaited reply.
  bool Decode();
  const uint8_t* Status() const { return status_; }

 private:
  uint8_t expectedSequence_;
  uint8_t expectedCommand_;
};

}  // namespace tallerin
