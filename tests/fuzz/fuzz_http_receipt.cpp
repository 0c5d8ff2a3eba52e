// A JSON body of POST .../receipt or .../reversalreceipt through the order's
// validation and into command texts: a refused body names every fault's field, a
// taken one gives texts the command language takes, opening to closing.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "bridge/http/receipt_order.h"
#include "bridge/http/receipt_steps.h"
#include "bridge/http/service_limits.h"
#include "server/automation/command_language.h"
#include "tests/fuzz/fuzz_check.h"

// The first input byte chooses between the reversal and the plain receipt parser, and every
// remaining byte becomes the JSON body, so the corpus holds bodies of both kinds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  const bool reversal = input.ConsumeBool();
  const std::string body = input.ConsumeRemainingBytesAsString();
  using namespace kestrell::http;

  const OrderOutcome outcome = reversal ? ParseReversalOrder(body) : ParseReceiptOrder(body);
  // The parse gives either an order or a list of field errors, never both and never neither.
  FUZZ_CHECK(outcome.order.has_value() == outcome.errors.empty());
  for (const FieldError& error : outcome.errors)
    FUZZ_CHECK(!error.field.empty() && !error.reason.empty());
  if (!outcome.order) return 0;

  const ReceiptOrder& order = *outcome.order;
  FUZZ_CHECK(order.reversal.has_value() == reversal);
  const std::int64_t total = OrderTotalHundredths(order);
  FUZZ_CHECK(total >= 0 && total <= kMaxAmountHundredths);
  std::int64_t paid = 0;
  for (const Payment& payment : order.payments) paid += payment.amountHundredths.value_or(0);
  const bool restPaid = order.payments.empty() || !order.payments.back().amountHundredths;
  // A last payment with no amount takes the rest, so the stated amounts must fall short of the
  // total, unless it is the only payment. Otherwise the stated amounts must cover the total. For a
  // total of 1000, [300, rest] passes with 300 < 1000, and [600, 500] passes with 1100 >= 1000.
  FUZZ_CHECK(restPaid ? paid < total || order.payments.size() <= 1 : paid >= total);

  const std::vector<std::string> steps = ReceiptSteps(order, OperatorDefaults{});
  FUZZ_CHECK(steps.size() >= 4);
  FUZZ_CHECK(steps.front().rfind("OpenFiscalReceipt ", 0) == 0);
  FUZZ_CHECK(steps.back() == "CloseFiscalReceipt");
  for (const std::string& step : steps) {
    const tallerin::ParsedCommand parsed = tallerin::ParseCommandText(step);
    // This is stricter than the sales fuzzer, which only rules out unknown commands: every step
    // here must parse fully as kOk.
    FUZZ_CHECK(parsed.outcome == tallerin::ParsedCommand::Outcome::kOk);
  }
  return 0;
}
