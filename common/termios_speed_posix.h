// The termios speed constant of a line speed in baud, for the POSIX serial code of
// the link and of the simulator.
#pragma once

#include <termios.h>

#include <cstdint>

namespace tallerin {

// False, with `speed` unchanged, for a rate termios has no constant for here.
inline bool TermiosSpeed(uint32_t baud, speed_t& speed) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {{1200, B1200},   {2400, B2400},    {4800, B4800},
                                    {9600, B9600},   {19200, B19200},  {38400, B38400},
                                    {57600, B57600}, {115200, B115200}};
  for (const Rate& rate : kRates) {
    if (rate.baud == baud) {
      speed = rate.speed;
      return true;
    }
  }
  return false;
}

}  // namespace tallerin
