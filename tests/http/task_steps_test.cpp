/*
 * Checks ReadTaskRequest, which turns a task's kind and body into the command texts sent to the
 * printer, or into errors naming the field at fault. Each row compares the produced steps with its
 * expected UTF-8 texts after conversion by Cp, compares the first error's field, and requires
 * every step to parse as a command.
 */
#include "bridge/http/task_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/automation/command_language.h"
#include "tests/bridge/bridge_fakes.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

using kestrell::testing::Cp;

struct TaskCase {
  const char* name;
  TaskKind kind;
  std::string body;
  // An empty list means the request is refused and produces no steps.
  std::vector<std::string> steps;  // UTF-8; none: refused
  const char* errorField = "";
};
TALLERIN_CASE_PRINTER(TaskCase)

class TaskStepsTest : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskStepsTest, ReadsTheBodyIntoCommandTexts) {
  const TaskCase& c = GetParam();
  const TaskRequest request = ReadTaskRequest(c.kind, c.body, OperatorDefaults{});
  std::vector<std::string> expected;
  // Expected steps are written in UTF-8 and converted with Cp, the form in which ReadTaskRequest
  // returns them.
  for (const std::string& step : c.steps) expected.push_back(Cp(step));
  EXPECT_EQ(request.steps, expected);
  // Only the first error is compared, and "" stands for none.
  EXPECT_EQ(request.errors.empty() ? "" : request.errors[0].field, c.errorField);
  for (const std::string& step : request.steps) {
    // Every produced step must be accepted by the command-language parser, not only match the
    // expected text.
    EXPECT_EQ(tallerin::ParseCommandText(step).outcome, tallerin::ParsedCommand::Outcome::kOk)
        << step;
  }
}

// Receipt items default to quantity 1.000, and a default payment step is added. A withdrawal is a
// negative amount, and a zero amount is refused. Cash reads ignore the body, while a z-report
// needs an object body. A blank duplicate body is accepted. The ISO date becomes
// day-month-two-digit-year. A raw request passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TaskStepsTest,
    ::testing::Values(
        TaskCase{"Receipt",
                 TaskKind::Receipt,
                 R"({"items": [{"text": "a", "unitPrice": 1, "taxGroup": 1}]})",
                 {"OpenFiscalReceipt 1,40729,1", "RegisterItem a\tА1.00*1.000", "Total \tP",
                  "CloseFiscalReceipt"}},
        TaskCase{"Deposit", TaskKind::Deposit, R"({"amount": 50})", {"\\70 50.00"}},
        TaskCase{"Withdraw", TaskKind::Withdraw, R"({"amount": 20.5})", {"\\70 -20.50"}},
        TaskCase{"WithdrawNothing", TaskKind::Withdraw, R"({"amount": 0})", {}, "amount"},
        TaskCase{"CashRead", TaskKind::Cash, "", {"\\70 0"}},
        TaskCase{"CashReadIgnoresItsBody", TaskKind::Cash, "not json", {"\\70 0"}},
        TaskCase{"XReport", TaskKind::XReport, "", {"FiscalClosure 2"}},
        TaskCase{"ZReportWithAnObject", TaskKind::ZReport, R"({"any": 1})", {"FiscalClosure 0"}},
        TaskCase{"ZReportWithNoObject", TaskKind::ZReport, "[1]", {}, "body"},
        TaskCase{"Duplicate", TaskKind::Duplicate, " \r\n", {"DupLastReceipt"}},
        TaskCase{"DateTime",
                 TaskKind::DateTime,
                 R"({"deviceDateTime": "2026-12-13T10:15:00"})",
                 {"SetDateAndTime 13-12-26 10:15:00"}},
        TaskCase{"DateTimeMissing", TaskKind::DateTime, "{}", {}, "deviceDateTime"},
        TaskCase{"RawRequest",
                 TaskKind::RawRequest,
                 R"({"rawRequest": "RegisterItem Хляб\tБ1"})",
                 {"RegisterItem Хляб\tБ1"}},
        TaskCase{
            "RawRequestNoString", TaskKind::RawRequest, R"({"rawRequest": 7})", {}, "rawRequest"},
        TaskCase{"DepositNoJson", TaskKind::Deposit, "", {}, "body"}),
    [](const auto& info) { return CaseName(info); });

}  // namespace
}  // namespace kestrell::http
