// Serial ports by name for device-list tests: each name is a configured printer
// (or none), answering on virtual time through the scripted backend.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "server/link/device_list.h"
#include "tests/support/fake_printer.h"

namespace testing_support {

struct FakePortConfig {
  bool exists = true;
  bool answers = true;                                 // false: a port with nothing on it
  std::string identity = "A,B,C,D,DT000001,FM000001";  // 0x5A reply data
  bool taxFails = false;
  std::string tax = "1234567890,X";  // 0x63 reply data
  int probeDelayMs = 0;              // real delay before answering the status query
};

class FakePortSource;

// A backend that becomes the configured printer of the port name it is opened with.
class RoutingBackend final : public tallerin::SerialBackend {
 public:
  explicit RoutingBackend(FakePortSource& source) : source_(source) {}
  tallerin::PortResult Open(const std::string& name, uint32_t baud) override;
  void Close() override;
  tallerin::PortResult ClearErrors() override { return inner_->ClearErrors(); }
  tallerin::PortResult ClearBreak() override { return inner_->ClearBreak(); }
  tallerin::PortResult Purge() override { return inner_->Purge(); }
  tallerin::PortResult Flush() override { return inner_->Flush(); }
  tallerin::PortResult Read(uint8_t* b, std::size_t n, tallerin::ReadLimits limits) override {
    return inner_->Read(b, n, limits);
  }
  tallerin::PortResult Write(const uint8_t* b, std::size_t n, tallerin::WriteLimit limit) override {
    return inner_->Write(b, n, limit);
  }

  std::string name;
  std::vector<uint8_t> Commands() const {
    return printer_ ? printer_->Commands() : std::vector<uint8_t>{};
  }

 private:
  FakePortSource& source_;
  std::unique_ptr<FakePrinter> printer_;
  std::unique_ptr<tallerin::SerialBackend> inner_;
};

class FakePortSource final : public tallerin::SerialPortSource {
 public:
  std::optional<std::vector<std::string>> listed;  // nullopt: the system lists nothing
  std::map<std::string, FakePortConfig> ports;

  std::optional<std::vector<std::string>> EnumerateSerialPorts() override { return listed; }
  std::vector<std::string> DefaultPorts() override { return {"COM1", "COM2"}; }
  std::vector<std::string> network;  // printers on the network, as the settings list them
  std::vector<std::string> NetworkPorts() override { return network; }
  std::shared_ptr<tallerin::SerialPort> MakePort() override {
    return std::make_shared<tallerin::SerialPort>(std::make_unique<RoutingBackend>(*this));
  }

  // Every open attempt by port name, in any order.
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> hold(mutex);
    return opened;
  }
  int OpenCount(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    return int(std::count(opened.begin(), opened.end(), name));
  }
  std::atomic<int> sends{0};

  // When set, every status query waits until this many ports are being probed at
  // once (up to 5 s); a query that gave up counts in barrierMisses.
  int barrierSize = 0;
  std::atomic<int> barrierArrived{0};
  std::atomic<int> barrierMisses{0};
  void WaitAtBarrier() {
    ++barrierArrived;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (barrierArrived.load() < barrierSize) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++barrierMisses;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // As on Windows: a port that is open cannot be opened a second time.
  bool exclusive = false;
  std::set<std::string> openNow;

  std::mutex mutex;
  std::vector<std::string> opened;
};

inline void RoutingBackend::Close() {
  if (!inner_) return;
  inner_->Close();
  std::lock_guard<std::mutex> hold(source_.mutex);
  source_.openNow.erase(name);
}

inline tallerin::PortResult RoutingBackend::Open(const std::string& portName, uint32_t baud) {
  name = portName;
  FakePortConfig config;
  {
    std::lock_guard<std::mutex> hold(source_.mutex);
    source_.opened.push_back(portName);
    auto it = source_.ports.find(portName);
    // The system's "file not found" and "access denied".
    if (it == source_.ports.end() || !it->second.exists)
      return tallerin::PortResult::Failed(tallerin::PortStep::kOpen, 2);
    if (source_.exclusive && !source_.openNow.insert(portName).second)
      return tallerin::PortResult::Failed(tallerin::PortStep::kOpen, 5);
    config = it->second;
  }
  printer_ = std::make_unique<FakePrinter>();
  FakePrinter& p = *printer_;
  FakePortSource& source = source_;
  p.defaultReply.silent = !config.answers;
  p.handlers[0x4A] = [config, &source](const Request&) {
    ++source.sends;
    if (source.barrierSize) source.WaitAtBarrier();
    if (config.probeDelayMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(config.probeDelayMs));
    FakeReply r;
    r.silent = !config.answers;
    return r;
  };
  p.Answer(0x5A, DataReply(config.identity));
  FakeReply tax = DataReply(config.tax);
  tax.silent = config.taxFails;
  p.Answer(0x63, tax);
  inner_ = printer_->TakeBackend();
  return inner_->Open(portName, baud);
}

}  // namespace testing_support
