/*
 * Turns the six status bytes of a reply and the link's result codes into text in code page 1251
 * and hands it to an ErrorSink. The two Report functions are the entry points: each returns false
 * when nothing is wrong, and otherwise sets the error text and logs the same text, as an error
 * event for a link result and as a warning event for a status summary bit.
 */
#include "server/link/status.h"

#include "server/link/messages.h"
#include "common/text_codec.h"

namespace tallerin {

std::string Cp1251Message(const char* utf8) { return Cp1251FromUtf8(utf8); }

bool HasSummaryError(const uint8_t status[6]) {
  return (status[0] & kSummaryErrorMask) != 0 || (status[4] & kSummaryErrorMask) != 0;
}

std::string StatusText(const uint8_t status[6], const std::string& separator) {
  std::string text = separator;
  // Texts follow the order of kStatusBitTexts; with no bit set the result is the separator alone,
  // e.g. "\r\n".
  for (const StatusBitText& bit : kStatusBitTexts) {
    if ((status[bit.byteIndex] & bit.mask) != 0) {
      text += Cp1251Message(bit.text);
      text += separator;
    }
  }
  return text;
}

std::string LinkErrorText(int32_t result) {
  switch (result) {
    case LINK_OK:
      return std::string();
    case LINK_WRITE_ERROR:
      return Cp1251Message(message::kWriteError);
    case LINK_NO_REPLY:
      return Cp1251Message(message::kNoReply);
    case LINK_BAD_REPLY:
      return Cp1251Message(message::kBadReply);
    case LINK_READ_ERROR:
      return Cp1251Message(message::kReadError);
    case LINK_NOT_OPEN:
      return Cp1251Message(message::kNotOpen);
    case LINK_DATA_TOO_LONG:
      return Cp1251Message(message::kDataTooLong);
    default:
      return Cp1251Message(message::kUnknownError);
  }
}

bool ReportLinkError(ErrorSink& sink, int32_t result) {
  if (result == LINK_OK) return false;
  const std::string text = LinkErrorText(result);
  sink.SetErrorInfoText(text);
  sink.LogEvent(EventType::kError, text);
  return true;
}

bool ReportStatusError(ErrorSink& sink, const DeviceReply& reply) {
  if (!HasSummaryError(reply.status)) return false;
  const std::string text = StatusText(reply.status, "\r\n");
  sink.SetErrorInfoText(text);
  sink.LogEvent(EventType::kWarning, text);
  return true;
}

}  // namespace tallerin
