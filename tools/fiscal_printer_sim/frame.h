// The printer's side of the wire protocol: request frames in, reply frames out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tallerin::simulator {

constexpr unsigned char kStart = 0x01;
constexpr unsigned char kEndCovered = 0x05;
constexpr unsigned char kSeparator = 0x04;
constexpr unsigned char kTerminator = 0x03;
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kSyn = 0x16;

// Largest reply data: a length byte of 0xFF.
constexpr std::size_t kMaxReplyData = 0xFF - 0x2B;

using Status = std::array<unsigned char, 6>;

struct Request {
  unsigned char seq = 0;
  unsigned char cmd = 0;
  std::string data;
};

// Sum of the bytes mod 65536 as four nibbles, each 0x30 + value.
std::array<unsigned char, 4> Checksum(const unsigned char* bytes, std::size_t n);

std::vector<unsigned char> EncodeReply(unsigned char seq, unsigned char cmd,
                                       const std::string& data, const Status& status);

// Collects request frames from a byte stream. Bytes outside a frame are
// dropped; a frame that fails its checks is reported as malformed.
class FrameReader {
 public:
  enum class Event { None, Frame, Malformed };

  // Feeds one byte; on Event::Frame the request is in `out`.
  Event Feed(unsigned char b, Request& out);
  // True while a frame has been started but not finished.
  bool InFrame() const { return !buf_.empty(); }
  void Reset() { buf_.clear(); }

 private:
  std::vector<unsigned char> buf_;
  std::size_t expected_ = 0;
};

}  // namespace tallerin::simulator
