// The one place that knows every kind of port backend.
#include "server/link/port_backend.h"
#include "server/link/tcp_backend.h"

namespace tallerin {

std::unique_ptr<SerialBackend> MakeBackendForPortName(const std::string& name) {
  if (IsNetworkPortName(name)) return std::make_unique<TcpBackend>();
  return MakePlatformSerialBackend();
}

}  // namespace tallerin
