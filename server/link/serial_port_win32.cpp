// Win32 form of the serial port: the comm API calls the link relies on, nothing more.
#include <windows.h>

#include "server/link/port_backend.h"

namespace tallerin {
namespace {

// "COM10" and higher open only by their device name; the plain name stays everywhere else.
std::string DeviceName(const std::string& port) {
  if (port.rfind("\\\\.\\", 0) == 0) return port;
  return "\\\\.\\" + port;
}

// The read half of a COMMTIMEOUTS set for a read under `limits`.
void SetReadTimeouts(const ReadLimits& limits, COMMTIMEOUTS& timeouts) {
  if (limits.endOnFirstByte) {
    // MAXDWORD/MAXDWORD/n: a waiting byte at once, else the first within n ms;
    // MAXDWORD/0/0: only what is waiting.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = limits.totalMs != 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = limits.totalMs;
    return;
  }
  timeouts.ReadIntervalTimeout = limits.byteGapMs;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = limits.totalMs;
}

class Win32SerialBackend final : public SerialBackend {
 public:
  ~Win32SerialBackend() override { Close(); }

  PortResult Open(const std::string& name, uint32_t baud) override {
    handle_ = ::CreateFileA(DeviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = nullptr;
      return PortResult::Failed(PortStep::kOpen, int(::GetLastError()));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::SetupComm(handle_, 4096, 4096) || !::GetCommState(handle_, &dcb)) return FailOpen();
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Reads and writes set their halves of the port's time-outs; start from its own.
    if (!::SetCommState(handle_, &dcb) || !::GetCommTimeouts(handle_, &timeouts_))
      return FailOpen();
    return PortResult::Done();
  }

  void Close() override {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

  PortResult ClearErrors() override {
    DWORD errors = 0;
    COMSTAT stat{};
    if (handle_ == nullptr || !::ClearCommError(handle_, &errors, &stat))
      return Failed(PortStep::kClearErrors);
    return PortResult::Done();
  }

  PortResult ClearBreak() override {
    if (handle_ == nullptr || !::ClearCommBreak(handle_)) return Failed(PortStep::kClearBreak);
    return PortResult::Done();
  }

  PortResult Purge() override {
    if (handle_ == nullptr ||
        !::PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
      return Failed(PortStep::kPurge);
    return PortResult::Done();
  }

  PortResult Flush() override {
    if (handle_ == nullptr || !::FlushFileBuffers(handle_)) return Failed(PortStep::kFlush);
    return PortResult::Done();
  }

  PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits limits) override {
    if (handle_ == nullptr) return Failed(PortStep::kRead);
    SetReadTimeouts(limits, timeouts_);
    if (!::SetCommTimeouts(handle_, &timeouts_)) return Failed(PortStep::kTimeouts);
    DWORD done = 0;
    if (!::ReadFile(handle_, buffer, DWORD(count), &done, nullptr)) return Failed(PortStep::kRead);
    return PortResult::Done(done);
  }

  PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) override {
    if (handle_ == nullptr) return Failed(PortStep::kWrite);
    timeouts_.WriteTotalTimeoutMultiplier = 0;
    timeouts_.WriteTotalTimeoutConstant = limit.totalMs;
    if (!::SetCommTimeouts(handle_, &timeouts_)) return Failed(PortStep::kTimeouts);
    DWORD done = 0;
    if (!::WriteFile(handle_, bytes, DWORD(count), &done, nullptr)) return Failed(PortStep::kWrite);
    return PortResult::Done(done);
  }

 private:
  PortResult FailOpen() {
    const PortResult failed = Failed(PortStep::kConfigure);
    Close();
    return failed;
  }

  // With the thread's last error; a call on a closed handle reports ERROR_INVALID_HANDLE.
  PortResult Failed(PortStep step) const {
    return PortResult::Failed(
        step, handle_ == nullptr ? int(ERROR_INVALID_HANDLE) : int(::GetLastError()));
  }

  HANDLE handle_ = nullptr;
  COMMTIMEOUTS timeouts_{};
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<Win32SerialBackend>();
}

// The code alone: the system's own text would come in the PC's language and code page.
std::string SystemErrorText(int code) { return "system error " + std::to_string(code); }

}  // namespace tallerin
