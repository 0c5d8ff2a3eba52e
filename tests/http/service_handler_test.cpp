/*
 * Exercises ServiceHandler by building HttpRequest values and calling Handle directly, so no
 * socket is involved. The handler reads printers and statuses from FakePrinterFacts and keeps
 * tasks in a TaskStore under a temporary directory. The printing side is played by PrintNext,
 * which takes the oldest task and finishes it with a chosen result. Tests that need a blocking
 * request run that role on a thread that spins until facts.queued moves. Parameter tables check
 * the status and error field of each route, the bearer token, CORS answers, and refusals of listen
 * settings.
 */
#include "bridge/http/service_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "bridge/http/service_limits.h"
#include "tests/bridge/bridge_fakes.h"
#include "tests/http/service_fakes.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

// The UNP begins with SM000001, the first fake printer's serial, so posting it to sm000002 is
// refused on uniqueSaleNumber. The item 1.2 × 2 makes 2.40, the amount PrintedReceipt reports as
// 240 hundredths.
const std::string kSale =
    R"({"uniqueSaleNumber": "SM000001-0001-0000001",
        "items": [{"text": "Хляб", "unitPrice": 1.2, "quantity": 2, "taxGroup": 2}]})";

// The name is compared exactly and case-sensitively, and an absent header gives "", so tests can
// check that a header is missing by comparing with "".
std::string Header(const HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "";
}

// Parses with the default arguments, so a body that is not JSON fails the test rather than
// yielding an empty value.
Json Body(const HttpResponse& response) { return Json::parse(response.body); }

// Parsing with exceptions off turns a non-JSON body into a non-object. Like a success answer, it
// then yields "", which matches the table's "" for no error.
std::string FirstErrorField(const HttpResponse& response) {
  const Json body = Json::parse(response.body, nullptr, false);
  if (!body.is_object() || !body.contains("errors") || body["errors"].empty()) return "";
  // Only the first error is compared, and its field must be a string.
  return body["errors"][0]["field"].get<std::string>();
}

// The members are built in declaration order: dir, then facts, then tasks (whose path needs dir),
// then handler, which is given facts and tasks by reference.
class ServiceTest : public ::testing::Test {
 protected:
  // Default settings carry no token and no allowed origins. GuardedServiceTest passes Guarded()
  // through this constructor.
  explicit ServiceTest(HttpSettings settings = {}) : handler(facts, tasks, settings) {}

  HttpResponse Call(const std::string& method, const std::string& target,
                    const std::string& body = "", std::map<std::string, std::string> headers = {}) {
    // The headers map is moved into the request. Keys are written in lower case by the callers,
    // for example "authorization" and "origin".
    return handler.Handle(HttpRequest{method, target, std::move(headers), body});
  }

  // The printing side's part: the oldest task, finished with this result.
  TakenTask PrintNext(const Json& result) {
    // TakeNext gives the oldest waiting task, or nothing when the queue is empty.
    std::optional<TakenTask> taken = tasks.TakeNext();
    // EXPECT rather than ASSERT: the failure is recorded, and the empty TakenTask below lets the
    // caller go on.
    EXPECT_TRUE(taken);
    if (!taken) return {};
    tasks.Finish(taken->info.id, result.dump(), result.is_object() && result.value("ok", false));
    return *taken;
  }

  // Uses the same UNP as kSale, so a printed receipt matches the sale that was posted.
  static ReceiptResult Printed() { return testing::PrintedReceipt("SM000001-0001-0000001"); }

  kestrell::testing::TemporaryDirectory dir;
  testing::FakePrinterFacts facts;
  // The store lives under the per-test directory, so tests never see each other's tasks.
  TaskStore tasks{dir.path() / "tasks"};
  ServiceHandler handler;
};

// ---- routes -------------------------------------------------------------------

struct RouteCase {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  // The HTTP status expected for the request.
  int status;
  const char* errorField;  // "" when the answer is no error
};
TALLERIN_CASE_PRINTER(RouteCase)

class RouteTest : public ServiceTest, public ::testing::WithParamInterface<RouteCase> {};

