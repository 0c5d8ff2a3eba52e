// An ErrorSink that keeps what was reported, for the native tools and for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/link/status.h"

namespace tallerin {

class CollectingErrorSink final : public ErrorSink {
 public:
  struct Event {
    EventType type;
    std::string text;
  };

  void SetErrorInfoText(const std::string& text) override { errorInfo_ = text; }
  void LogEvent(EventType type, const std::string& text) override {
    events_.push_back(Event{type, text});
  }

  const std::string& ErrorInfo() const { return errorInfo_; }
  const std::vector<Event>& Events() const { return events_; }
  void Clear() {
    errorInfo_.clear();
    events_.clear();
  }

 private:
  std::string errorInfo_;
  std::vector<Event> events_;
};

}  // namespace tallerin
