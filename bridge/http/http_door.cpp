/*
 * Builds the HTTP side in dependency order: the task store, the intake (registered as the bridge's
 * task queue), the handler that reads the facts and the store, and the listener that serves the
 * handler. Stop ends the store's waits before it stops the listener, because the listener's Stop
 * joins handler threads that may be waiting for their tasks.
 */
#include "bridge/http/http_door.h"

#include <chrono>

#include "bridge/http/http_settings.h"

namespace kestrell::http {

std::int64_t SystemMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HttpDoor::HttpDoor(std::function<void()> wake, std::function<std::int64_t()> steadyMs)
    : facts_(std::move(wake), std::move(steadyMs)) {}

HttpDoor::~HttpDoor() { Stop(); }

std::optional<std::string> HttpDoor::Start(Bridge& bridge, FileOps& files, Clock& clock) {
  try {
    store_ = std::make_unique<TaskStore>(bridge.BridgeDirectory() / kTaskDirectory);
  } catch (const std::exception& error) {
    // Nothing after the store is created in this case, so port() gives 0 and Stop finds only empty
    // members.
    return std::string("the task store cannot be opened: ") + error.what();
  }
  intake_ = std::make_unique<TaskIntake>(bridge, *store_, facts_, files, clock, SystemMilliseconds);
  bridge.SetTaskQueue(intake_.get());
  handler_ = std::make_unique<ServiceHandler>(facts_, *store_, HttpSettingsOf(bridge.settings()));
  listener_ = std::make_unique<HttpListener>(*handler_);
  // The listener's refusal text, or nothing, is returned as it is.
  return listener_->Start(bridge.settings().httpListen);
}

unsigned short HttpDoor::port() const { return listener_ ? listener_->port() : 0; }

void HttpDoor::Stop() {
  if (store_) store_->StopWaiting();
  if (listener_) listener_->Stop();
}

}  // namespace kestrell::http
