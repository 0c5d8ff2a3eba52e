/*
 * Parses and checks the HTTP settings: the listen address, the allowed-origin list, and whether a
 * listen address that is not loopback has a long enough token. The refusal texts are converted to
 * code page 1251 like the other bridge texts. Bearer tokens are compared without stopping at the
 * first mismatch.
 */
#include "bridge/http/http_settings.h"

#include <charconv>

#include "common/text_codec.h"

namespace kestrell::http {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Cp1251(const std::string& utf8) { return tallerin::Cp1251FromUtf8(utf8); }

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  text = Trimmed(text);
  // The last colon is used, so "[::1]:8080" splits before 8080. A colon at position 0 means an
  // empty host and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    // "[]" is refused because it is too short. "[x]" gives the host "x".
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  ListenAddress address;
  address.host = std::string(host);
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  if (port.empty() || error != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return address;
}

bool IsLoopbackHost(std::string_view host) {
  // The "127." prefix covers the whole 127/8 range. A bracketed "[::1]" arrives here already
  // stripped to "::1".
  return host == "localhost" || host == "::1" || host.substr(0, 4) == "127.";
}

std::vector<std::string> ParseAllowedOrigins(std::string_view text) {
  std::vector<std::string> origins;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Blank items are skipped, so "a, ,b" gives {"a","b"}.
    const std::string_view origin = Trimmed(text.substr(0, comma));
    if (!origin.empty()) origins.emplace_back(origin);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return origins;
}

std::optional<std::string> HttpSettingsRefusal(const HttpSettings& settings) {
  // A blank listen setting is never refused here.
  if (Trimmed(settings.listen).empty()) return std::nullopt;
  const std::optional<ListenAddress> address = ParseListenAddress(settings.listen);
  if (!address) {
    return Cp1251(std::string("Настройката ") + kHttpListenKey + "=" + settings.listen +
                  " във Fisk.ini не е адрес и порт (например 127.0.0.1:8080).");
  }
  // A loopback host needs no token. Any other host needs a token of at least kMinTokenLength.
  if (IsLoopbackHost(address->host) || settings.token.size() >= kMinTokenLength)
    return std::nullopt;
  return Cp1251(std::string("Настройката ") + kHttpListenKey + "=" + settings.listen +
                " отваря HTTP достъп от мрежата: задайте във Fisk.ini " + kHttpTokenKey +
                " с поне " + std::to_string(kMinTokenLength) + " знака или слушайте на 127.0.0.1.");
}

bool BearerTokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // An empty token never matches, so an empty setting never accepts an empty or missing header.
  if (token.empty()) return false;
  std::string_view given;
  // The "Bearer " prefix is case-sensitive. Without it, given stays empty and fails the length
  // check.
  if (authorization.substr(0, kScheme.size()) == kScheme)
    given = authorization.substr(kScheme.size());
  // Every byte of the token is compared, whatever the given text: the time tells
  // nothing about how much of it matched.
  unsigned difference = given.size() == token.size() ? 0u : 1u;
  // The loop always runs token.size() times. For token "abc" and given "ab", the sizes already set
  // 1, and 'c' is still compared with 0.
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char expected = static_cast<unsigned char>(token[i]);
    const unsigned char actual = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
    difference |= static_cast<unsigned>(expected ^ actual);
  }
  return difference == 0;
}

HttpSettings HttpSettingsOf(const BridgeSettings& settings) {
  // The origin list is split once here, not on each request.
  return HttpSettings{settings.httpListen, settings.httpToken,
                      ParseAllowedOrigins(settings.httpAllowOrigin)};
}

}  // namespace kestrell::http
