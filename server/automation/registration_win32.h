// Registration of the server: application identifier, class, type library and
// event source, and their removal.
#pragma once

#include <windows.h>

namespace tallerin {

extern const CLSID kAppId;

// The HRESULT of the class and type-library registration; the event source's
// failures are ignored.
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace tallerin
