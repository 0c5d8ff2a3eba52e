// The one reader of the programs' command lines. It hands out the arguments from
// the front; each program keeps its own words and says what may stand as a value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallerin {

inline bool IsOptionWord(std::string_view argument) { return argument.substr(0, 2) == "--"; }

class ArgumentReader {
 public:
  enum class Values {
    kAny,          // whatever follows is the value, even a word that starts with "--"
    kNotAnOption,  // a word that starts with "--" is the next option, not a value
  };

  // With `attachedValues`, "--name=value" reads as the option "--name" and its value.
  explicit ArgumentReader(std::vector<std::string> arguments, bool attachedValues = false)
      : arguments_(std::move(arguments)), attachedValues_(attachedValues) {}

  bool AtEnd() const { return next_ >= arguments_.size(); }

  // The next argument, or with attached values the option's name.
  std::string Next() {
    std::string argument = arguments_[next_++];
    attached_.reset();
    const std::size_t equals = argument.find('=');
    if (attachedValues_ && IsOptionWord(argument) && equals != std::string::npos) {
      attached_ = argument.substr(equals + 1);
      argument.resize(equals);
    }
    return argument;
  }

  bool HasAttachedValue() const { return attached_.has_value(); }

  // The value of the option just read: the attached one, else the next argument
  // when there is one that `values` allows.
  std::optional<std::string> Value(Values values) {
    if (attached_) return std::exchange(attached_, std::nullopt);
    if (!NextIsValue(values)) return std::nullopt;
    return arguments_[next_++];
  }

  bool NextIsValue(Values values) const {
    return !AtEnd() && (values == Values::kAny || !IsOptionWord(arguments_[next_]));
  }

 private:
  std::vector<std::string> arguments_;
  bool attachedValues_;
  std::size_t next_ = 0;
  std::optional<std::string> attached_;
};

}  // namespace tallerin
