// The settings of the HTTP door, keys of Fisk.ini's section FiscPrint:
//
//   HttpListen=HOST:PORT      where to listen; empty: no HTTP door
//   HttpToken=SECRET          requests carry "Authorization: Bearer SECRET"
//   HttpAllowOrigin=ORIGINS   web pages (comma-separated origins, or *) that may call it
//
// On the loopback (127.x.x.x, ::1, localhost) only programs of the till itself can
// call, and no token is needed. Any other address lets the network in: then a
// token is required, or the bridge refuses to start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/settings.h"

namespace kestrell::http {

// The keys are those of BridgeSettings (settings.h): kHttpListenKey, kHttpTokenKey,
// kHttpAllowOriginKey.
using kestrell::kHttpAllowOriginKey;
using kestrell::kHttpListenKey;
using kestrell::kHttpTokenKey;
// A token shorter than this is refused off the loopback: it could be guessed.
inline constexpr std::size_t kMinTokenLength = 16;

struct HttpSettings {
  std::string listen;
  std::string token;
  std::vector<std::string> allowOrigins;  // "*" lets every origin in
};

struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 address
  unsigned short port = 0;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "0.0.0.0:0"; nothing for other text.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);
bool IsLoopbackHost(std::string_view host);
std::vector<std::string> ParseAllowedOrigins(std::string_view text);

// The door's settings as Fisk.ini holds them.
HttpSettings HttpSettingsOf(const BridgeSettings& settings);

// Why the bridge may not start its HTTP door with these settings, naming the key
// to change (code page 1251, for the bridge's message box); nothing when it may.
std::optional<std::string> HttpSettingsRefusal(const HttpSettings& settings);

// The request's "Authorization" header against the token, in a time that does not
// depend on how much of it matches.
bool BearerTokenMatches(std::string_view authorization, std::string_view token);

}  // namespace kestrell::http
