// Faults ordered over the control channel, one command a line.
#pragma once

#include <string>

#include "printer.hpp"

namespace fps {

struct Faults {
    int nak = 0;       // answer the next N frames with NAK
    int silent = 0;    // ignore the next N frames
    int badSum = 0;    // corrupt the checksum of the next N replies
    int synMs = 0;     // extra busy time, with SYN, before every reply
    bool off = false;  // answer nothing at all
};

// Applies one control line; returns false (and leaves everything as it was)
// when the line is not a known command.
bool applyControl(const std::string& line, Faults& faults, Conditions& cond);

}  // namespace fps
