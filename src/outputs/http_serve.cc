#include "outputs/http_serve.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/c_callback.h"
#include "common/console.h"
#include "common/sys_error.h"
#include "outputs/gzip_stream.h"

namespace {

/// The most a stream's response asks of its pull at once.
constexpr std::size_t STREAM_BLOCK_BYTES = 32 * 1024;

struct StreamBody;

}  // namespace

struct HttpServer {
  EventLoop& loop;
  Console& console;
  LoopOwner owner = LoopOwner(loop);  ///< its watch and timer go with it
  HttpHandler handler;
  /// Why the handler failed during the library's step, told once it returns.
  std::optional<std::string> failure;
  bool step_failed = false;  ///< the library's last step failed, and that was told
  /// A connection closed during the library's step: the library takes its
  /// listening socket back into its wait set only at the start of a step, so
  /// a server that was full needs another step to accept again.
  bool closed_some = false;
  MHD_Daemon* daemon = nullptr;
  int epoll_fd = -1;
  uint64_t timer = 0;
  bool soon = false;  ///< `timer` serves the library at the next turn
  uint16_t port = 0;
  /// The bodies of the streams being sent, so that the waiting ones are
  /// resumed before the library stops (it must have none suspended).
  std::vector<StreamBody*> bodies;
};

namespace {

// A streamed response's state: what was pulled and not yet sent, compressed
// when the client takes gzip.
struct StreamBody {
  HttpServer& server;
  std::shared_ptr<HttpStream> stream;
  MHD_Connection* connection = nullptr;
  int fd = -1;  ///< the connection's socket
  GzipStreamPtr gzip;
  std::string piece;  ///< what the last pull appended
  std::string ready;  ///< what is to be sent, from `sent` on
  std::size_t sent = 0;
  bool ended = false;
  bool suspended = false;
  bool cut = false;  ///< the connection is to close at once
};

void serve(HttpServer& server);

// Serves the library at the next turn instead of when its wait said.
void serve_soon(HttpServer& server) {
  if (server.soon) return;
  server.soon = true;
  loop_cancel(server.loop, server.timer);
  server.timer = loop_after(server.owner, 0, [&server] {
    server.timer = 0;
    serve(server);
  });
}

// Serves what is ready and asks the loop back for the time-outs and the
// work the library still has pending.
void serve(HttpServer& server) {
  loop_cancel(server.loop, server.timer);
  server.timer = 0;
  server.soon = false;
  server.closed_some = false;
  const bool stepped = MHD_run(server.daemon) == MHD_YES;
  if (server.failure) {
    err_line(server.console, "HTTP server: a request failed: " + *server.failure);
    server.failure.reset();
  }
  // A step that keeps failing is told once, not on every wake-up.
  if (!stepped && !server.step_failed)
    err_line(server.console, "HTTP server: serving its connections failed");
  server.step_failed = !stepped;
  if (server.closed_some) return serve_soon(server);
  MHD_UNSIGNED_LONG_LONG wait_ms = 0;
  if (MHD_get_timeout(server.daemon, &wait_ms) != MHD_YES) return;
  server.timer = loop_after(server.owner, static_cast<int64_t>(wait_ms), [&server] {
    server.timer = 0;
    serve(server);
  });
}

void resume(StreamBody& body) {
  if (!body.suspended) return;
  body.suspended = false;
  loop_unwatch(body.server.loop, body.fd);
  MHD_resume_connection(body.connection);
  serve_soon(body.server);
}

// The library closes the connection at its next step: a write to the shut
// socket fails, and a read of the stream fails.
void cut(StreamBody& body) {
  body.cut = true;
  shutdown(body.fd, SHUT_RDWR);
  resume(body);
  serve_soon(body.server);
}

// The library does not watch a suspended connection, so a client that
// leaves while its stream waits is watched for here: without this it would
// be found only by a later write.
void suspend(StreamBody& body) {
  body.suspended = true;
  MHD_suspend_connection(body.connection);
  StreamBody* b = &body;
  if (body.fd >= 0) loop_watch(body.server.owner, body.fd, POLLRDHUP, [b](short) { cut(*b); });
}

// Pulls the stream's next piece into `ready` (empty: none is ready yet).
HttpPull fill(StreamBody& body) {
  body.piece.clear();
  HttpPull got = HttpPull::abort;
  if (!run_contained(body.server.failure, [&] { got = body.stream->pull(body.piece); }))
    return HttpPull::abort;
  if (got == HttpPull::abort) return got;
  body.ended = got == HttpPull::end;
  if (body.piece.empty() && !body.ended) return got;
  if (body.gzip) {
    gzip_append(*body.gzip, body.piece, body.ended, body.ready);
  } else {
    body.ready.swap(body.piece);
  }
  return got;
}

ssize_t read_stream(void* user, uint64_t, char* buf, size_t max) noexcept {
  auto& body = *static_cast<StreamBody*>(user);
  if (body.cut) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (body.sent == body.ready.size()) {
    body.ready.clear();
    body.sent = 0;
    if (body.ended) return MHD_CONTENT_READER_END_OF_STREAM;
    if (fill(body) == HttpPull::abort) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (body.ready.empty()) {
      if (body.ended) return MHD_CONTENT_READER_END_OF_STREAM;
      suspend(body);
      return 0;
    }
  }
  const std::size_t n = std::min(max, body.ready.size() - body.sent);
  std::memcpy(buf, body.ready.data() + body.sent, n);
  body.sent += n;
  return static_cast<ssize_t>(n);
}

void free_stream(void* user) noexcept {
  auto* body = static_cast<StreamBody*>(user);
  body->stream->waiting = nullptr;
  body->stream->end = nullptr;
  body->stream->closed = true;
  std::erase(body->server.bodies, body);
  delete body;
}

bool accepts_gzip(MHD_Connection* connection) {
  const char* accepted =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  return accepted != nullptr && std::strstr(accepted, "gzip") != nullptr;
}

// A request that says it carries a body (which nothing here reads).
bool has_body(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const char* coding =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  return coding != nullptr || (length != nullptr && std::string_view(length) != "0");
}

MHD_Response* stream_response(HttpServer& server, MHD_Connection* connection, HttpReply& reply,
                              bool gzip) {
  auto* body = new StreamBody{.server = server, .stream = reply.stream, .connection = connection};
  if (gzip) body->gzip = gzip_start();
  const MHD_ConnectionInfo* socket =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  body->fd = socket != nullptr ? socket->connect_fd : -1;
  body->stream->waiting = [body] { resume(*body); };
  body->stream->end = [body] { cut(*body); };
  server.bodies.push_back(body);
  // The library frees the body (free_stream) once the response goes, also
  // when it could not be made.
  return MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, STREAM_BLOCK_BYTES, read_stream, body,
                                           free_stream);
}

