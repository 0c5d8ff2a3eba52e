#include "server/link/device_list.h"

#include <system_error>
#include <thread>

namespace tallerin {

DeviceEntry::~DeviceEntry() {
  if (std::shared_ptr<SerialPort> port = TakePort()) port->Close();
}

DeviceList::~DeviceList() { std::atomic_store(&current_, std::shared_ptr<Entries>()); }

bool DeviceList::Probe(SerialPortSource& source, const std::string& portName,
                       DeviceIdentity& identity) {
  std::shared_ptr<SerialPort> port = source.MakePort();
  if (!port || !port->Open(portName, kPrinterBaudRate)) return false;
  DeviceLink link;
  link.SetRetries(0);  // every frame once: a port without a printer costs one wait
  link.SetPort(port);
  const bool found = ReadDeviceIdentity(link, identity);
  port->Close();
  return found;
}

uint32_t DeviceList::Rescan() {
  // A port can be open only once: close the current list's ports first, so that the
  // probes can open them and no printer in use by a client goes missing. The list
  // is replaced below, which would close them anyway.
  if (const std::shared_ptr<Entries> list = Current()) {
    for (const auto& entry : *list) {
      if (std::shared_ptr<SerialPort> port = entry->TakePort()) port->Close();
    }
  }
  std::vector<std::string> candidates;
  if (std::optional<std::vector<std::string>> listed = source_.EnumerateSerialPorts()) {
    candidates = std::move(*listed);
  } else {
    candidates = source_.DefaultPorts();
  }
  for (std::string& name : source_.NetworkPorts()) candidates.push_back(std::move(name));

  struct Probed {
    std::string portName;
    DeviceIdentity identity;
    bool found = false;
  };
  std::vector<Probed> probed(candidates.size());
  std::atomic<uint32_t> found{0};
  std::vector<std::thread> threads;
  threads.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    probed[i].portName = candidates[i];
    try {
      threads.emplace_back([this, &probed, &found, i] {
        Probed& p = probed[i];
        p.found = Probe(source_, p.portName, p.identity);
        if (p.found) ++found;
      });
    } catch (const std::system_error&) {
      // The system gave no thread: this port counts as having no printer.
    }
  }
  for (std::thread& t : threads) t.join();

  auto next = std::make_shared<Entries>();
  for (Probed& p : probed) {
    if (p.found)
      next->push_back(std::make_shared<DeviceEntry>(std::move(p.portName), std::move(p.identity)));
  }
  std::shared_ptr<Entries> published = next->empty() ? nullptr : next;
  // The replaced list's entries close their ports as they go.
  std::atomic_exchange(&current_, published);
  return found.load();
}

uint32_t DeviceList::Count() const {
  const std::shared_ptr<Entries> list = Current();
  return list ? uint32_t(list->size()) : 0;
}

std::shared_ptr<const DeviceEntry> DeviceList::Entry(int32_t index) const {
  const std::shared_ptr<Entries> list = Current();
  if (!list || index < 0 || std::size_t(index) >= list->size()) return nullptr;
  return (*list)[std::size_t(index)];
}

std::shared_ptr<SerialPort> DeviceList::OpenDevice(int32_t index) {
  const std::shared_ptr<Entries> list = Current();
  if (!list || index < 0 || std::size_t(index) >= list->size()) return nullptr;
  DeviceEntry& entry = *(*list)[std::size_t(index)];
  if (std::shared_ptr<SerialPort> port = entry.Port()) return port;
  std::shared_ptr<SerialPort> port = source_.MakePort();
  if (!port || !port->Open(entry.PortName(), kPrinterBaudRate)) return nullptr;
  entry.SetPort(port);
  return port;
}

bool DeviceList::CloseDevice(int32_t index) {
  const std::shared_ptr<Entries> list = Current();
  if (!list || index < 0 || std::size_t(index) >= list->size()) return false;
  if (std::shared_ptr<SerialPort> port = (*list)[std::size_t(index)]->TakePort()) port->Close();
  return true;
}

std::shared_ptr<SerialPort> DeviceList::FindBySerial(const std::string& serial, int32_t* index) {
  const std::shared_ptr<Entries> list = Current();
  if (!list || serial.empty()) return nullptr;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i]->DeviceSerial() == serial) {
      if (index != nullptr) *index = int32_t(i);
      return OpenDevice(int32_t(i));
    }
  }
  return nullptr;
}

}  // namespace tallerin