// Every answer, errors included, must be valid JSON with the UTF-8 JSON content type.
TEST_P(RouteTest, AnswersWithTheStatusAndNamesTheFieldAtFault) {
  const RouteCase& c = GetParam();
  const HttpResponse response = Call(c.method, c.target, c.body);
  EXPECT_EQ(response.status, c.status) << response.body;
  EXPECT_EQ(FirstErrorField(response), c.errorField) << response.body;
  EXPECT_EQ(Header(response, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(Json::accept(response.body)) << response.body;
}

// Among the rows: printer ids match case-sensitively, so SM000001 is 404. sm000002 exists but has
// no snapshot, so its status is 503. asyncTimeout=0 answers 202 at once. A string unitPrice is
// reported with an indexed path such as items[0].unitPrice. Overlong taskId and rawRequest are
// refused one character over their limits. Asking taskinfo for an unknown id is still 200.
INSTANTIATE_TEST_SUITE_P(
    Requests, RouteTest,
    ::testing::Values(
        RouteCase{"OpenApi", "GET", "/openapi.json", "", 200, ""},
        RouteCase{"Printers", "GET", "/printers", "", 200, ""},
        RouteCase{"OnePrinter", "GET", "/printers/sm000001", "", 200, ""},
        RouteCase{"Status", "GET", "/printers/sm000001/status", "", 200, ""},
        RouteCase{"StatusNotReadYet", "GET", "/printers/sm000002/status", "", 503, "printerId"},
        RouteCase{"UnknownPrinter", "GET", "/printers/sm000009", "", 404, "printerId"},
        RouteCase{"IdInCapitals", "GET", "/printers/SM000001/status", "", 404, "printerId"},
        RouteCase{"UnknownPath", "GET", "/receipts", "", 404, "path"},
        RouteCase{"UnknownEndpoint", "POST", "/printers/sm000001/refund", "{}", 404, "path"},
        RouteCase{"TooDeep", "GET", "/printers/sm000001/status/now", "", 404, "path"},
        RouteCase{"PostToPrinters", "POST", "/printers", "", 405, "method"},
        RouteCase{"GetAReceipt", "GET", "/printers/sm000001/receipt", "", 405, "method"},
        RouteCase{"PostCash", "POST", "/printers/sm000001/cash", "", 405, "method"},
        RouteCase{"DeleteOpenApi", "DELETE", "/openapi.json", "", 405, "method"},
        RouteCase{"ReceiptNoJson", "POST", "/printers/sm000001/receipt", "{", 400, "body"},
        RouteCase{"ReceiptNoBody", "POST", "/printers/sm000001/receipt", "", 400, "body"},
        RouteCase{"ReceiptBadPrice", "POST", "/printers/sm000001/receipt?asyncTimeout=0",
                  R"({"items": [{"text": "a", "unitPrice": "1", "taxGroup": 1}]})", 400,
                  "items[0].unitPrice"},
        RouteCase{"UnpOfAnotherPrinter", "POST", "/printers/sm000002/receipt", kSale, 400,
                  "uniqueSaleNumber"},
        RouteCase{"TaskIdWithBlank", "POST", "/printers/sm000001/xreport?taskId=a%20b", "", 400,
                  "taskId"},
        RouteCase{"TaskIdTooLong", "POST",
                  "/printers/sm000001/xreport?taskId=" + std::string(kMaxTaskIdLength + 1, 'a'), "",
                  400, "taskId"},
        RouteCase{"NegativeTimeout", "POST", "/printers/sm000001/xreport?asyncTimeout=-1", "", 400,
                  "asyncTimeout"},
        RouteCase{"TimeoutOfAnHourAndOne", "POST",
                  "/printers/sm000001/xreport?asyncTimeout=3600001", "", 400, "asyncTimeout"},
        RouteCase{"DepositWithoutAmount", "POST", "/printers/sm000001/deposit", "{}", 400,
                  "amount"},
        RouteCase{"WithdrawThreeDecimals", "POST", "/printers/sm000001/withdraw",
                  R"({"amount": 1.001})", 400, "amount"},
        RouteCase{"DateTimeNoDate", "POST", "/printers/sm000001/datetime",
                  R"({"deviceDateTime": "today"})", 400, "deviceDateTime"},
        RouteCase{"RawRequestTooLong", "POST", "/printers/sm000001/rawrequest",
                  R"({"rawRequest": ")" + std::string(kMaxRawRequestLength + 1, 'x') + R"("})", 400,
                  "rawRequest"},
        RouteCase{"ReportBodyNoObject", "POST", "/printers/sm000001/zreport", "[]", 400, "body"},
        RouteCase{"XReportAtOnce", "POST", "/printers/sm000001/xreport?asyncTimeout=0", "", 202,
                  ""},
        RouteCase{"CashAtOnce", "GET", "/printers/sm000001/cash?asyncTimeout=0", "", 202, ""},
        RouteCase{"RawRequestAtOnce", "POST", "/printers/sm000001/rawrequest?asyncTimeout=0",
                  R"({"rawRequest": "RegisterItem Хляб\tБ1.20"})", 202, ""},
        RouteCase{"TaskInfoWithoutId", "GET", "/printers/taskinfo", "", 400, "id"},
        RouteCase{"TaskInfoOfNoTask", "GET", "/printers/taskinfo?id=none", "", 200, ""}),
    [](const auto& info) { return CaseName(info); });

// /printers answers an object keyed by printer id, not an array. Each entry carries the length
// limits from service_limits.h and a list of payment types, of which the fifth is ext-coupons.
TEST_F(ServiceTest, ListsThePrintersByIdWithTheirLimits) {
  const Json printers = Body(Call("GET", "/printers"));
  ASSERT_EQ(printers.size(), 2u);
  const Json& printer = printers.at("sm000001");
  EXPECT_EQ(printer["serialNumber"], "SM000001");
  EXPECT_EQ(printer["fiscalMemorySerialNumber"], "55000001");
  EXPECT_EQ(printer["itemTextMaxLength"], kItemTextMaxLength);
  EXPECT_EQ(printer["commentTextMaxLength"], kCommentTextMaxLength);
  EXPECT_EQ(printer["operatorPasswordMaxLength"], kOperatorPasswordMaxLength);
  EXPECT_EQ(printer["supportedPaymentTypes"].size(), 11u);
  EXPECT_EQ(printer["supportedPaymentTypes"][4], "ext-coupons");
  // A single printer is answered at /printers/<id> with the same fields.
  EXPECT_EQ(Body(Call("GET", "/printers/sm000002"))["serialNumber"], "SM000002");
}

TEST_F(ServiceTest, StatusIsTheSnapshotOfThePrintingSide) {
  const Json status = Body(Call("GET", "/printers/sm000001/status"));
  EXPECT_EQ(status["ok"], true);
  // The snapshot's LocalTime is written as ISO date and time without seconds fraction or offset,
  // and MessageType::Warning becomes "warning".
  EXPECT_EQ(status["deviceDateTime"], "2026-12-13T10:15:00");
  EXPECT_EQ(status["messages"][0],
            (Json{{"type", "warning"}, {"code", "W201"}, {"text", "Хартията свършва"}}));
}

// ---- tasks --------------------------------------------------------------------

TEST_F(ServiceTest, AReceiptAtOnceIsATaskUntilThePrintingSideFinishesIt) {
  // asyncTimeout=0 enqueues and answers immediately, keeping the caller's taskId till-7.
  const HttpResponse accepted =
      Call("POST", "/printers/sm000001/receipt?asyncTimeout=0&taskId=till-7", kSale);
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(Body(accepted), (Json{{"taskId", "till-7"}, {"taskStatus", "enqueued"}}));
  // The handler calls TaskQueued once per enqueued task, which is how the printing side would be
  // woken.
  EXPECT_EQ(facts.queued, 1);
  EXPECT_EQ(Body(Call("GET", "/printers/taskinfo?id=till-7"))["taskStatus"], "enqueued");

  const TakenTask printed = PrintNext(Printed().ToJson());
  // The stored body is the request body unchanged.
  EXPECT_EQ(printed.body, kSale);  // as received
  EXPECT_EQ(printed.info.kind, TaskKind::Receipt);
  EXPECT_EQ(printed.info.printerId, "sm000001");

  const Json info = Body(Call("GET", "/printers/taskinfo?id=till-7"));
  EXPECT_EQ(info["taskStatus"], "finished");
  EXPECT_EQ(info["result"]["receiptNumber"], "000042");
  EXPECT_EQ(info["result"]["receiptDateTime"], "2026-12-13T10:15:00");
  // The 240 hundredths come back as the JSON number 2.4, not as the text "2.40".
  EXPECT_EQ(info["result"]["receiptAmount"].dump(), "2.4");

  // The same request again: its result, and nothing printed again.
  const HttpResponse again = Call("POST", "/printers/sm000001/receipt?taskId=till-7", kSale);
  // A repeat with the same taskId and the same body is answered from the stored result with 200,
  // without waiting or queuing.
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Body(again)["taskId"], "till-7");
  EXPECT_EQ(Body(again)["ok"], true);
  EXPECT_EQ(facts.queued, 1);
  // Nothing was queued by the repeat.
  EXPECT_FALSE(tasks.TakeNext());
}

// Without asyncTimeout, Call blocks until the task is finished. The helper thread waits for the
// enqueue, then prints, and is joined before the answer is checked.
TEST_F(ServiceTest, ARequestWithoutTimeOutIsAnsweredWhenItIsPrinted) {
  std::thread printingSide([&] {
    while (facts.queued == 0) std::this_thread::yield();
    PrintNext(Printed().ToJson());
  });
  const HttpResponse response = Call("POST", "/printers/sm000001/receipt", kSale);
  printingSide.join();
  EXPECT_EQ(response.status, 200);
  const Json body = Body(response);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["uniqueSaleNumber"], "SM000001-0001-0000001");
  EXPECT_EQ(body["fiscalMemorySerialNumber"], "55000001");
  // When the caller gives no taskId, the handler makes one up and reports it.
  EXPECT_FALSE(body["taskId"].get<std::string>().empty());
}

