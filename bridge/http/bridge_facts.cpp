/*
 * Turns what the printing thread reports (identity, readiness, printer clock) into snapshots that
 * HTTP threads read. Each setter converts code page 1251 text to UTF-8 before taking mutex_, then
 * stores the result, and Printers and Status copy values out under the same lock. The printer
 * clock is stored as seconds plus the steady-clock time when it was read, so Status can move it
 * forward without asking the printer. SecondsOf and TimeOfSeconds convert between calendar fields
 * and a day count using civil-day arithmetic in 400-year eras.
 */
#include "bridge/http/bridge_facts.h"

#include "common/text_codec.h"

namespace kestrell::http {

namespace {

constexpr const char* kManufacturer = "Tallerin";
constexpr const char* kUnknown = "unknown";

std::string Utf8(const std::string& cp1251) { return tallerin::Utf8FromCp1251(cp1251); }

// Returns the text between the index-th comma and the next one, counting from 0. For "A,B,C",
// index 1 gives "B" and index 3 gives an empty string because the third comma search fails. The
// last field runs to the end because the npos length is clamped by substr.
std::string Field(const std::string& reply, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = reply.find(',', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  return reply.substr(start, reply.find(',', start) - start);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls last in the year and January and February
  // belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // The -399 makes the division round toward minus infinity for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: (153*mp+2)/5 gives the days in the months before mp.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468=0.
  return era * 146097 + doe - 719468;
}

}  // namespace

PrinterModel ReadPrinterModel(const std::string& identityReply) {
  PrinterModel model{kManufacturer, Utf8(Field(identityReply, 0)), Utf8(Field(identityReply, 1))};
  if (model.model.empty()) model.model = kUnknown;
  if (model.firmware.empty()) model.firmware = kUnknown;
  return model;
}

// The fields are taken as UTC with no time zone, so the difference between two results is exact in
// seconds.
std::int64_t SecondsOf(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalTime TimeOfSeconds(std::int64_t seconds) {
  // Division rounds toward zero, so a negative remainder borrows a day. For example, -1 gives
  // days=-1 and rest=86399.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  // The inverse of DaysFromCivil.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Removes the leap days at 4-, 100- and 400-year steps, giving a year of era from 0 to 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  LocalTime time;
  time.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp 0 is March, so mp 10 and 11 are January and February of the following year, which is why 1
  // is added to the year below.
  time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  time.year = static_cast<int>(yoe + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

BridgeFacts::BridgeFacts(std::function<void()> wake, std::function<std::int64_t()> steady)
    : wake_(std::move(wake)), steady_(std::move(steady)) {}

void BridgeFacts::SetIdentity(const DeviceIdentity& identity, const PrinterModel& model) {
  // The conversions run before the lock, so readers are not held up by them.
  PrinterDescription printer{Utf8(identity.deviceSerial),
                             Utf8(identity.memorySerial),
                             Utf8(identity.taxNumber),
                             model.manufacturer,
                             model.model,
                             model.firmware};
  std::lock_guard<std::mutex> lock(mutex_);
  printer_ = std::move(printer);
}

void BridgeFacts::SetReadiness(bool ready, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = ready;
  // The reason is kept only while the printer is not ready, and only then does Status report it.
  reason_ = ready ? std::string() : Utf8(reason);
}

void BridgeFacts::SetClock(const LocalTime& printerTime) {
  // The steady clock is read just before the printer time is stored, so the two describe the same
  // moment.
  const std::int64_t now = steady_();
  std::lock_guard<std::mutex> lock(mutex_);
  clockSeconds_ = SecondsOf(printerTime);
  clockReadAtMs_ = now;
}

std::vector<PrinterDescription> BridgeFacts::Printers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is at most one printer, and none until SetIdentity has run.
  if (!printer_) return {};
  return {*printer_};
}

std::optional<PrinterStatusSnapshot> BridgeFacts::Status(const std::string& printerId) const {
  const std::int64_t now = steady_();
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown id, or any id before the identity is set, gives no snapshot.
  if (!printer_ || PrinterId(*printer_) != printerId) return std::nullopt;
  PrinterStatusSnapshot status;
  status.ok = ready_;
  if (!ready_) status.messages.push_back(PrinterMessage{MessageType::Error, "", reason_});
  // The clock as read, carried forward by the time since.
  if (clockSeconds_)
    status.deviceDateTime = TimeOfSeconds(*clockSeconds_ + (now - clockReadAtMs_) / 1000);
  return status;
}

void BridgeFacts::TaskQueued() {
  // If wake_ is empty, a queued task waits for the next ordinary pass.
  if (wake_) wake_();
}

}  // namespace kestrell::http
