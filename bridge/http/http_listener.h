// The HTTP listener of the bridge: HTTP/1.1 with keep-alive over Boost.Beast.
//
// One I/O thread runs every socket asynchronously: it accepts, reads each request
// under a deadline (a slow or vanished client is dropped and holds nothing up),
// refuses a body over kMaxBodyBytes with 413 before reading it, and writes the
// answers. Each request is then answered by the handler on a thread of its own,
// because a synchronous printing request waits there for its task: one waiting
// request never holds up another. At most maxRequestsInFlight handler calls run
// at a time (more get 503 at once), and at most maxConnections connections are
// open (more are closed at once), so that memory and threads stay bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "bridge/http/http_message.h"

namespace kestrell::http {

struct ListenerOptions {
  // For a whole request from its first byte, for writing an answer, and for an
  // idle kept-alive connection.
  std::chrono::milliseconds ioTimeout{10'000};
  std::size_t maxConnections = 128;
  std::size_t maxRequestsInFlight = 64;
};

class HttpListener {
 public:
  explicit HttpListener(RequestHandler& handler, ListenerOptions options = {});
  ~HttpListener();  // stops
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Listens on "HOST:PORT" (port 0: any free one) and serves on its own threads;
  // nothing on success, else why not (UTF-8). Once per listener.
  std::optional<std::string> Start(const std::string& hostPort);
  // The port listened on.
  unsigned short port() const;
  // Closes every connection and joins every thread. Handler calls still waiting
  // are waited for: end their waits first (TaskStore::StopWaiting).
  void Stop();

  struct Server;  // the sockets and threads, opaque here: Boost stays out of this header

 private:
  std::unique_ptr<Server> server_;
  RequestHandler& handler_;
  ListenerOptions options_;
};

}  // namespace kestrell::http