TEST_F(ServiceTest, ATimeOutThatPassesIsAnsweredWithTheTask) {
  // Nobody takes the task, so the 20 passes and the answer is the still-enqueued task with 202.
  const HttpResponse response = Call("POST", "/printers/sm000001/zreport?asyncTimeout=20", "{}");
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(Body(response)["taskStatus"], "enqueued");
}

// StopWaiting releases the blocked request, which answers 503 with the task still enqueued rather
// than dropping it.
TEST_F(ServiceTest, AWaitThatTheServiceEndsIsAnsweredWithTheTask) {
  std::thread stopper([&] {
    while (facts.queued == 0) std::this_thread::yield();
    tasks.StopWaiting();
  });
  const HttpResponse response = Call("POST", "/printers/sm000001/duplicate", "");
  stopper.join();
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(Body(response)["taskStatus"], "enqueued");
}

// Reusing d1 with a different amount, or for another kind of task, is refused with 409 on taskId.
// Only the first deposit is queued.
TEST_F(ServiceTest, ATaskIdGivenToAnotherRequestIsAConflict) {
  Call("POST", "/printers/sm000001/deposit?asyncTimeout=0&taskId=d1", R"({"amount": 10})");
  const HttpResponse other =
      Call("POST", "/printers/sm000001/deposit?asyncTimeout=0&taskId=d1", R"({"amount": 20})");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(FirstErrorField(other), "taskId");
  const HttpResponse otherKind =
      Call("POST", "/printers/sm000001/withdraw?asyncTimeout=0&taskId=d1", R"({"amount": 10})");
  EXPECT_EQ(otherKind.status, 409);
  EXPECT_EQ(facts.queued, 1);
}

