// Win32 form of the serial port: the comm API calls the link relies on, nothing more.
#include <windows.h>

#include "server/link/serial_port.h"

namespace tallerin {
namespace {

// "COM10" and higher open only by their device name; the plain name stays everywhere else.
std::string DeviceName(const std::string& port) {
  if (port.rfind("\\\\.\\", 0) == 0) return port;
  return "\\\\.\\" + port;
}

class Win32SerialBackend final : public SerialBackend {
 public:
  ~Win32SerialBackend() override { Close(); }

  int Open(const std::string& name, uint32_t baud, CommTimeouts& timeouts) override {
    handle_ = ::CreateFileA(DeviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = nullptr;
      return int(::GetLastError());
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    COMMTIMEOUTS current{};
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
    if (!::SetCommState(handle_, &dcb) || !::GetCommTimeouts(handle_, &current)) return FailOpen();
    timeouts.readInterval = current.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = current.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = current.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = current.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = current.WriteTotalTimeoutConstant;
    return 0;
  }

  void Close() override {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

  bool SetTimeouts(const CommTimeouts& t) override {
    COMMTIMEOUTS ct{t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                    t.writeTotalMultiplier, t.writeTotalConstant};
    return handle_ != nullptr && ::SetCommTimeouts(handle_, &ct);
  }

  void ClearErrors() override {
    DWORD errors = 0;
    COMSTAT stat{};
    if (handle_ != nullptr) ::ClearCommError(handle_, &errors, &stat);
  }

  void ClearBreak() override {
    if (handle_ != nullptr) ::ClearCommBreak(handle_);
  }

  void Purge() override {
    if (handle_ != nullptr)
      ::PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }

  void Flush() override {
    if (handle_ != nullptr) ::FlushFileBuffers(handle_);
  }

  int Read(uint8_t* buffer, int count) override {
    DWORD done = 0;
    if (handle_ == nullptr || !::ReadFile(handle_, buffer, DWORD(count), &done, nullptr)) return -1;
    return int(done);
  }

  int Write(const uint8_t* bytes, int count) override {
    DWORD done = 0;
    if (handle_ == nullptr || !::WriteFile(handle_, bytes, DWORD(count), &done, nullptr)) return -1;
    return int(done);
  }

 private:
  int FailOpen() {
    const int error = int(::GetLastError());
    Close();
    return error;
  }

  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<Win32SerialBackend>();
}

// The code alone: the system's own text would come in the PC's language and code page.
std::string SystemErrorText(int code) { return "system error " + std::to_string(code); }

}  // namespace tallerin
