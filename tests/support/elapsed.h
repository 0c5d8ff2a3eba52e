// How long a call under test took, by the steady clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace testing_support {

inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace testing_support