// A new taskId carrying a UNP that already printed successfully gets 200 with the first task's id
// and receipt, and nothing is queued.
TEST_F(ServiceTest, AReceiptWhoseUnpWasPrintedAnswersWithTheFirstReceipt) {
  Call("POST", "/printers/sm000001/receipt?asyncTimeout=0&taskId=first", kSale);
  PrintNext(Printed().ToJson());
  const HttpResponse again =
      Call("POST", "/printers/sm000001/receipt?asyncTimeout=0&taskId=second", kSale);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Body(again)["taskId"], "first");
  EXPECT_EQ(Body(again)["receiptNumber"], "000042");
  EXPECT_EQ(facts.queued, 1);
}

// refused never sets ok, so the stored result counts as not successful. The same UNP is then
// accepted again, and queued becomes 2.
TEST_F(ServiceTest, AReceiptThatFailedMayBeSentAgain) {
  Call("POST", "/printers/sm000001/receipt?asyncTimeout=0", kSale);
  ReceiptResult refused;
  refused.messages.push_back({MessageType::Error, "E301", "Няма хартия"});
  PrintNext(refused.ToJson());
  EXPECT_EQ(Call("POST", "/printers/sm000001/receipt?asyncTimeout=0", kSale).status, 202);
  EXPECT_EQ(facts.queued, 2);
}

