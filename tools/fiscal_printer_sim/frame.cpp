/*
 * Turns request frames from a byte stream into Request values and builds the matching reply
 * frames. FrameReader::Feed keeps the bytes of one frame in buf_ and decides its end from the
 * length byte alone, so a 0x01 inside a frame does not restart it. EncodeReply and Feed check or
 * write the same four-character checksum, taken over the bytes from the length byte up to and
 * including 0x05.
 */
#include "tools/fiscal_printer_sim/frame.h"

namespace tallerin::simulator {

std::array<unsigned char, 4> Checksum(const unsigned char* bytes, std::size_t n) {
  unsigned sum = 0;
  // The sum wraps at 16 bits: bytes 0x24, 0x31, 0x4A, 0x05 give 0xA4, written as 0x30, 0x30, 0x3A,
  // 0x34.
  for (std::size_t i = 0; i < n; ++i) sum = (sum + bytes[i]) & 0xFFFFu;
  return {static_cast<unsigned char>(0x30 + ((sum >> 12) & 0xF)),
          static_cast<unsigned char>(0x30 + ((sum >> 8) & 0xF)),
          static_cast<unsigned char>(0x30 + ((sum >> 4) & 0xF)),
          static_cast<unsigned char>(0x30 + (sum & 0xF))};
}

std::vector<unsigned char> EncodeReply(unsigned char seq, unsigned char cmd,
                                       const std::string& data, const Status& status) {
  std::string d = data.size() > kMaxReplyData ? data.substr(0, kMaxReplyData) : data;
  std::vector<unsigned char> f;
  f.reserve(d.size() + 17);
  f.push_back(kStart);
  // The length byte counts LEN, SEQ, CMD, the data, 0x04, six status bytes and 0x05, plus 0x20: 11
  // + data + 0x20. Cutting the data to kMaxReplyData keeps this at most 0xFF.
  f.push_back(static_cast<unsigned char>(0x2B + d.size()));
  f.push_back(seq);
  f.push_back(cmd);
  f.insert(f.end(), d.begin(), d.end());
  f.push_back(kSeparator);
  f.insert(f.end(), status.begin(), status.end());
  f.push_back(kEndCovered);
  auto cs = Checksum(f.data() + 1, f.size() - 1);
  f.insert(f.end(), cs.begin(), cs.end());
  f.push_back(kTerminator);
  return f;
}

FrameReader::Event FrameReader::Feed(unsigned char b, Request& out) {
  if (buf_.empty()) {
    if (b == kStart) buf_.push_back(b);
    return Event::None;
  }
  buf_.push_back(b);
  if (buf_.size() == 2) {
    // LEN covers LEN..0x05 plus 0x20; the shortest request has no data.
    if (b < 0x24) {
      buf_.clear();
      return Event::Malformed;
    }
    // A request is 0x01, LEN, SEQ, CMD, data, 0x05, four checksum bytes and 0x03, so its total
    // size is 10 + data, and LEN − 0x20 is 4 + data. For example, LEN 0x24 gives 10 bytes with no
    // data.
    expected_ = static_cast<std::size_t>(b - 0x20) + 6;
    return Event::None;
  }
  if (buf_.size() < expected_) return Event::None;

  const std::size_t n = expected_ - 10;  // data bytes
  bool ok = buf_[4 + n] == kEndCovered && buf_[9 + n] == kTerminator;
  if (ok) {
    auto cs = Checksum(buf_.data() + 1, 4 + n);
    for (int i = 0; i < 4; ++i) ok = ok && buf_[5 + n + i] == cs[i];
  }
  if (ok) {
    out.seq = buf_[2];
    out.cmd = buf_[3];
    out.data.assign(buf_.begin() + 4, buf_.begin() + 4 + static_cast<long>(n));
  }
  // Whether the frame passes or fails, the buffer is emptied, so the next frame must begin with a
  // fresh 0x01.
  buf_.clear();
  return ok ? Event::Frame : Event::Malformed;
}

}  // namespace tallerin::simulator
