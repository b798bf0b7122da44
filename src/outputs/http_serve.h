#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/event_loop.h"

/// What a stream's pull gave.
enum class HttpPull {
  more,   ///< more may follow (nothing appended: none is ready yet)
  end,    ///< the body ends with what was appended
  abort,  ///< the connection is to be closed at once, the body unfinished
};

/// A body produced while it is sent, pulled only as fast as the client
/// reads it.
struct HttpStream {
  /// Appends the next piece of the body to `out`. A pull that appends
  /// nothing and gives `more` is not called again until http_stream_wake.
  std::function<HttpPull(std::string& out)> pull;
  /// Set by the server while the connection waits for http_stream_wake.
  std::function<void()> waiting;
  /// Set by the server while the connection is open: closes it at once.
  std::function<void()> end;
  /// Set by the server once the connection is gone, also when the client
  /// leaves while the stream waits for http_stream_wake.
  bool closed = false;
};

/// Tells the server that `stream` has more to pull; nothing when it is not
/// waiting.
void http_stream_wake(HttpStream& stream);

/// Closes the connection of `stream` at once, whatever waits to be sent
/// there dropped; nothing once it is closed.
void http_stream_end(HttpStream& stream);

/// What a served path answers: its status, content type and headers, and
/// its body whole or as a stream.
struct HttpReply {
  unsigned status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  /// Headers besides the content type.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Set: the body comes from the stream instead of `body`.
  std::shared_ptr<HttpStream> stream;
  /// The body goes gzip-compressed to a client that accepts it.
  bool compressible = false;
};

/// Answers a GET (or HEAD) of `path` (the URL's path, without its query).
using HttpHandler = std::function<HttpReply(std::string_view path)>;

/// Most connections served at once, waiting streams among them; a client
/// past that waits in the listen queue.
inline constexpr unsigned HTTP_CONNECTION_LIMIT = 64;

/// How long a connection may go without progress (nothing read from it,
/// nothing it read) before it is closed. A stream waiting for
/// http_stream_wake is not idle.
struct HttpLimits {
  unsigned idle_timeout_s = 10;
};

struct HttpServer;
/// Stops the server and closes its connections.
struct HttpServerFree {
  void operator()(HttpServer* server) const;
};
using HttpServerPtr = std::unique_ptr<HttpServer, HttpServerFree>;

/// An HTTP/1.1 server listening on the address literal `ip` and `port`,
/// served on `loop` alone (no thread of its own): every GET or HEAD without
/// a body goes to `handler`; a request with a body gets 413 and any other
/// method 405. At most HTTP_CONNECTION_LIMIT connections at once, each closed
/// once idle for `limits.idle_timeout_s`; the server goes on accepting when
/// they close. A handler that throws answers 500; that, and the server
/// failing to serve its connections, is an error line on `console`. The
/// error text when it cannot listen.
std::expected<HttpServerPtr, std::string> start_http_server(EventLoop& loop, Console& console,
                                                            const std::string& ip, uint16_t port,
                                                            HttpHandler handler,
                                                            HttpLimits limits = {});

/// The port the server listens on (the one the system chose for port 0).
uint16_t http_server_port(const HttpServer& server);
