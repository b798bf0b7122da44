#include "outputs/http_serve.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/c_callback.h"
#include "common/console.h"
#include "common/sys_error.h"

namespace {

constexpr unsigned CONNECTION_LIMIT = 16;
constexpr unsigned IDLE_TIMEOUT_S = 10;

}  // namespace

struct HttpServer {
  EventLoop& loop;
  Console& console;
  LoopOwner owner = LoopOwner(loop);  ///< its watch and timer go with it
  HttpHandler handler;
  /// Why the handler failed during the library's step, told once it returns.
  std::optional<std::string> failure;
  bool step_failed = false;  ///< the library's last step failed, and that was told
  MHD_Daemon* daemon = nullptr;
  int epoll_fd = -1;
  uint64_t timer = 0;
  uint16_t port = 0;
};

namespace {

// Serves what is ready and asks the loop back for the time-outs and the
// work the library still has pending.
void serve(HttpServer& server) {
  loop_cancel(server.loop, server.timer);
  server.timer = 0;
  const bool stepped = MHD_run(server.daemon) == MHD_YES;
  if (server.failure) {
    err_line(server.console, "HTTP server: a request failed: " + *server.failure);
    server.failure.reset();
  }
  // A step that keeps failing is told once, not on every wake-up.
  if (!stepped && !server.step_failed)
    err_line(server.console, "HTTP server: serving its connections failed");
  server.step_failed = !stepped;
  MHD_UNSIGNED_LONG_LONG wait_ms = 0;
  if (MHD_get_timeout(server.daemon, &wait_ms) != MHD_YES) return;
  server.timer = loop_after(server.owner, static_cast<int64_t>(wait_ms), [&server] {
    server.timer = 0;
    serve(server);
  });
}

MHD_Result answer_request(HttpServer& server, MHD_Connection* connection, const char* url,
                          const char* method, size_t* upload_size) {
  HttpReply reply;
  const bool readable = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                        std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!readable) {
    reply = HttpReply{.status = MHD_HTTP_METHOD_NOT_ALLOWED, .body = "only GET\n"};
  } else if (*upload_size != 0) {
    reply = HttpReply{.status = MHD_HTTP_BAD_REQUEST, .body = "no body expected\n"};
  } else {
    reply = server.handler(url);
  }
  *upload_size = 0;
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  if (!readable) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

// libmicrohttpd's request handler: a request that fails answers 500 (or
// closes the connection when even that cannot be made), and serve tells it.
MHD_Result answer(void* user, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* upload_size, void**) noexcept {
  auto& server = *static_cast<HttpServer*>(user);
  MHD_Result result = MHD_NO;
  if (run_contained(server.failure,
                    [&] { result = answer_request(server, connection, url, method, upload_size); }))
    return result;
  *upload_size = 0;
  static constexpr std::string_view FAILED = "internal error\n";
  MHD_Response* response = MHD_create_response_from_buffer(
      FAILED.size(), const_cast<char*>(FAILED.data()), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  result = MHD_queue_response(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

void HttpServerFree::operator()(HttpServer* server) const {
  loop_close(server->owner);
  if (server->daemon != nullptr) MHD_stop_daemon(server->daemon);
  delete server;
}

std::expected<HttpServerPtr, std::string> start_http_server(EventLoop& loop, Console& console,
                                                            const std::string& ip, uint16_t port,
                                                            HttpHandler handler) {
  sockaddr_storage address{};
  unsigned flags = MHD_USE_EPOLL;
  if (inet_pton(AF_INET, ip.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) != 1)
      return std::unexpected("not an IPv4 or IPv6 address: " + ip);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    flags |= MHD_USE_IPv6;
  }
  HttpServerPtr server(
      new HttpServer{.loop = loop, .console = console, .handler = std::move(handler)});
  errno = 0;
  server->daemon =
      MHD_start_daemon(flags, port, nullptr, nullptr, answer, server.get(), MHD_OPTION_SOCK_ADDR,
                       &address, MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT,
                       MHD_OPTION_CONNECTION_TIMEOUT, IDLE_TIMEOUT_S, MHD_OPTION_END);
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
