/*
 * Answers the JSON service's HTTP requests without touching sockets. Handle screens each request
 * first: a CORS preflight, then the bearer token, then the body size. Only after that does it pass
 * the request to Route, and it adds CORS headers to whatever answer results. Route splits the
 * target into decoded path segments and query parameters and picks the endpoint. Printer lists and
 * status come from PrinterFacts. Printing requests go to RunTask, which validates the query and
 * body, stores a task in the TaskStore and, if it was new, tells the printing side. TaskAnswer
 * then returns the result, waits for it, or reports the state, depending on asyncTimeout.
 */
#include "bridge/http/service_handler.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "bridge/http/json_fields.h"
#include "bridge/http/receipt_order.h"
#include "bridge/http/service_limits.h"
#include "bridge/http/task_steps.h"

namespace kestrell::http {

namespace {

// One hour, which is 3,600,000 ms.
constexpr std::int64_t kMaxAsyncTimeoutMs = 60LL * 60 * 1000;

struct Target {
  std::vector<std::string> segments;  // of the path, without empty ones
  QueryParameters query;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returns -1 for any character that is not a hex digit, so callers can test validity and get the
  // value from one call.
  return -1;
}

// An escape is decoded only when both following characters are hex digits. Anything else,
// including a lone "%", is copied unchanged. plusIsBlank applies form encoding, where "+" stands
// for a space; path segments keep "+".
std::string PercentDecoded(std::string_view text, bool plusIsBlank) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += plusIsBlank && text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

// Example: "/printers/abc/receipt?taskId=a%2Db&x" gives segments printers, abc, receipt and the
// query taskId = "a-b", x = "". Empty segments are dropped, so repeated or trailing slashes do not
// change the route.
Target SplitTarget(std::string_view target) {
  Target split;
  const std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) split.segments.push_back(PercentDecoded(segment, false));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (!pair.empty()) {
      // A pair without "=" gets an empty value. A repeated key keeps its last value because the
      // map entry is overwritten.
      split.query[PercentDecoded(pair.substr(0, equals), true)] =
          equals == std::string_view::npos ? "" : PercentDecoded(pair.substr(equals + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return split;
}

HttpResponse MethodNotAllowed(const std::string& method, const char* allowed) {
  HttpResponse response =
      ErrorResponse(405, "method", method + " is not allowed here, only " + allowed);
  // A 405 answer carries the Allow header naming the one accepted method.
  response.headers.emplace_back("Allow", allowed);
  return response;
}

Json PrinterJson(const PrinterDescription& printer) {
  Json paymentTypes = Json::array();
  // Every printer lists all kPaymentTypeCount names in enum order, and the list is the same for
  // each printer.
  for (int type = 0; type < kPaymentTypeCount; ++type)
    paymentTypes.push_back(PaymentTypeName(static_cast<PaymentType>(type)));
  return Json{{"serialNumber", printer.serialNumber},
              {"fiscalMemorySerialNumber", printer.fiscalMemorySerialNumber},
              {"taxIdentificationNumber", printer.taxIdentificationNumber},
              {"manufacturer", printer.manufacturer},
              {"model", printer.model},
              {"firmwareVersion", printer.firmwareVersion},
              {"itemTextMaxLength", kItemTextMaxLength},
              {"commentTextMaxLength", kCommentTextMaxLength},
              {"operatorPasswordMaxLength", kOperatorPasswordMaxLength},
              {"supportedPaymentTypes", paymentTypes}};
}

bool IsTaskIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_' || c == '.';
}

// The query parameters of a printing request.
struct TaskQuery {
  std::string taskId;
  std::optional<std::chrono::milliseconds> asyncTimeout;  // none: wait until done
};

// Every problem is added to errors rather than stopping at the first one. The result is empty
// exactly when errors holds anything, including errors present before the call.
std::optional<TaskQuery> ReadTaskQuery(const QueryParameters& parameters, FieldErrors& errors) {
  TaskQuery query;
  if (const auto id = parameters.find("taskId"); id != parameters.end()) {
    if (id->second.empty() || id->second.size() > kMaxTaskIdLength ||
        !std::all_of(id->second.begin(), id->second.end(), IsTaskIdCharacter)) {
      errors.push_back({"taskId", "must be 1 to " + std::to_string(kMaxTaskIdLength) +
                                      " Latin letters, digits, '-', '_' or '.'"});
    } else {
      query.taskId = id->second;
    }
  }
  if (const auto timeout = parameters.find("asyncTimeout"); timeout != parameters.end()) {
    const Decimal ms = ReadDecimal(timeout->second, 0, kMaxAsyncTimeoutMs);
    // Besides ReadDecimal's range check, the value must be plain ASCII digits, so text such as
    // "-5", "1.5" or " 10" is refused.
    const bool digits = !timeout->second.empty() &&
                        timeout->second.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || ms.problem != DecimalProblem::None) {
      errors.push_back(
          {"asyncTimeout", "must be milliseconds from 0 to " + std::to_string(kMaxAsyncTimeoutMs)});
    } else {
      query.asyncTimeout = std::chrono::milliseconds(ms.scaled);
    }
  }
  if (!errors.empty()) return std::nullopt;
  return query;
}

// The UNP of a receipt or reversal names the printer it is printed on.
void CheckUnpOfPrinter(const ReceiptOrder& order, const PrinterDescription& printer,
                       FieldErrors& errors) {
  // Only the UNP's first 8 characters are compared with the printer's serial number,
  // case-sensitively. Example: UNP "AB123456-0001-0000001" matches serial "AB123456".
  if (!order.uniqueSaleNumber.empty() &&
      order.uniqueSaleNumber.compare(0, 8, printer.serialNumber) != 0) {
    errors.push_back({"uniqueSaleNumber",
                      "must begin with this printer's serial number " + printer.serialNumber});
  }
}

// The printing side's result of a finished task, an object whatever the disk held.
Json StoredResult(const TaskStore& tasks, const std::string& id) {
  // The stored text is parsed without exceptions. A missing, unparsable or non-object result
  // becomes ok false with no messages, so callers can always add keys to it.
  Json result = Json::parse(tasks.Result(id).value_or(""), nullptr, false);
  if (!result.is_object()) result = Json{{"ok", false}, {"messages", Json::array()}};
  return result;
}

// Every task kind but Cash is requested by POST; Cash is requested by GET.
bool IsPrintingPost(TaskKind kind) { return kind != TaskKind::Cash; }

}  // namespace

ServiceHandler::ServiceHandler(PrinterFacts& printers, TaskStore& tasks,
                               const HttpSettings& settings)
    : printers_(printers),
      tasks_(tasks),
      token_(settings.token),
      allowOrigins_(settings.allowOrigins) {}

bool ServiceHandler::OriginAllowed(const std::string& origin) const {
  // An empty origin is never allowed, not even by "*".
  return !origin.empty() &&
         std::any_of(allowOrigins_.begin(), allowOrigins_.end(), [&](const std::string& allowed) {
           return allowed == "*" || allowed == origin;
         });
}

void ServiceHandler::AddCorsHeaders(const HttpRequest& request, HttpResponse& response) const {
  const auto origin = request.headers.find("origin");
  if (origin == request.headers.end() || !OriginAllowed(origin->second)) return;
  // The caller's own origin is echoed rather than "*", so the answer depends on the Origin header,
  // which is why Vary: Origin is added.
  response.headers.emplace_back("Access-Control-Allow-Origin", origin->second);
  response.headers.emplace_back("Vary", "Origin");
}

HttpResponse ServiceHandler::Handle(const HttpRequest& request) {
  HttpResponse response;
  const auto header = [&](const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };
  // Only an OPTIONS request carrying Access-Control-Request-Method counts as a preflight; any
  // other OPTIONS goes through the token check and routing.
  if (request.method == "OPTIONS" && !header("access-control-request-method").empty()) {
    // A browser's preflight carries no credentials: it is answered by the origin alone.
    if (!OriginAllowed(header("origin"))) {
      response = ErrorResponse(403, "origin", "this origin may not call the service");
    } else {
      response.status = 204;
      response.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                          {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                          {"Access-Control-Max-Age", "600"}};
    }
  } else if (!token_.empty() && !BearerTokenMatches(header("authorization"), token_)) {
    response = ErrorResponse(401, "Authorization", "a valid \"Bearer\" token is required");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
  } else if (request.body.size() > kMaxBodyBytes) {
    response =
        ErrorResponse(413, "body", "is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
  } else {
    response = Route(request);
  }
  // CORS headers are added to every answer, errors included, so a browser can read the error too.
  AddCorsHeaders(request, response);
  return response;
}

HttpResponse ServiceHandler::Route(const HttpRequest& request) {
  const Target target = SplitTarget(request.target);
  const std::vector<std::string>& path = target.segments;
  const std::string& method = request.method;
  const bool get = method == "GET";
  // The OpenAPI document is matched before the printer list is read.
  if (path.size() == 1 && path[0] == "openapi.json") {
    if (!get) return MethodNotAllowed(method, "GET");
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    response.body = OpenApiDocument();
    return response;
  }
  // The raw path, still percent-encoded, is used only to echo the request in error messages.
  const std::string endpoint = request.target.substr(0, request.target.find('?'));
  if (path.empty() || path[0] != "printers" || path.size() > 3)
    return ErrorResponse(404, "path", "no such endpoint: " + endpoint);
  // The printer list is fetched once and used for the whole request.
  const std::vector<PrinterDescription> printers = printers_.Printers();
  if (path.size() == 1) {
    if (!get) return MethodNotAllowed(method, "GET");
    Json all = Json::object();
    for (const PrinterDescription& printer : printers)
      all[PrinterId(printer)] = PrinterJson(printer);
    return JsonResponse(200, all);
  }
  // "taskinfo" is matched before the path's second segment is looked up as a printer id.
  if (path.size() == 2 && path[1] == "taskinfo") {
    if (!get) return MethodNotAllowed(method, "GET");
    const auto id = target.query.find("id");
    if (id == target.query.end() || id->second.empty())
      return ErrorResponse(400, "id", "is required: the task's id");
    const std::optional<TaskInfo> task = tasks_.Find(id->second);
    // An unknown id is answered 200 with the status "unknown" rather than 404.
    if (!task) return JsonResponse(200, Json{{"taskStatus", "unknown"}});
    Json info{{"taskStatus", TaskStateName(task->state)}};
    if (task->state == TaskState::Finished) info["result"] = StoredResult(tasks_, task->id);
    return JsonResponse(200, info);
  }
  const auto printer = std::find_if(printers.begin(), printers.end(),
                                    [&](const auto& p) { return PrinterId(p) == path[1]; });
  if (printer == printers.end()) return ErrorResponse(404, "printerId", "no printer " + path[1]);
  if (path.size() == 2) {
    if (!get) return MethodNotAllowed(method, "GET");
    return JsonResponse(200, PrinterJson(*printer));
  }
  if (path[2] == "status") {
    if (!get) return MethodNotAllowed(method, "GET");
    const auto status = printers_.Status(path[1]);
    if (!status) return ErrorResponse(503, "printerId", "the printer's status is not read yet");
    return JsonResponse(200, status->ToJson());
  }
  const std::optional<TaskKind> kind = TaskKindFromName(path[2]);
  if (!kind) return ErrorResponse(404, "path", "no such endpoint: " + endpoint);
  const char* allowed = IsPrintingPost(*kind) ? "POST" : "GET";
  // A printing request accepts only the one method its kind allows.
  if (method != allowed) return MethodNotAllowed(method, allowed);
  return RunTask(*kind, *printer, target.query, request.body);
}

HttpResponse ServiceHandler::RunTask(TaskKind kind, const PrinterDescription& printer,
                                     const QueryParameters& parameters, const std::string& body) {
  FieldErrors errors;
  // Query and body errors are gathered together, so a single 400 answer reports all of them.
  const std::optional<TaskQuery> query = ReadTaskQuery(parameters, errors);
  const TaskRequest request = ReadTaskRequest(kind, body, OperatorDefaults{});
  errors.insert(errors.end(), request.errors.begin(), request.errors.end());
  // The UNP check runs only when the body produced an order.
  if (request.order) CheckUnpOfPrinter(*request.order, printer, errors);
  // Past this point errors is empty, so ReadTaskQuery returned a query, which the dereferences
  // below rely on.
  if (!errors.empty()) return ErrorResponse(400, errors);
  // A reversal names its sale's UNP: only a sale is looked up by it.
  const std::string unp =
      kind == TaskKind::Receipt && request.order ? request.order->uniqueSaleNumber : "";
  AddResult added;
  try {
    // A Cash task stores an empty body, and only a sale receipt is stored with its UNP.
    added = tasks_.Add(NewTask{query->taskId, PrinterId(printer), kind,
                               kind == TaskKind::Cash ? std::string() : body, unp});
  } catch (const TaskStoreError& failure) {
    return ErrorResponse(503, "taskId",
                         std::string("the task cannot be stored: ") + failure.what());
  }
  // Conflict means the taskId already belongs to a different request, so nothing is stored.
  if (added.outcome == AddOutcome::Conflict)
    return ErrorResponse(409, "taskId", "was given before to another request");
  // Only a newly added task wakes the printing side. A taskId posted again returns the existing
  // task without queueing it a second time.
  if (added.outcome == AddOutcome::Added) printers_.TaskQueued();
  return TaskAnswer(added.task.id, query->asyncTimeout);
}

HttpResponse ServiceHandler::TaskAnswer(const std::string& id,
                                        std::optional<std::chrono::milliseconds> timeout) {
  // An asyncTimeout of 0 reads the task's current state without waiting. Otherwise the call waits
  // up to the timeout, or without limit when none was given.
  const bool atOnce = timeout && timeout->count() == 0;
  const std::optional<TaskInfo> task =
      atOnce ? tasks_.Find(id) : tasks_.WaitUntilFinished(id, timeout);
  // Gone covers a task the store no longer finds.
  if (!task) return ErrorResponse(404, "taskId", "the task " + id + " is gone");
  if (task->state == TaskState::Finished) {
    Json result = StoredResult(tasks_, id);
    result["taskId"] = id;
    return JsonResponse(200, result);
  }
  // Not done in the time given, or the bridge is stopping: the till asks taskinfo later.
  return JsonResponse(timeout ? 202 : 503,
                      Json{{"taskId", id}, {"taskStatus", TaskStateName(task->state)}});
}

}  // namespace kestrell::http
