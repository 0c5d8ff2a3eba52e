#include "control.hpp"

#include <sstream>

namespace fps {

bool applyControl(const std::string& line, Faults& faults, Conditions& cond) {
    std::istringstream in(line);
    std::string word, arg, extra;
    in >> word >> arg >> extra;
    if (word.empty() || !extra.empty()) return false;

    auto count = [&](int& target) {
        if (arg.empty() || arg.size() > 7 || arg.find_first_not_of("0123456789") != std::string::npos) return false;
        target = std::stoi(arg);
        return true;
    };
    if (word == "nak") return count(faults.nak);
    if (word == "silent") return count(faults.silent);
    if (word == "badsum") return count(faults.badSum);
    if (word == "syn") return count(faults.synMs);
    if (word == "off" && arg.empty()) return faults.off = true;
    if (word == "on" && arg.empty()) {
        faults.off = false;
        return true;
    }
    if (word == "paper") {
        if (arg == "out") cond.paper = Conditions::Paper::Out;
        else if (arg == "low") cond.paper = Conditions::Paper::Low;
        else if (arg == "ok") cond.paper = Conditions::Paper::Ok;
        else return false;
        return true;
    }
    if (word == "cover") {
        if (arg == "open") cond.coverOpen = true;
        else if (arg == "closed") cond.coverOpen = false;
        else return false;
        return true;
    }
    if (word == "fm") {
        if (arg == "full") cond.memory = Conditions::Memory::Full;
        else if (arg == "low") cond.memory = Conditions::Memory::Low;
        else if (arg == "ok") cond.memory = Conditions::Memory::Ok;
        else return false;
        return true;
    }
    return false;
}

}  // namespace fps
