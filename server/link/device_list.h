// The process-wide list of the fiscal printers found on the serial ports.
//
// A scan probes every port at the same time, one thread per port, and keeps the
// ports on which a printer answered, in the order in which the system listed them.
// The list is replaced as a whole by each scan. Ports are shared: every link that
// talks through an entry's port holds a reference, and the list closes the port
// when the entry goes, so such a link fails as not connected instead of using a
// destroyed port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/link/device_identity.h"
#include "server/link/serial_port.h"

namespace tallerin {

// Where the serial ports come from: the system's list of port names and a way to
// make a port (the platform's, or a test's).
class SerialPortSource {
 public:
  virtual ~SerialPortSource() = default;
  // The port names in the system's order; nullopt when the list cannot be read or is empty.
  virtual std::optional<std::vector<std::string>> EnumerateSerialPorts() = 0;
  // Probed when the system lists no port.
  virtual std::vector<std::string> DefaultPorts() = 0;
  // Printers on the network ("tcp://HOST:PORT"), probed with the serial ports and
  // listed after them.
  virtual std::vector<std::string> NetworkPorts() { return {}; }
  virtual std::shared_ptr<SerialPort> MakePort() = 0;
};

// The registry's list on Windows, with the network printers of the server's
// settings; the serial ttys elsewhere. Given ports replace both.
std::unique_ptr<SerialPortSource> MakePlatformPortSource(std::vector<std::string> givenPorts = {});

class DeviceEntry {
 public:
  DeviceEntry(std::string portName, DeviceIdentity identity)
      : portName_(std::move(portName)), identity_(std::move(identity)) {}
  ~DeviceEntry();
  DeviceEntry(const DeviceEntry&) = delete;
  DeviceEntry& operator=(const DeviceEntry&) = delete;

  const std::string& PortName() const { return portName_; }
  const std::string& DeviceSerial() const { return identity_.deviceSerial; }
  const std::string& MemorySerial() const { return identity_.memorySerial; }
  // Null when the printer did not give its tax number.
  const std::string* TaxNumber() const {
    return identity_.hasTaxNumber ? &identity_.taxNumber : nullptr;
  }

  std::shared_ptr<SerialPort> Port() const { return std::atomic_load(&port_); }
  void SetPort(std::shared_ptr<SerialPort> port) { std::atomic_store(&port_, std::move(port)); }
  std::shared_ptr<SerialPort> TakePort() {
    return std::atomic_exchange(&port_, std::shared_ptr<SerialPort>());
  }

 private:
  std::string portName_;
  DeviceIdentity identity_;
  std::shared_ptr<SerialPort> port_;
};

class DeviceList {
 public:
  explicit DeviceList(SerialPortSource& source) : source_(source) {}
  ~DeviceList();

  // Probes every port and makes the printers found the current list; their number.
  uint32_t Rescan();
  uint32_t Count() const;
  // Null for an index not below Count.
  std::shared_ptr<const DeviceEntry> Entry(int32_t index) const;
  // The entry's port, opened at 9600 baud on first use; null for a bad index or a
  // port that cannot be opened.
  std::shared_ptr<SerialPort> OpenDevice(int32_t index);
  // Closes the entry's port; false only for a bad index.
  bool CloseDevice(int32_t index);
  // OpenDevice of the first entry whose device serial number equals serial (letter
  // case counts); null when none does. An empty serial number matches nothing.
  std::shared_ptr<SerialPort> FindBySerial(const std::string& serial, int32_t* index = nullptr);

  // True when a printer answered on the port; fills in its identity.
  static bool Probe(SerialPortSource& source, const std::string& portName,
                    DeviceIdentity& identity);

 private:
  using Entries = std::vector<std::shared_ptr<DeviceEntry>>;
  std::shared_ptr<Entries> Current() const { return std::atomic_load(&current_); }

  SerialPortSource& source_;
  std::shared_ptr<Entries> current_;
};

}  // namespace tallerin