// A finished task whose result is not a JSON object still yields valid JSON, with result.ok false.
// A repeat of the same taskId returns that same not-ok result.
TEST_F(ServiceTest, AResultThatIsNoJsonObjectIsAnsweredAsNotOk) {
  Call("POST", "/printers/sm000001/xreport?asyncTimeout=0&taskId=x", "");
  PrintNext(Json("no object"));
  const HttpResponse info = Call("GET", "/printers/taskinfo?id=x");
  ASSERT_TRUE(Json::accept(info.body)) << info.body;
  EXPECT_EQ(Body(info)["result"]["ok"], false);
  EXPECT_EQ(Body(Call("POST", "/printers/sm000001/xreport?taskId=x", ""))["ok"], false);
}

// One byte over kMaxBodyBytes is refused with 413 before the body is read as JSON.
TEST_F(ServiceTest, ABodyOverAMebibyteIsRefused) {
  const HttpResponse response =
      Call("POST", "/printers/sm000001/receipt", std::string(kMaxBodyBytes + 1, ' '));
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(FirstErrorField(response), "body");
}

// ---- the token and the web origins -------------------------------------------

HttpSettings Guarded() {
  // A 16-character token; the settings table below accepts this length on a LAN address.
  HttpSettings settings;
  settings.token = "0123456789abcdef";
  settings.allowOrigins = {"https://till.example"};
  return settings;
}

class GuardedServiceTest : public ServiceTest {
 protected:
  GuardedServiceTest() : ServiceTest(Guarded()) {}

  // A browser-style preflight, with an Origin and a requested method.
  HttpResponse Preflight(const std::string& origin, const std::string& target) {
    return Call("OPTIONS", target, "",
                {{"origin", origin}, {"access-control-request-method", "POST"}});
  }
  // A page's call, with the token.
  HttpResponse CallFrom(const std::string& origin) {
    // Carries the valid token, so only the origin differs between the CORS tests.
    return Call("GET", "/printers", "",
                {{"origin", origin}, {"authorization", "Bearer " + Guarded().token}});
  }
};

struct TokenCase {
  const char* name;
  // Absent means the request carries no authorization header at all.
  const char* authorization;  // nullptr: no header
  int status;
};
TALLERIN_CASE_PRINTER(TokenCase)

class TokenTest : public GuardedServiceTest, public ::testing::WithParamInterface<TokenCase> {};

// Only an exact "Bearer <token>" passes. Every 401 must ask for Bearer in WWW-Authenticate.
TEST_P(TokenTest, LetsInTheBearerOfTheTokenOnly) {
  std::map<std::string, std::string> headers;
  if (GetParam().authorization != nullptr) headers["authorization"] = GetParam().authorization;
  const HttpResponse response = Call("GET", "/printers", "", headers);
  EXPECT_EQ(response.status, GetParam().status);
  if (response.status == 401) {
    EXPECT_EQ(Header(response, "WWW-Authenticate"), "Bearer");
  }
}

// The rejected rows differ from the token by one character's case, are one character short or
// long, use another scheme, or leave out the scheme.
INSTANTIATE_TEST_SUITE_P(Headers, TokenTest,
                         ::testing::Values(TokenCase{"None", nullptr, 401},
                                           TokenCase{"TheToken", "Bearer 0123456789abcdef", 200},
                                           TokenCase{"AnotherToken", "Bearer 0123456789abcdeF",
                                                     401},
                                           TokenCase{"ItsBeginning", "Bearer 0123456789abcde", 401},
                                           TokenCase{"MoreThanIt", "Bearer 0123456789abcdef0", 401},
                                           TokenCase{"OtherScheme", "Basic 0123456789abcdef", 401},
                                           TokenCase{"BareToken", "0123456789abcdef", 401}),
                         [](const auto& info) { return CaseName(info); });

