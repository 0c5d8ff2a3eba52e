/*
 * Turns a task's body, checked by its kind, into the printer command texts that run it, or into
 * field errors. The kinds with fixed commands are XReport, ZReport, Duplicate and Cash. They take
 * an empty body, and any other kind needs a JSON object whose fields ReadJsonTask checks. Whenever
 * errors are collected, no command is returned.
 */
#include "bridge/http/task_steps.h"

#include "bridge/http/service_limits.h"

namespace kestrell::http {

namespace {

constexpr char kCashCommand[] = "\\70 ";  // 0x46 has no command word

// Only these four kinds have fixed commands. Every other kind gets none here.
std::vector<std::string> ReportSteps(TaskKind kind) {
  switch (kind) {
    case TaskKind::XReport:
      return {"FiscalClosure 2"};
    case TaskKind::ZReport:
      return {"FiscalClosure 0"};
    case TaskKind::Duplicate:
      return {"DupLastReceipt"};
    case TaskKind::Cash:
      return {std::string(kCashCommand) + "0"};
    default:
      return {};
  }
}

// True for exactly the four kinds with fixed commands.
bool BodyMayBeEmpty(TaskKind kind) { return !ReportSteps(kind).empty(); }

void ReadJsonTask(TaskKind kind, const Json& body, const OperatorDefaults& defaults,
                  TaskRequest& request) {
  JsonFields fields(body, "", request.errors);
  switch (kind) {
    case TaskKind::Receipt:
    case TaskKind::ReversalReceipt: {
      OrderOutcome outcome =
          kind == TaskKind::Receipt ? ReadReceiptOrder(body) : ReadReversalOrder(body);
      // The order reader's errors replace any gathered so far for a receipt or reversal.
      request.errors = std::move(outcome.errors);
      if (outcome.order) request.steps = ReceiptSteps(*outcome.order, defaults);
      request.order = std::move(outcome.order);
      return;
    }
    case TaskKind::Deposit:
    case TaskKind::Withdraw:
      // The amount is read with 2 decimals in the range 1..kMaxAmountHundredths. A withdrawal
      // sends it negated.
      if (const auto amount = fields.Number("amount", 2, 1, kMaxAmountHundredths, true)) {
        request.steps = {kCashCommand +
                         DecimalText(kind == TaskKind::Withdraw ? -*amount : *amount, 2)};
      }
      return;
    case TaskKind::DateTime: {
      const auto text = fields.Word("deviceDateTime", true);
      const auto when = text ? ReadIsoDateTime(*text) : std::nullopt;
      if (when)
        request.steps = {"SetDateAndTime " + PrinterDateTime(*when)};
      else if (text)
        fields.Fail("deviceDateTime", "must be a date and time such as 2026-12-13T10:15:00");
      return;
    }
    case TaskKind::RawRequest:
      if (const auto command = fields.Text("rawRequest", kMaxRawRequestLength, true, "\t\n"))
        request.steps = {*command};
      return;
    case TaskKind::XReport:
    case TaskKind::ZReport:
    case TaskKind::Duplicate:
    case TaskKind::Cash:
      request.steps = ReportSteps(kind);  // whatever the object holds
      return;
  }
}

}  // namespace

TaskRequest ReadTaskRequest(TaskKind kind, const std::string& text,
                            const OperatorDefaults& defaults) {
  TaskRequest request;
  // The cash read ignores its body entirely. The other fixed kinds treat a body of blanks and line
  // breaks as empty, while a non-empty body is still parsed as JSON.
  if (BodyMayBeEmpty(kind) &&
      (kind == TaskKind::Cash || text.find_first_not_of(" \t\r\n") == std::string::npos)) {
    request.steps = ReportSteps(kind);  // the cash read is a GET: its body means nothing
    return request;
  }
  const JsonBody body = ParseJsonBody(text);
  if (!body.value)
    request.errors.push_back({"body", body.error});
  else if (IsJsonObject(*body.value, "body", request.errors))
    ReadJsonTask(kind, *body.value, defaults, request);
  // Steps are cleared when there are errors, so a caller never gets partial commands.
  if (!request.errors.empty()) request.steps.clear();
  return request;
}

}  // namespace kestrell::http
