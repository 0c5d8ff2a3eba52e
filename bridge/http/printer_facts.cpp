/*
 * Turns the printing side's snapshots and results into response JSON, and derives a printer's id
 * from its serial number. Each ToJson writes ok and the messages, then adds optional facts only
 * when they are present. Money goes out through DecimalJson in hundredths, so 1250 is written as
 * 12.5.
 */
#include "bridge/http/printer_facts.h"

#include "bridge/http/receipt_order.h"

namespace kestrell::http {

namespace {

Json MessagesJson(const std::vector<PrinterMessage>& messages) {
  Json list = Json::array();
  for (const PrinterMessage& message : messages) list.push_back(message.ToJson());
  return list;
}

}  // namespace

// Only ASCII capitals are lowered; other bytes stay as they are.
std::string PrinterId(const PrinterDescription& printer) {
  std::string id = printer.serialNumber;
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

Json PrinterMessage::ToJson() const {
  // The array is indexed by the enum's value, so the names follow the order Info, Warning, Error.
  static constexpr const char* kTypes[] = {"info", "warning", "error"};
  return Json{{"type", kTypes[static_cast<int>(type)]}, {"code", code}, {"text", text}};
}

Json PrinterStatusSnapshot::ToJson() const {
  Json json{{"ok", ok}, {"messages", MessagesJson(messages)}};
  if (deviceDateTime) json["deviceDateTime"] = IsoDateTime(*deviceDateTime);
  return json;
}

Json ReceiptResult::ToJson() const {
  Json json{{"ok", ok}, {"messages", MessagesJson(messages)}};
  // A failed receipt reports only ok and its messages.
  if (!ok) return json;
  json["receiptNumber"] = receiptNumber;
  if (receiptDateTime) json["receiptDateTime"] = IsoDateTime(*receiptDateTime);
  json["receiptAmount"] = DecimalJson(receiptAmountHundredths);
  json["fiscalMemorySerialNumber"] = fiscalMemorySerialNumber;
  if (!uniqueSaleNumber.empty()) json["uniqueSaleNumber"] = uniqueSaleNumber;
  return json;
}

Json CommandResult::ToJson() const {
  Json json{{"ok", ok}, {"messages", MessagesJson(messages)}};
  if (amountHundredths) json["amount"] = DecimalJson(*amountHundredths);
  if (rawResponse) json["rawResponse"] = *rawResponse;
  return json;
}

}  // namespace kestrell::http
