// A printing task's body read as its endpoint wants it, and the command texts
// that run it. The handler reads it to refuse a bad request before it becomes a
// task; the printing side reads the stored body again to print it.
//
//   receipt, reversalreceipt   ReceiptSteps (receipt_steps.h)
//   deposit {"amount"}         \70 <amount>     cash into the drawer (0x46)
//   withdraw {"amount"}        \70 -<amount>    cash out of it
//   cash                       \70 0            reads P,<cash>,<in>,<out>
//   xreport / zreport          FiscalClosure 2 / FiscalClosure 0
//   duplicate                  DupLastReceipt
//   datetime {"deviceDateTime"} SetDateAndTime DD-MM-YY HH:MM:SS
//   rawrequest {"rawRequest"}  the command text as it is
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/http/json_fields.h"
#include "bridge/http/receipt_order.h"
#include "bridge/http/receipt_steps.h"
#include "bridge/http/task_store.h"

namespace kestrell::http {

struct TaskRequest {
  FieldErrors errors;
  std::optional<ReceiptOrder> order;  // of a receipt or a reversal
  std::vector<std::string> steps;     // code page 1251; empty when there are errors
};

// The body of a report, a duplicate or the cash read may be empty; any other is JSON.
TaskRequest ReadTaskRequest(TaskKind kind, const std::string& body,
                            const OperatorDefaults& defaults);

}  // namespace kestrell::http
