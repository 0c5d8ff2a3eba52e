// The server's own settings: it has no settings file, only values in the registry
// key below (HKEY_LOCAL_MACHINE; 32-bit view), and one environment variable.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tallerin {

class WireTrace;

constexpr const char* kServerSettingsKey = "SOFTWARE\\Tallerin";
// REG_MULTI_SZ: the printers on the network, "tcp://HOST:PORT" each, probed
// with the serial ports and listed after them.
constexpr const char* kNetworkPrintersValue = "NetworkPrinters";
// REG_SZ: the file of the wire trace; no value or an empty one: no trace.
constexpr const char* kWireTraceValue = "WireTrace";
// The same, from the environment; it takes precedence over the registry value.
constexpr const char* kWireTraceVariable = "TALLERIN_TRACE";

// The network printers of the settings; none when the value is missing.
std::vector<std::string> ReadNetworkPrinterNames();
// The file named by the variable, or else by the registry value; empty: no trace.
std::string WireTraceFileSetting();

}  // namespace tallerin
