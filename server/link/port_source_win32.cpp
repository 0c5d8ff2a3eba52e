// The serial ports of a Windows PC, as the registry lists them.
#include <windows.h>

#include "server/link/device_list.h"
#include "server/link/server_settings.h"

namespace tallerin {
namespace {

class RegistryPortSource final : public SerialPortSource {
 public:
  explicit RegistryPortSource(std::vector<std::string> given) : given_(std::move(given)) {}

  // A given list wins outright. Otherwise each value under the registry's serial device map is
  // read, and its data is taken as one port.
  std::optional<std::vector<std::string>> EnumerateSerialPorts() override {
    if (!given_.empty()) return given_;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DeviceMap\\SerialComm", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return std::nullopt;
    DWORD values = 0, longestName = 0, longestData = 0;
    // A key that cannot be queried, or has no values, gives nullopt just as a missing key does.
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS ||
        values == 0) {
      ::RegCloseKey(key);
      return std::nullopt;
    }
    std::vector<std::string> ports;
    // Both buffers are sized once from the longest name and data the key reports, with room to
    // spare for a terminator.
    std::string name(longestName + 2, '\0');
    std::string data(longestData + 2, '\0');
    // The loop ends at the first failing RegEnumValueA, which is the end of the list. Any other
    // failure also ends it, keeping the ports read so far.
    for (DWORD i = 0;; ++i) {
      // The sizes are reset each round because RegEnumValueA overwrites them with the lengths it
      // read.
      DWORD nameSize = DWORD(name.size());
      DWORD dataSize = DWORD(data.size());
      // Clearing the buffer makes c_str stop at this value's end rather than at leftovers from a
      // longer earlier one.
      std::fill(data.begin(), data.end(), '\0');
      if (::RegEnumValueA(key, i, &name[0], &nameSize, nullptr, nullptr,
                          reinterpret_cast<BYTE*>(&data[0]), &dataSize) != ERROR_SUCCESS)
        break;
      ports.emplace_back(data.c_str());  // the data, not the name, is the port
    }
    ::RegCloseKey(key);
    return ports;
  }

  std::vector<std::string> DefaultPorts() override { return {"COM1", "COM2"}; }

  std::vector<std::string> NetworkPorts() override {
    // Giving ports also leaves out the network printers.
    return given_.empty() ? ReadNetworkPrinterNames() : std::vector<std::string>();
  }

  std::shared_ptr<SerialPort> MakePort() override { return std::make_shared<SerialPort>(); }

 private:
  std::vector<std::string> given_;
};

}  // namespace

std::unique_ptr<SerialPortSource> MakePlatformPortSource(std::vector<std::string> givenPorts) {
  return std::make_unique<RegistryPortSource>(std::move(givenPorts));
}

}  // namespace tallerin
