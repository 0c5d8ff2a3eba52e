// Answers of the HTTP door's handler to requests of every endpoint, printed as a
// JSON array of {method, path, status, body} (path: the OpenAPI document's path
// template) for openapi_check.py, which checks each body against the document.
// A printing side of its own finishes every task with a result of its kind.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bridge/http/service_handler.h"
#include "bridge/http/service_limits.h"
#include "tests/bridge/bridge_fakes.h"
#include "tests/http/service_fakes.h"

namespace kestrell::http {
namespace {

// A sale whose card payment of 2.4 equals its one line of 1.2 × 2. It is sent under taskId sale-1
// so that the later taskinfo request finds that task finished.
const char kSale[] =
    R"({"uniqueSaleNumber": "SM000001-0001-0000001", "items": [
        {"text": "Хляб", "unitPrice": 1.2, "quantity": 2, "taxGroup": 2}],
        "payments": [{"paymentType": "card", "amount": 2.4}]})";
// Carries every reference field a reversal order reads, so the reversalreceipt endpoint answers
// with a printed receipt and not with field errors.
const char kReversal[] =
    R"({"uniqueSaleNumber": "SM000001-0001-0000001", "reason": "refund", "receiptNumber": "42",
        "receiptDateTime": "2026-12-13T10:15:00", "fiscalMemorySerialNumber": "55000001",
        "items": [{"text": "Хляб", "unitPrice": 1.2, "taxGroup": 2}]})";

// Builds the text the printing thread finishes a task with. Receipts and reversal receipts get the
// fake printed receipt for their unique sale number. Every other kind gets a successful
// CommandResult with one info message. Cash tasks also carry 12345 hundredths (123.45) and raw
// requests a raw response, so those bodies hold the fields the document gives them.
std::string ResultOf(const TakenTask& task) {
  if (task.info.kind == TaskKind::Receipt || task.info.kind == TaskKind::ReversalReceipt) {
    return testing::PrintedReceipt(task.info.uniqueSaleNumber).ToJson().dump();
  }
  CommandResult result;
  result.ok = true;
  result.messages.push_back({MessageType::Info, "", "готово"});
  if (task.info.kind == TaskKind::Cash) result.amountHundredths = 12345;
  if (task.info.kind == TaskKind::RawRequest) result.rawResponse = "1,2";
  return result.ToJson().dump();
}

// Shares one task store between two handlers: handler_ with default settings and guarded_ whose
// settings hold a token. A thread takes tasks from that store and finishes them, so requests that
// wait get a finished answer.
class Session {
 public:
  // The handlers take facts_ and tasks_, which are declared before them and so already built. The
  // thread starts last, once every member it touches exists.
  Session() : handler_(facts_, tasks_, {}), guarded_(facts_, tasks_, Guarded()) {
    ResumePrinting();
  }
  // Joins the thread before tasks_ and the other members go away. A std::thread destroyed while
  // still joinable would call std::terminate.
  ~Session() { HoldPrinting(); }