// An allowed origin gets a 204 preflight that echoes the origin and allows the Authorization
// header. Its real call echoes the origin too, with Vary: Origin.
TEST_F(GuardedServiceTest, AnAllowedOriginGetsItsPreflightAndItsHeader) {
  const HttpResponse preflight = Preflight("https://till.example", "/printers/sm000001/receipt");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(Header(preflight, "Access-Control-Allow-Origin"), "https://till.example");
  EXPECT_NE(Header(preflight, "Access-Control-Allow-Headers").find("Authorization"),
            std::string::npos);
  const HttpResponse call = CallFrom("https://till.example");
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(Header(call, "Access-Control-Allow-Origin"), "https://till.example");
  EXPECT_EQ(Header(call, "Vary"), "Origin");
}

// An unlisted origin's preflight is 403 with no CORS headers. Its real call is served, but without
// Access-Control-Allow-Origin.
TEST_F(GuardedServiceTest, AnotherOriginGetsNoCorsHeaders) {
  const HttpResponse preflight = Preflight("https://evil.example", "/printers");
  EXPECT_EQ(preflight.status, 403);
  EXPECT_EQ(Header(preflight, "Access-Control-Allow-Origin"), "");
  const HttpResponse call = CallFrom("https://evil.example");
  EXPECT_EQ(call.status, 200);  // a program that is no browser: the token decides
  EXPECT_EQ(Header(call, "Access-Control-Allow-Origin"), "");
}

// ---- the settings ---------------------------------------------------------------

struct SettingsCase {
  const char* name;
  const char* listen;
  const char* token;
  // An empty string means no refusal is expected.
  const char* refusalNames;  // the key the refusal names; "" when there is none
};
TALLERIN_CASE_PRINTER(SettingsCase)

class HttpSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(HttpSettingsTest, RefusesTheNetworkWithoutAToken) {
  const SettingsCase& c = GetParam();
  // The braces fill listen, token and an empty list of allowed origins.
  const std::optional<std::string> refusal = HttpSettingsRefusal({c.listen, c.token, {}});
  // A refusal must exist exactly when the row names a key, and its text must contain that key.
  ASSERT_EQ(refusal.has_value(), *c.refusalNames != '\0') << refusal.value_or("");
  if (refusal) {
    EXPECT_NE(refusal->find(c.refusalNames), std::string::npos) << *refusal;
  }
}

// Loopback listen addresses (127.x, ::1, localhost) need no token, and an empty listen is off.
// Any-address and LAN addresses are refused on HttpToken unless a 16-character token is set, and
// "short" is not enough. Malformed addresses are refused on HttpListen: no port, port 65536, or
// IPv6 without brackets.
INSTANTIATE_TEST_SUITE_P(
    Addresses, HttpSettingsTest,
    ::testing::Values(SettingsCase{"Off", "", "", ""},
                      SettingsCase{"Loopback", "127.0.0.1:8080", "", ""},
                      SettingsCase{"LoopbackOther", "127.0.0.2:8080", "", ""},
                      SettingsCase{"LoopbackV6", "[::1]:8080", "", ""},
                      SettingsCase{"Localhost", "localhost:0", "", ""},
                      SettingsCase{"AnyAddress", "0.0.0.0:8080", "", "HttpToken"},
                      SettingsCase{"LanAddress", "192.168.1.5:8080", "short", "HttpToken"},
                      SettingsCase{"LanWithToken", "192.168.1.5:8080", "0123456789abcdef", ""},
                      SettingsCase{"AnyV6", "[::]:8080", "", "HttpToken"},
                      SettingsCase{"NoPort", "127.0.0.1", "", "HttpListen"},
                      SettingsCase{"PortTooLarge", "127.0.0.1:65536", "", "HttpListen"},
                      SettingsCase{"V6WithoutBrackets", "::1:8080", "", "HttpListen"}),
    [](const auto& info) { return CaseName(info); });

TEST(HttpSettings, ReadsTheAllowedOriginsAndTheAddress) {
  // Origins are split on commas and trimmed, and empty entries are dropped.
  EXPECT_EQ(ParseAllowedOrigins(" https://a.example, ,http://b:8080 "),
            (std::vector<std::string>{"https://a.example", "http://b:8080"}));
  const auto address = ParseListenAddress("[::1]:8080");
  ASSERT_TRUE(address);
  // The brackets around an IPv6 host are removed, leaving "::1".
  EXPECT_EQ(address->host, "::1");
  EXPECT_EQ(address->port, 8080);
}

}  // namespace
}  // namespace kestrell::http
