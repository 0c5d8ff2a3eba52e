// CPU cost of the server's hot path: parsing a command text, framing it, reading the
// reply, and a whole transaction over a port on virtual time (no line delays); the
// cost of the wire trace, off and on; and what the network link adds to a command
// over a bare socket round trip on the loopback.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "server/automation/command_language.h"
#include "server/link/command_codes.h"
#include "server/link/device_link.h"
#include "server/link/frame.h"
#include "tests/support/loopback_printer.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/test_frames.h"
#include "common/text_codec.h"
#include "server/link/wire_trace.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::ScriptedBackend;

namespace {

const std::string kSale = Cp1251FromUtf8(u8"RegisterItem Хляб Добруджа 500 г\tБ1.20*2.000");

void BM_ParseCommandText(benchmark::State& state) {
  for (auto _ : state) {
    ParsedCommand parsed = ParseCommandText(kSale);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseCommandText);

void BM_EncodeRequest(benchmark::State& state) {
  const std::string data(std::size_t(state.range(0)), 'x');
  for (auto _ : state) {
    RequestFrame frame(0x31, 0x20);
    frame.SetData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    benchmark::DoNotOptimize(frame.Prepare());
  }
}
BENCHMARK(BM_EncodeRequest)->Arg(0)->Arg(40)->Arg(133);

void BM_DecodeReply(benchmark::State& state) {
  const Bytes wire = testing_support::ReplyBytes(
      0x20, 0x4A, Bytes(std::size_t(state.range(0)), 'd'), testing_support::IdleStatus());
  for (auto _ : state) {
    ReplyFrame reply(0x20, 0x4A);
    std::memcpy(reply.Prepare(), wire.data(), wire.size());
    benchmark::DoNotOptimize(reply.Decode());
  }
}
BENCHMARK(BM_DecodeReply)->Arg(0)->Arg(212);

void BM_ConvertDeviceText(benchmark::State& state) {
  std::string text = Cp1251FromUtf8(u8"Сторниране категория А\tА-12.50 Хляб Добруджа");
  for (auto _ : state) {
    ConvertDeviceText(reinterpret_cast<uint8_t*>(text.data()), text.size());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ConvertDeviceText);

// One ExecuteCommand through the link, the printer answering at once.
void BM_ExecuteCommandTransaction(benchmark::State& state) {
  auto backend = std::make_unique<ScriptedBackend>();
  ScriptedBackend* wire = backend.get();
  auto port = std::make_shared<SerialPort>(std::move(backend));
  port->Open("COM1", 9600);
  DeviceLink link;
  link.SetPort(port);
  // The reply to each sequence byte, made before timing starts: a reply must repeat
  // its request's sequence byte.
  std::vector<Bytes> replies;
  for (int seq = 0; seq < 256; ++seq)
    replies.push_back(testing_support::ReplyBytes(uint8_t(seq), 0x31, testing_support::ToBytes("P"),
                                                  testing_support::IdleStatus()));
  const auto answer = [&replies](ScriptedBackend& b, const uint8_t* request, int) {
    const Bytes& reply = replies[request[2]];
    b.DeliverRaw(reply.data(), reply.size());
  };
  wire->peer = answer;
  struct NullSink : ErrorSink {
    void SetErrorInfoText(const std::string&) override {}
    void LogEvent(EventType, const std::string&) override {}
  } sink;
  DeviceReply last;
  CommandLanguage language(link, last, sink);
  for (auto _ : state) {
    // The scripted line keeps what it was sent: start it afresh now and then.
    if (wire->writes >= int(ScriptedBackend::kMaxWrites) - 1) {
      state.PauseTiming();
      auto fresh = std::make_unique<ScriptedBackend>();
      wire = fresh.get();
      wire->peer = answer;
      port = std::make_shared<SerialPort>(std::move(fresh));
      port->Open("COM1", 9600);
      link.SetPort(port);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(language.ExecuteCommand(kSale));
  }
}
BENCHMARK(BM_ExecuteCommandTransaction);

// One status transaction on virtual time, with the wire trace off (0) or on (1).
void BM_TransactWireTrace(benchmark::State& state) {
  const bool traced = state.range(0) != 0;
  const std::string file =
      (std::filesystem::temp_directory_path() / "link_bench_trace.txt").string();
  std::shared_ptr<WireTrace> trace = traced ? WireTrace::Open(file) : nullptr;
  const Bytes reply = testing_support::ReplyBytes(0x20, 0x4A, testing_support::ToBytes("P"),
                                                  testing_support::IdleStatus());
  auto fresh = [&] {
    auto backend = std::make_unique<ScriptedBackend>();
    backend->peer = [&reply](ScriptedBackend& b, const uint8_t*, int) {
      b.DeliverRaw(reply.data(), reply.size());
    };
    ScriptedBackend* wire = backend.get();
    auto port = std::make_shared<SerialPort>(std::move(backend));
    port->SetTrace(trace);
    port->Open("COM1", 9600);
    return std::make_pair(port, wire);
  };
  auto [port, wire] = fresh();
  DeviceLink link;
  link.SetPort(port);
  const uint8_t x[] = {'X'};
  DeviceReply answer;
  for (auto _ : state) {
    if (wire->writes >= int(ScriptedBackend::kMaxWrites) - 1) {
      state.PauseTiming();
      std::tie(port, wire) = fresh();
      link.SetPort(port);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(link.Transact(command_code::kStatus, x, 1, answer));
  }
  trace.reset();
  std::remove(file.c_str());
  std::remove((file + ".1").c_str());
}
BENCHMARK(BM_TransactWireTrace)->Arg(0)->Arg(1);

// A status command through the network link against a bare socket round trip of
// the same frames, on the loopback, alternately in one run: the link's overhead
// per command as a ratio (link time / bare time).
void BM_TcpCommandOverhead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  using testing_support::LoopbackPrinter;
  LoopbackPrinter barePrinter(LoopbackPrinter::Mode::kAnswer);
  LoopbackPrinter linkPrinter(LoopbackPrinter::Mode::kAnswer);

  const int bare = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port =
      htons(uint16_t(std::stoi(barePrinter.Name().substr(barePrinter.Name().rfind(':') + 1))));
  const int on = 1;
  ::setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (::connect(bare, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const Bytes request = testing_support::RequestBytes(0x20, 0x4A, testing_support::ToBytes("X"));
  const std::size_t replyLength = 17 + 3;  // the printer's reply carries "P,1"

  auto port = std::make_shared<SerialPort>();
  if (!port->Open(linkPrinter.Name(), kPrinterBaudRate)) {
    state.SkipWithError("the link did not connect");
    return;
  }
  DeviceLink link;
  link.SetPort(port);
  const uint8_t x[] = {'X'};
  DeviceReply answer;

  // Wall time of each side, and the CPU time of this (the client's) thread.
  struct Spent {
    Clock::duration wall{};
    double cpuUs = 0;
  };
  auto threadCpuUs = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
  };
  auto measure = [&](Spent& spent, auto&& work) {
    const double cpu = threadCpuUs();
    const auto start = Clock::now();
    work();
    spent.wall += Clock::now() - start;
    spent.cpuUs += threadCpuUs() - cpu;
  };
  auto bareRoundTrip = [&] {
    ::send(bare, request.data(), request.size(), 0);
    uint8_t buffer[64];
    std::size_t got = 0;
    while (got < replyLength) {
      const ssize_t n = ::recv(bare, buffer + got, sizeof(buffer) - got, 0);
      if (n <= 0) break;
      got += std::size_t(n);
    }
  };
  auto linkCommand = [&] {
    if (link.Transact(command_code::kStatus, x, 1, answer) != LINK_OK)
      state.SkipWithError("the link failed");
  };
  Spent bareSpent, linkSpent;
  bool bareFirst = true;
  for (auto _ : state) {
    // Turn about, so that neither side always runs right after the other.
    if (bareFirst) {
      measure(bareSpent, bareRoundTrip);
      measure(linkSpent, linkCommand);
    } else {
      measure(linkSpent, linkCommand);
      measure(bareSpent, bareRoundTrip);
    }
    bareFirst = !bareFirst;
  }
  ::close(bare);
  const double iterations = double(state.iterations());
  const double bareUs =
      std::chrono::duration<double, std::micro>(bareSpent.wall).count() / iterations;
  const double linkUs =
      std::chrono::duration<double, std::micro>(linkSpent.wall).count() / iterations;
  state.counters["bare_us"] = bareUs;
  state.counters["link_us"] = linkUs;
  state.counters["link_per_bare"] = linkUs / bareUs;
  // The client's own work, free of the scheduling noise of the round trip.
  state.counters["bare_cpu_us"] = bareSpent.cpuUs / iterations;
  state.counters["link_cpu_us"] = linkSpent.cpuUs / iterations;
  state.counters["link_per_bare_cpu"] = linkSpent.cpuUs / bareSpent.cpuUs;
}
BENCHMARK(BM_TcpCommandOverhead)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