  // While printing is held, tasks are answered unfinished.
  void HoldPrinting() {
    // The loop checks stop_ before each take, and the join waits for it to end, so no task is
    // taken once this returns.
    stop_ = true;
    printing_.join();
  }
  void ResumePrinting() {
    // stop_ must be cleared before the thread starts, or the new loop would exit at once.
    // Assigning to printing_ needs the previous thread already joined, so this follows only
    // construction-free HoldPrinting calls.
    stop_ = false;
    printing_ = std::thread([this] {
      while (!stop_) {
        // With no task waiting, the loop sleeps 1 ms instead of spinning.
        if (auto task = tasks_.TakeNext())
          tasks_.Finish(task->info.id, ResultOf(*task), true);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  // target is what the handler sees, query included; path is the document's template recorded for
  // the checker. withoutToken sends the request to guarded_ instead, to record the answer a
  // token-guarded handler gives.
  void Ask(const char* method, const std::string& target, const char* path,
           const std::string& body = "", bool withoutToken = false) {
    const HttpRequest request{method, target, {}, body};
    const HttpResponse response = (withoutToken ? guarded_ : handler_).Handle(request);
    // With no callback and exceptions off, Json::parse stores a body that is not JSON as a
    // discarded value instead of throwing.
    answers_.push_back(Json{{"method", method},
                            {"path", path},
                            {"status", response.status},
                            {"body", Json::parse(response.body, nullptr, false)}});
  }

  const Json& answers() const { return answers_; }

 private:
  static HttpSettings Guarded() {
    HttpSettings settings;
    settings.token = "0123456789abcdef";
    return settings;
  }

  // Declared first so the directory exists before tasks_ reads its path and is removed only after
  // tasks_ is gone.
  kestrell::testing::TemporaryDirectory dir_;
  testing::FakePrinterFacts facts_;
  TaskStore tasks_{dir_.path()};
  ServiceHandler handler_;
  ServiceHandler guarded_;
  // Atomic because the test thread writes it while the printing thread reads it.
  std::atomic<bool> stop_{false};
  std::thread printing_;
  Json answers_ = Json::array();
};

// The order of requests matters: sale-1 must be sent before its taskinfo request, and the later
// task must be sent while printing is held.
void PrintAnswersOfEveryEndpoint() {
  Session s;
  s.Ask("GET", "/openapi.json", "/openapi.json");
  s.Ask("GET", "/printers", "/printers");
  s.Ask("POST", "/printers", "/printers");
  s.Ask("GET", "/printers", "/printers", "", true);
  s.Ask("GET", "/printers/sm000001", "/printers/{printerId}");
  s.Ask("GET", "/printers/sm000009", "/printers/{printerId}");
  s.Ask("GET", "/printers/sm000001/status", "/printers/{printerId}/status");
  s.Ask("GET", "/printers/sm000002/status", "/printers/{printerId}/status");
  // The first request with taskId sale-1 creates the task; the next one sends another body under
  // the same id, recording the answer to a repeated task id.
  s.Ask("POST", "/printers/sm000001/receipt?taskId=sale-1", "/printers/{printerId}/receipt", kSale);
  s.Ask("POST", "/printers/sm000001/receipt?taskId=sale-1", "/printers/{printerId}/receipt",
        R"({"items": [{"text": "Мляко", "unitPrice": 2.35, "taxGroup": 2}]})");
  // A third decimal in the price and tax group 9 are both refused by the order checks, so this
  // records a field-error body.
  s.Ask("POST", "/printers/sm000001/receipt", "/printers/{printerId}/receipt",
        R"({"items": [{"text": "a", "unitPrice": 1.001, "taxGroup": 9}]})");
  // One byte past kMaxBodyBytes, to record the answer to an oversized body.
  s.Ask("POST", "/printers/sm000001/receipt", "/printers/{printerId}/receipt",
        std::string(kMaxBodyBytes + 1, ' '));
  s.Ask("POST", "/printers/sm000001/reversalreceipt", "/printers/{printerId}/reversalreceipt",
        kReversal);
  s.Ask("POST", "/printers/sm000001/deposit", "/printers/{printerId}/deposit", R"({"amount": 50})");
  s.Ask("POST", "/printers/sm000001/withdraw", "/printers/{printerId}/withdraw",
        R"({"amount": 20.5})");
  s.Ask("POST", "/printers/sm000001/xreport", "/printers/{printerId}/xreport");
  s.Ask("POST", "/printers/sm000001/zreport", "/printers/{printerId}/zreport", "{}");
  s.Ask("POST", "/printers/sm000001/duplicate", "/printers/{printerId}/duplicate");
  s.Ask("POST", "/printers/sm000001/datetime", "/printers/{printerId}/datetime",
        R"({"deviceDateTime": "2026-12-13T10:15:00"})");
  s.Ask("GET", "/printers/sm000001/cash", "/printers/{printerId}/cash");
  s.Ask("POST", "/printers/sm000001/cash", "/printers/{printerId}/cash");
  s.Ask("POST", "/printers/sm000001/rawrequest", "/printers/{printerId}/rawrequest",
        R"({"rawRequest": "status X"})");
  // Held so the xreport with asyncTimeout=0 is still unfinished when its taskinfo is asked for.
  s.HoldPrinting();
  s.Ask("POST", "/printers/sm000001/xreport?asyncTimeout=0&taskId=later",
        "/printers/{printerId}/xreport");
  s.Ask("GET", "/printers/taskinfo?id=later", "/printers/taskinfo");
  // Printing runs again, so sale-1 is finished. The last two requests ask for an id no task has
  // and for no id at all.
  s.ResumePrinting();
  s.Ask("GET", "/printers/taskinfo?id=sale-1", "/printers/taskinfo");
  s.Ask("GET", "/printers/taskinfo?id=none", "/printers/taskinfo");
  s.Ask("GET", "/printers/taskinfo", "/printers/taskinfo");
  // dump(1) indents by one space per level.
  std::puts(s.answers().dump(1).c_str());
}

}  // namespace
}  // namespace kestrell::http

int main() {
  kestrell::http::PrintAnswersOfEveryEndpoint();
  return 0;
}
