// CPU cost of the server's hot path: parsing a command text, framing it, reading the
// reply, and a whole transaction over a port on virtual time (no line delays).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "command_language.h"
#include "device_link.h"
#include "frame.h"
#include "scripted_backend.h"
#include "test_frames.h"
#include "text_codec.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::ScriptedBackend;

namespace {

const std::u16string kSale = Utf16FromUtf8(u8"RegisterItem Хляб Добруджа 500 г\tБ1.20*2.000");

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
  const Bytes wire = testing_support::ReplyBytes(0x20, 0x4A, Bytes(std::size_t(state.range(0)), 'd'),
                                                 testing_support::IdleStatus());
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

}  // namespace

BENCHMARK_MAIN();
