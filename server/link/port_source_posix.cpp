// The serial ports of a Linux PC: the given ones, or its serial ttys.
#include <glob.h>

#include "server/link/device_list.h"

namespace tallerin {
namespace {

class PosixPortSource final : public SerialPortSource {
 public:
  explicit PosixPortSource(std::vector<std::string> given) : given_(std::move(given)) {}

  // A given list comes back as it is, unchecked. Otherwise the three patterns are globbed in turn
  // (ttyS, then ttyUSB, then ttyACM), each group sorted by glob.
  std::optional<std::vector<std::string>> EnumerateSerialPorts() override {
    if (!given_.empty()) return given_;
    std::vector<std::string> ports;
    for (const char* pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
      glob_t found{};
      // A pattern with no match fails here and adds nothing; globfree runs either way.
      if (::glob(pattern, 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) ports.push_back(found.gl_pathv[i]);
      }
      ::globfree(&found);
    }
    // Finding no port at all gives nullopt rather than an empty list.
    if (ports.empty()) return std::nullopt;
    return ports;
  }

  std::vector<std::string> DefaultPorts() override { return {"/dev/ttyS0", "/dev/ttyS1"}; }

  std::shared_ptr<SerialPort> MakePort() override { return std::make_shared<SerialPort>(); }

 private:
  std::vector<std::string> given_;
};

}  // namespace

std::unique_ptr<SerialPortSource> MakePlatformPortSource(std::vector<std::string> givenPorts) {
  return std::make_unique<PosixPortSource>(std::move(givenPorts));
}

}  // namespace tallerin
