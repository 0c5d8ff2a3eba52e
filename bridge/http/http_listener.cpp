/*
 * A single io_context thread accepts connections and moves each Session through these steps: read
 * the header, send 100-continue if asked, read the body, run the handler on a worker thread, write
 * the answer, then read the next header or close. A Session is kept alive only by the shared_ptrs
 * captured in its pending handlers, and it counts itself in connections. Handler results are
 * posted back to the socket's executor, so all socket work stays on the I/O thread. Stop stops the
 * context, joins the I/O thread, then the handler threads, and finally destroys the server.
 */
#include "bridge/http/http_listener.h"

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/http/http_settings.h"
#include "bridge/http/service_limits.h"

namespace kestrell::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// A header over this size makes the parser fail with header_limit, which Fail answers with 431.
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;

// The handler calls, each on a thread of its own, joined once done.
class HandlerThreads {
 public:
  // Runs `work` unless `limit` calls are running already.
  bool TryRun(std::size_t limit, std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished workers are joined only here, on the next call, so their threads stay until another
    // request arrives or JoinAll runs.
    JoinDone();
    if (workers_.size() >= limit) return false;
    // std::list keeps each Worker at a fixed address while others are added or erased, and each
    // thread relies on that through &worker.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([&worker, work = std::move(work)] {
      work();
      worker.done = true;
    });
    return true;
  }

  void JoinAll() {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The list is swapped out under the lock and joined outside it. A worker still inside Handle
      // is waited for here.
      all.swap(workers_);
    }
    for (Worker& worker : all) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void JoinDone() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Worker> workers_;
};

HttpRequest RequestValue(const bhttp::request<bhttp::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Header names are lower-cased in ASCII, so the handler can look them up regardless of case. A
    // repeated header keeps only its last value.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    request.headers[name] = std::string(field.value());
  }
  request.body = message.body();
  return request;
}

}  // namespace

struct HttpListener::Server {
  Server(RequestHandler& handler, ListenerOptions options)
      : handler(handler), options(options), acceptor(io) {}

  void Accept();

  RequestHandler& handler;
  const ListenerOptions options;
  std::atomic<std::size_t> connections{0};
  HandlerThreads calls;
  // The sessions live in the I/O context's handlers: it goes before the members
  // above, which its last sessions still touch.
  asio::io_context io;
  // The acceptor is declared after io, so it is destroyed first, while the context it uses still
  // exists.
  tcp::acceptor acceptor;
  unsigned short port = 0;
  std::thread ioThread;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpListener::Server& server)
      : stream_(std::move(socket)), server_(server) {
    // Accept compares this count with maxConnections, and the destructor takes the session back
    // out.
    ++server_.connections;
  }
  ~Session() { --server_.connections; }

  void ReadHeader() {
    // A fresh parser is made for each request, and its limits are set before any read, so
    // oversized parts fail during reading.
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    // A single deadline covers both the header and the body, so a slow client is cut off after
    // ioTimeout in total.
    stream_.expires_after(server_.options.ioTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                               self->OnHeader(error);
                             });
  }

 private:
  void OnHeader(beast::error_code error) {
    if (error) return Fail(error);
    const auto& message = parser_->get();
    if (!beast::iequals(message[bhttp::field::expect], "100-continue")) return ReadBody();
    // The client waits for this before it sends the body.
    auto goOn = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                     message.version());
    bhttp::async_write(stream_, *goOn,
                       [self = shared_from_this(), goOn](beast::error_code error, std::size_t) {
                         if (error) return self->Close();
                         self->ReadBody();
                       });
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->OnRequest(error);
                      });
  }

  void OnRequest(beast::error_code error) {
    if (error) return Fail(error);
    const bhttp::request<bhttp::string_body>& message = parser_->get();
    version_ = message.version();
    const bool keepAlive = message.keep_alive();
    HttpRequest request = RequestValue(message);
    // The deadline is lifted so that a handler waiting for its task does not time out the socket.
    // Answer sets a new one.
    stream_.expires_never();  // the handler may wait for its task
    auto self = shared_from_this();
    const bool started = server_.calls.TryRun(
        server_.options.maxRequestsInFlight, [self, keepAlive, request = std::move(request)] {
          HttpResponse response = self->server_.handler.Handle(request);
          // The worker never touches stream_: the write is posted back to the I/O thread.
          asio::post(self->stream_.get_executor(),
                     [self, keepAlive, response = std::move(response)]() mutable {
                       self->Answer(std::move(response), keepAlive);
                     });
        });
    // When every slot is busy, the request is answered 503 and the connection closes after the
    // write.
    if (!started) Answer(ErrorResponse(503, "body", "too many requests at once; try again"), false);
  }

  // A request that cannot be read is answered where it helps the client, then the
  // connection is closed: what is left of it cannot be told from a next request.
  void Fail(beast::error_code error) {
    if (error == bhttp::error::body_limit)
      return Answer(
          ErrorResponse(413, "body", "is larger than " + std::to_string(kMaxBodyBytes) + " bytes"),
          false);
    if (error == bhttp::error::header_limit)
      return Answer(ErrorResponse(431, "headers",
                                  "are larger than " + std::to_string(kMaxHeaderBytes) + " bytes"),
                    false);
    // Other parse errors get 400. end_of_stream (the client closed between requests) and
    // partial_message (closed mid-request) are closed without an answer.
    if (error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        error != bhttp::error::end_of_stream && error != bhttp::error::partial_message)
      return Answer(ErrorResponse(400, "request", "is no HTTP/1.1 request: " + error.message()),
                    false);
    Close();  // gone, timed out, or ended between requests
  }

  void Answer(HttpResponse answer, bool keepAlive) {
    // The response is kept in a member, so it outlives the asynchronous write.
    response_ = std::make_shared<bhttp::response<bhttp::string_body>>();
    response_->version(version_);
    response_->result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) response_->set(name, value);
    response_->body() = std::move(answer.body);
    response_->keep_alive(keepAlive);
    // Sets Content-Length from the body.
    response_->prepare_payload();
    stream_.expires_after(server_.options.ioTimeout);
    bhttp::async_write(
        stream_, *response_,
        [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
          if (error || !keepAlive) return self->Close();
          // ReadHeader makes a new parser but keeps buffer_, so bytes already read of a following
          // request are not lost.
          self->ReadHeader();
        });
  }

  void Close() {
    beast::error_code ignored;
    // Errors are ignored because the peer may already have closed the socket.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  HttpListener::Server& server_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<bhttp::response<bhttp::string_body>> response_;
  // HTTP/1.1. An error answer sent before any request was parsed uses this value, or else the
  // previous request's version.
  unsigned version_ = 11;
};

}  // namespace

