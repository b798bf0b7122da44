#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/event_loop.h"

/// What a served path answers: its status, content type and body.
struct HttpReply {
  unsigned status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

/// Answers a GET (or HEAD) of `path` (the URL's path, without its query).
using HttpHandler = std::function<HttpReply(std::string_view path)>;

struct HttpServer;
/// Stops the server and closes its connections.
struct HttpServerFree {
  void operator()(HttpServer* server) const;
};
using HttpServerPtr = std::unique_ptr<HttpServer, HttpServerFree>;

/// An HTTP/1.1 server listening on the address literal `ip` and `port`,
/// served on `loop` alone (no thread of its own): every GET or HEAD goes to
/// `handler`, any other method gets 405. At most a few connections at once,
/// each closed after 10 s idle. A handler that throws answers 500; that,
/// and the server failing to serve its connections, is an error line on
/// `console`. The error text when it cannot listen.
std::expected<HttpServerPtr, std::string> start_http_server(EventLoop& loop, Console& console,
                                                            const std::string& ip, uint16_t port,
                                                            HttpHandler handler);

/// The port the server listens on (the one the system chose for port 0).
uint16_t http_server_port(const HttpServer& server);
