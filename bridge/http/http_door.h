// The HTTP door of a running bridge, as kestrell-cli and Kestrell.exe start it
// once the settings are read: the printing side's facts, the task store in the
// watched directory (kestrell/tasks), the intake that prints its tasks in the
// bridge's queue, the request handler and the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/core/bridge.h"
#include "bridge/http/bridge_facts.h"
#include "bridge/http/http_listener.h"
#include "bridge/http/service_handler.h"
#include "bridge/http/task_intake.h"
#include "bridge/http/task_store.h"

namespace kestrell::http {

// Milliseconds since 1970 on the system clock: the times of the task store.
std::int64_t SystemMilliseconds();

class HttpDoor {
 public:
  // wake: called from an HTTP thread when a task is queued, to start a pass at once.
  HttpDoor(std::function<void()> wake, std::function<std::int64_t()> steadyMs);
  ~HttpDoor();  // stops

  // The shell's user interface wraps itself in a FactsUi of these before the
  // bridge is made, so that the door answers the printer's readiness.
  BridgeFacts& facts() { return facts_; }

  // Opens the task store, hands the bridge its intake and listens at the
  // settings' HttpListen. Nothing on success, else why not (UTF-8).
  std::optional<std::string> Start(Bridge& bridge, FileOps& files, Clock& clock);
  unsigned short port() const;
  // Ends every waiting request, then closes the listener. The bridge is made
  // after the door and so goes before it: its intake is the door's.
  void Stop();

 private:
  BridgeFacts facts_;
  std::unique_ptr<TaskStore> store_;
  std::unique_ptr<TaskIntake> intake_;
  std::unique_ptr<ServiceHandler> handler_;
  std::unique_ptr<HttpListener> listener_;
};

}  // namespace kestrell::http
