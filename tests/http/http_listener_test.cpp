/*
 * Starts the HTTP listener on a free loopback port and talks raw HTTP/1.1 to it over blocking
 * sockets. Each test then checks what reached the handler and what came back. EchoHandler answers
 * with a JSON copy of the method, target, body and headers it saw, and it counts its calls, so a
 * test can tell whether a request reached it at all. A "/wait" request blocks in the handler until
 * the test sets the release promise, and TearDown sets that promise before Stop. This order means
 * no handler call is still waiting when the listener stops.
 */
#include "bridge/http/http_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bridge/http/service_limits.h"

namespace kestrell::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Answers every request with what it saw of it; "/wait" first waits for `release`.
class EchoHandler : public RequestHandler {
 public:
  // Runs on the listener's side and can run while another call is waiting, as the /wait test
  // shows.
  HttpResponse Handle(const HttpRequest& request) override {
    ++calls;
    if (request.target == "/wait") released.wait();
    Json seen{{"method", request.method}, {"target", request.target}, {"body", request.body}};
    for (const auto& [name, value] : request.headers) seen["headers"][name] = value;
    return JsonResponse(200, seen);
  }

  // This is atomic because the test thread reads it while the listener calls Handle.
  std::atomic<int> calls{0};
  std::promise<void> release;
  // A shared future lets any number of /wait calls block on the one promise.
  std::shared_future<void> released = release.get_future().share();
};

// One connection to the listener, written and read as raw HTTP/1.1.
class Client {
 public:
  explicit Client(unsigned short port) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  bhttp::response<bhttp::string_body> Read() {
    bhttp::response<bhttp::string_body> response;
    // buffer_ lives as long as the client because Beast may read past one response into it. The
    // next Read then starts from those bytes, which the interim 100 answer depends on.
    bhttp::read(socket_, buffer_, response);
    return response;
  }
  bhttp::response<bhttp::string_body> Ask(const std::string& request) {
    Send(request);
    return Read();
  }
  // The listener closed the connection: the next read finds its end.
  bool Closed() {
    char byte = 0;
    beast::error_code error;
    // This blocks until a byte, the end or an error arrives, so it returns only once the listener
    // has answered or dropped the connection.
    socket_.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  beast::flat_buffer buffer_;
};

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: till\r\n\r\n";
}

class ListenerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. Start returns nullopt on success and a message
  // otherwise.
  void SetUp() override { ASSERT_EQ(listener.Start("127.0.0.1:0"), std::nullopt); }
  void TearDown() override {
    handler.release.set_value();
    listener.Stop();
  }

  EchoHandler handler;
  ListenerOptions options;
  HttpListener listener{handler, options};
};

TEST_F(ListenerTest, AnswersRequestsOnAConnectionKeptAlive) {
  Client client(listener.port());
  const auto first = client.Ask(
      "POST /printers/x/receipt?asyncTimeout=0 HTTP/1.1\r\nHost: till\r\n"
      "Content-Type: application/json\r\nX-Till: 7\r\nContent-Length: 13\r\n\r\n{\"items\": []}");
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first[bhttp::field::content_type], "application/json; charset=utf-8");
  const Json seen = Json::parse(first.body());
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["target"], "/printers/x/receipt?asyncTimeout=0");
  EXPECT_EQ(seen["body"], "{\"items\": []}");
  // The handler sees header names in lower case.
  EXPECT_EQ(seen["headers"]["x-till"], "7");  // names in lower case
  EXPECT_TRUE(first.keep_alive());
  const auto second = client.Ask(Get("/printers"));
  EXPECT_EQ(Json::parse(second.body())["target"], "/printers");
  EXPECT_EQ(handler.calls, 2);
}

TEST_F(ListenerTest, RefusesABodyOverTheLimitWithoutReadingIt) {
  Client client(listener.port());
  const auto response =
      client.Ask("POST /printers/x/receipt HTTP/1.1\r\nHost: till\r\nContent-Length: " +
                 std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
  EXPECT_EQ(response.result_int(), 413);
  EXPECT_EQ(Json::parse(response.body())["errors"][0]["field"], "body");
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(ListenerTest, AClientGoneInTheMiddleOfARequestHoldsNothingUp) {
  {
    Client gone(listener.port());
    // The request announces 100 bytes but sends 4, and leaving the block destroys the client,
    // which closes its socket.
    gone.Send(
        "POST /printers/x/receipt HTTP/1.1\r\nHost: till\r\nContent-Length: 100\r\n\r\n{\"it");
  }
  Client next(listener.port());
  EXPECT_EQ(next.Ask(Get("/printers")).result_int(), 200);
  EXPECT_EQ(handler.calls, 1);  // the torn request never reached the handler
}

TEST_F(ListenerTest, ARequestThatWaitsDoesNotHoldUpAnother) {
  Client waiting(listener.port());
  // This request blocks in the handler, while the second connection must still be answered.
  waiting.Send(Get("/wait"));
  Client quick(listener.port());
  EXPECT_EQ(Json::parse(quick.Ask(Get("/quick")).body())["target"], "/quick");
  handler.release.set_value();
  EXPECT_EQ(Json::parse(waiting.Read().body())["target"], "/wait");
  // The old promise already holds a value, so a second set_value in TearDown would throw
  // std::future_error.
  handler.release = std::promise<void>();  // for TearDown
}

TEST_F(ListenerTest, SaysContinueToAClientThatWaitsForIt) {
  Client client(listener.port());
  client.Send(
      "POST /x HTTP/1.1\r\nHost: till\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  {
    // Beast reads the interim answer as a response of its own.
    const auto interim = client.Read();
    EXPECT_EQ(interim.result_int(), 100);
  }
  client.Send("{}");
  const auto response = client.Read();
  EXPECT_EQ(Json::parse(response.body())["body"], "{}");
}

TEST_F(ListenerTest, AnswersWhatIsNoHttpWith400AndCloses) {
  Client client(listener.port());
  // "HELLO" is no request line, so the listener answers 400 without calling the handler and then
  // closes.
  const auto response = client.Ask("HELLO\r\n\r\n");
  EXPECT_EQ(response.result_int(), 400);
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(handler.calls, 0);
}

TEST(Listener, DropsAClientThatSaysNothingWithinTheTimeOut) {
  EchoHandler handler;
  ListenerOptions options;
  // With a 100 ms time-out, Closed() returns soon after the listener drops the silent connection.
  options.ioTimeout = std::chrono::milliseconds(100);
  HttpListener listener(handler, options);
  ASSERT_EQ(listener.Start("127.0.0.1:0"), std::nullopt);
  Client silent(listener.port());
  EXPECT_TRUE(silent.Closed());
  EXPECT_EQ(handler.calls, 0);
}

TEST(Listener, SaysWhyItCannotListen) {
  EchoHandler handler;
  HttpListener first(handler);
  ASSERT_EQ(first.Start("127.0.0.1:0"), std::nullopt);
  HttpListener second(handler);
  // The port is already held by the first listener, so Start reports the failure instead of
  // throwing.
  const auto taken = second.Start("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_TRUE(taken);
  EXPECT_NE(taken->find("cannot listen on 127.0.0.1:"), std::string::npos) << *taken;
  HttpListener third(handler);
  // An address without a port also yields a non-empty message.
  EXPECT_NE(third.Start("127.0.0.1").value_or(""), "");
  first.Stop();
  first.Stop();  // twice is harmless
}

}  // namespace
}  // namespace kestrell::http