void HttpListener::Server::Accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    // Other errors skip this connection and accept the next one.
    if (error == asio::error::operation_aborted) return;  // stopping
    if (!error) {
      // A connection over the limit is closed without an answer.
      if (connections >= options.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), *this)->ReadHeader();
      }
    }
    Accept();
  });
}

HttpListener::HttpListener(RequestHandler& handler, ListenerOptions options)
    : handler_(handler), options_(options) {}

HttpListener::~HttpListener() { Stop(); }

std::optional<std::string> HttpListener::Start(const std::string& hostPort) {
  if (server_) return "the listener was started before";
  const std::optional<ListenAddress> address = ParseListenAddress(hostPort);
  if (!address) return "\"" + hostPort + "\" is no HOST:PORT";
  auto server = std::make_unique<Server>(handler_, options_);
  beast::error_code error;
  tcp::resolver resolver(server->io);
  // The passive flag asks for addresses to bind to, and only the first one is used.
  const auto endpoints =
      resolver.resolve(address->host, std::to_string(address->port), tcp::resolver::passive, error);
  if (error || endpoints.empty())
    return "cannot listen on " + hostPort + ": " + (error ? error.message() : "no address");
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = server->acceptor;
  acceptor.open(endpoint.protocol(), error);
#if !defined(_WIN32)
  // A restart finds its port free at once, not after the closed connections' TIME_WAIT.
  // (Windows needs no option for that; its SO_REUSEADDR would let another program in.)
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return "cannot listen on " + hostPort + ": " + error.message();
  // The actual port, which differs from the requested one when port 0 was given.
  server->port = acceptor.local_endpoint(error).port();
  server->Accept();
  // The run starts after Accept has queued work, so run() does not return at once.
  server->ioThread = std::thread([io = &server->io] { io->run(); });
  // server_ is set only on success. On failure the local pointer destroys the half-made server
  // when it goes out of scope.
  server_ = std::move(server);
  return std::nullopt;
}

unsigned short HttpListener::port() const { return server_ ? server_->port : 0; }

void HttpListener::Stop() {
  if (!server_) return;
  // run() returns, and handlers still pending never run, including answers posted by workers after
  // this point.
  server_->io.stop();
  if (server_->ioThread.joinable()) server_->ioThread.join();
  // Waits for every handler call, so the store's waits must end first, as HttpDoor::Stop does.
  server_->calls.JoinAll();
  server_.reset();  // closes what is left of the connections
}

}  // namespace kestrell::http
