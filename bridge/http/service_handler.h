// The JSON service of the HTTP door: routes a request to its endpoint and answers
// it, knowing no sockets.
//
//   GET  /printers                     every printer, keyed by id (serial number, lower case)
//   GET  /printers/{id}                one printer
//   GET  /printers/{id}/status         its status snapshot
//   POST /printers/{id}/receipt        and reversalreceipt, deposit, withdraw, xreport,
//                                      zreport, duplicate, datetime, rawrequest
//   GET  /printers/{id}/cash           the cash in the drawer
//   GET  /printers/taskinfo?id=ID      a task's state, and its result once finished
//   GET  /openapi.json                 the description of all of it
//
// Every printing request (the POSTs and GET cash) becomes a task of the TaskStore,
// which the printing side runs. Query parameters of a printing request:
// `taskId` (the caller's id: posting it again returns that task, never prints
// twice) and `asyncTimeout` (milliseconds to wait for the result before answering
// 202 with the taskId; 0: answer at once; absent: wait until it is done).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/http/http_message.h"
#include "bridge/http/http_settings.h"
#include "bridge/http/printer_facts.h"
#include "bridge/http/task_store.h"

namespace kestrell::http {

using QueryParameters = std::map<std::string, std::string>;

// The OpenAPI document, bridge/http/openapi.json as built in.
const std::string& OpenApiDocument();

class ServiceHandler : public RequestHandler {
 public:
  // token: empty for none; allowOrigins: the web origins answered with CORS headers.
  ServiceHandler(PrinterFacts& printers, TaskStore& tasks, const HttpSettings& settings);

  HttpResponse Handle(const HttpRequest& request) override;

 private:
  HttpResponse Route(const HttpRequest& request);
  HttpResponse RunTask(TaskKind kind, const PrinterDescription& printer,
                       const QueryParameters& parameters, const std::string& body);
  // The task's result once finished, waiting as asked; else its id and state.
  HttpResponse TaskAnswer(const std::string& id, std::optional<std::chrono::milliseconds> timeout);
  void AddCorsHeaders(const HttpRequest& request, HttpResponse& response) const;
  bool OriginAllowed(const std::string& origin) const;

  PrinterFacts& printers_;
  TaskStore& tasks_;
  std::string token_;
  std::vector<std::string> allowOrigins_;
};

}  // namespace kestrell::http
