// An HTTP request and its response as plain values: the handler that answers them
// knows no sockets, the listener knows no endpoints.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bridge/http/json_fields.h"

namespace kestrell::http {

struct HttpRequest {
  std::string method;                          // "GET", "POST", "OPTIONS", ...
  std::string target;                          // path and query: "/printers/taskinfo?id=7"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A JSON answer, and the answer to a request at fault: {"ok": false, "messages":
// [...], "errors": [{"field", "reason"}]}.
HttpResponse JsonResponse(int status, const Json& body);
HttpResponse ErrorResponse(int status, const FieldErrors& errors);
HttpResponse ErrorResponse(int status, const std::string& field, const std::string& reason);

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called from the listener's threads, more than one at a time; it may wait.
  virtual HttpResponse Handle(const HttpRequest& request) = 0;
};

}  // namespace kestrell::http
