// The one trim of the programs. Each caller says which characters it drops: the
// sales-file rules, the settings file and the window's fields differ in that only.
#pragma once

#include <cstddef>
#include <string_view>

namespace tallerin {

// `text` without the characters that `isTrimmed` accepts at its end.
template <typename Char, typename IsTrimmed>
constexpr std::basic_string_view<Char> TrimEnd(std::basic_string_view<Char> text,
                                               IsTrimmed isTrimmed) {
  std::size_t last = text.size();
  while (last > 0 && isTrimmed(text[last - 1])) --last;
  return text.substr(0, last);
}

// `text` without the characters that `isTrimmed` accepts at either end.
template <typename Char, typename IsTrimmed>
constexpr std::basic_string_view<Char> Trim(std::basic_string_view<Char> text,
                                            IsTrimmed isTrimmed) {
  std::size_t first = 0;
  while (first < text.size() && isTrimmed(text[first])) ++first;
  return TrimEnd(text.substr(first), isTrimmed);
}

}  // namespace tallerin
