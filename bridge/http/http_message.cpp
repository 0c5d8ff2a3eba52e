/*
 * Builds JSON responses. An error response lists each field error twice: once as a field and
 * reason pair, and once as an error message "field: reason", giving clients both forms.
 */
#include "bridge/http/http_message.h"

namespace kestrell::http {

HttpResponse JsonResponse(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  // Compact output (indent -1) with no ASCII escaping. Invalid UTF-8 is replaced with U+FFFD
  // instead of throwing.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

HttpResponse ErrorResponse(int status, const FieldErrors& errors) {
  Json list = Json::array();
  Json messages = Json::array();
  for (const FieldError& error : errors) {
    list.push_back({{"field", error.field}, {"reason", error.reason}});
    messages.push_back(
        {{"type", "error"}, {"code", ""}, {"text", error.field + ": " + error.reason}});
  }
  return JsonResponse(status, Json{{"ok", false}, {"messages", messages}, {"errors", list}});
}

HttpResponse ErrorResponse(int status, const std::string& field, const std::string& reason) {
  return ErrorResponse(status, FieldErrors{{field, reason}});
}

}  // namespace kestrell::http
