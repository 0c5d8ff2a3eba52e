/*
 * Decodes the status bytes of the session's last printer reply into the integers that the
 * automation object exposes.
 */
#include "server/automation/printer_session.h"

namespace tallerin {

int32_t PrinterSession::Status() const {
  const uint8_t* status = lastReply_.status;
  return int32_t(uint32_t(status[0]) | uint32_t(status[1]) << 8 | uint32_t(status[2]) << 16);
}

int32_t PrinterSession::FiscalMemoryStatus() const {
  const uint8_t* status = lastReply_.status;
  return int32_t(uint32_t(status[4]) | uint32_t(status[5]) << 8);
}

}  // namespace tallerin