MHD_Response* make_response(HttpServer& server, MHD_Connection* connection, HttpReply& reply) {
  const bool gzip = reply.compressible && accepts_gzip(connection);
  MHD_Response* response = nullptr;
  if (reply.stream) {
    response = stream_response(server, connection, reply, gzip);
  } else {
    if (gzip) reply.body = gzip_text(reply.body);
    response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                               MHD_RESPMEM_MUST_COPY);
  }
  if (response == nullptr) return nullptr;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  if (reply.compressible)
    MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
  if (gzip) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  return response;
}

HttpReply refusal(MHD_Connection* connection, const char* method) {
  const bool readable = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                        std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!readable)
    return HttpReply{.status = MHD_HTTP_METHOD_NOT_ALLOWED,
                     .body = "only GET and HEAD\n",
                     .headers = {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}}};
  if (has_body(connection))
    return HttpReply{.status = MHD_HTTP_CONTENT_TOO_LARGE,
                     .body = "no body expected\n",
                     .headers = {{MHD_HTTP_HEADER_CONNECTION, "close"}}};
  return HttpReply{.status = 0};
}

MHD_Result answer_request(HttpServer& server, MHD_Connection* connection, const char* url,
                          const char* method) {
  HttpReply reply = refusal(connection, method);
  if (reply.status == 0) reply = server.handler(url);
  MHD_Response* response = make_response(server, connection, reply);
  if (response == nullptr) return MHD_NO;
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

// libmicrohttpd's request handler, called once the headers are in (and
// again for each piece of a body, which is dropped: the answer is queued on
// the first call). A request that fails answers 500 (or closes the
// connection when even that cannot be made), and serve tells it.
MHD_Result answer(void* user, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* upload_size, void** request) noexcept {
  auto& server = *static_cast<HttpServer*>(user);
  if (*request != nullptr) {
    *upload_size = 0;
    return MHD_YES;
  }
  *request = &server;
  MHD_Result result = MHD_NO;
  if (run_contained(server.failure,
                    [&] { result = answer_request(server, connection, url, method); }))
    return result;
  static constexpr std::string_view FAILED = "internal error\n";
  MHD_Response* response = MHD_create_response_from_buffer(
      FAILED.size(), const_cast<char*>(FAILED.data()), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  result = MHD_queue_response(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, response);
  MHD_destroy_response(response);
  return result;
}

void note_connection(void* user, MHD_Connection*, void**,
                     MHD_ConnectionNotificationCode code) noexcept {
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) static_cast<HttpServer*>(user)->closed_some = true;
}

// The socket address for `ip` and `port`, or none for text that is no
// address literal; sets MHD_USE_IPv6 in `flags` for an IPv6 one.
std::optional<sockaddr_storage> listen_address(const std::string& ip, uint16_t port,
                                               unsigned& flags) {
  sockaddr_storage address{};
  if (inet_pton(AF_INET, ip.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return address;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  flags |= MHD_USE_IPv6;
  return address;
}

}  // namespace

void http_stream_wake(HttpStream& stream) {
  if (stream.waiting) stream.waiting();
}

void http_stream_end(HttpStream& stream) {
  if (stream.end) stream.end();
}

void HttpServerFree::operator()(HttpServer* server) const {
  // Streams waiting for their next piece end with the daemon; what resuming
  // them arms on the loop goes with the owner.
  if (server->daemon != nullptr)
    for (StreamBody* body : std::vector<StreamBody*>(server->bodies)) resume(*body);
  loop_close(server->owner);
  if (server->daemon != nullptr) MHD_stop_daemon(server->daemon);
  delete server;
}

std::expected<HttpServerPtr, std::string> start_http_server(EventLoop& loop, Console& console,
                                                            const std::string& ip, uint16_t port,
                                                            HttpHandler handler,
                                                            HttpLimits limits) {
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  std::optional<sockaddr_storage> address = listen_address(ip, port, flags);
  if (!address) return std::unexpected("not an IPv4 or IPv6 address: " + ip);
  HttpServerPtr server(
      new HttpServer{.loop = loop, .console = console, .handler = std::move(handler)});
  errno = 0;
  server->daemon =
      MHD_start_daemon(flags, port, nullptr, nullptr, answer, server.get(), MHD_OPTION_SOCK_ADDR,
                       &*address, MHD_OPTION_CONNECTION_LIMIT, HTTP_CONNECTION_LIMIT,
                       MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_timeout_s,
                       MHD_OPTION_NOTIFY_CONNECTION, note_connection, server.get(), MHD_OPTION_END);
  if (server->daemon == nullptr)
    return std::unexpected(errno != 0 ? sys_error_text(errno)
                                      : std::string("the HTTP server did not start"));
  const MHD_DaemonInfo* epoll = MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (epoll == nullptr || bound == nullptr)
    return std::unexpected(std::string("the HTTP server gives no descriptor to wait on"));
  server->epoll_fd = epoll->epoll_fd;
  server->port = bound->port;
  HttpServer* s = server.get();
  loop_watch(s->owner, s->epoll_fd, POLLIN, [s](short) { serve(*s); });
  serve(*s);
  return server;
}

uint16_t http_server_port(const HttpServer& server) {
  return server.port;
}
