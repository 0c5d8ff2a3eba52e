// Frames as the printer sees them, built and read by the tests with their own code
// (not the link's), so that a fault in one is not mirrored by the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

inline void AppendChecksum(Bytes& out, std::size_t from) {
  unsigned sum = 0;
  for (std::size_t i = from; i < out.size(); ++i) sum += out[i];
  sum &= 0xFFFF;
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(uint8_t(0x30 + ((sum >> shift) & 0xF)));
}

// A reply frame: 01 LEN SEQ CMD data 04 status 05 checksum 03.
inline Bytes ReplyBytes(uint8_t seq, uint8_t cmd, const Bytes& data, const Bytes& status,
                        bool withTerminator = true) {
  Bytes out{0x01, uint8_t(0x2B + data.size()), seq, cmd};
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x04);
  out.insert(out.end(), status.begin(), status.end());
  out.push_back(0x05);
  AppendChecksum(out, 1);
  if (withTerminator) out.push_back(0x03);
  return out;
}

// A request frame: 01 LEN SEQ CMD data 05 checksum 03.
inline Bytes RequestBytes(uint8_t seq, uint8_t cmd, const Bytes& data) {
  Bytes out{0x01, uint8_t(0x24 + data.size()), seq, cmd};
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x05);
  AppendChecksum(out, 1);
  out.push_back(0x03);
  return out;
}

struct Request {
  bool valid = false;
  uint8_t seq = 0;
  uint8_t cmd = 0;
  Bytes data;
};

// Reads one request frame from the start of bytes and checks it whole.
inline Request ParseRequest(const Bytes& bytes) {
  Request r;
  if (bytes.size() < 10 || bytes[0] != 0x01) return r;
  const std::size_t n = std::size_t(bytes[1]) - 0x24;
  if (bytes[1] < 0x24 || bytes.size() < n + 10) return r;
  if (bytes[4 + n] != 0x05 || bytes[9 + n] != 0x03) return r;
  Bytes check(bytes.begin(), bytes.begin() + 5 + long(n));
  AppendChecksum(check, 1);
  if (!std::equal(check.begin() + 5 + long(n), check.end(), bytes.begin() + 5 + long(n))) return r;
  r.valid = true;
  r.seq = bytes[2];
  r.cmd = bytes[3];
  r.data.assign(bytes.begin() + 4, bytes.begin() + 4 + long(n));
  return r;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Status bytes of a printer with nothing to report (bit 7 set in each).
inline Bytes IdleStatus() { return Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}; }

// The idle status with byte `index` replaced by `value`.
inline Bytes StatusWith(std::size_t index, uint8_t value) {
  Bytes status = IdleStatus();
  status[index] = value;
  return status;
}

}  // namespace testing_support
