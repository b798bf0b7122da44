#include "outputs/spot_queue.h"

#include <poll.h>

#include "frame/json_events.h"

void CurlMultiFree::operator()(CURLM* multi) const {
  curl_multi_cleanup(multi);
}

namespace {

void start_next(SpotQueue& queue);

// Prints the outcome of every request that ended and posts the next spot.
void collect_finished(SpotQueue& queue) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(queue.multi.get(), &left)) {
    if (msg->msg != CURLMSG_DONE || !queue.posting) continue;
    SpotRequest& request = *queue.posting;
    if (msg->easy_handle != spot_request_handle(request)) continue;
    const std::string result = spot_result_line(request, msg->data.result);
    ++(spot_accepted(request, msg->data.result) ? queue.counts.ok : queue.counts.failed);
    out_line(queue.console, sent_line(spot_request_url(request), spot_request_body(request)));
    out_line(queue.console, result);
    curl_multi_remove_handle(queue.multi.get(), msg->easy_handle);
    queue.posting.reset();
  }
  start_next(queue);
  console_flush(queue.console);
}

void act(SpotQueue& queue, curl_socket_t socket, int flags) {
  int running = 0;
  curl_multi_socket_action(queue.multi.get(), socket, flags, &running);
  collect_finished(queue);
}

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto& queue = *static_cast<SpotQueue*>(user);
  if (what == CURL_POLL_REMOVE) {
    loop_unwatch(queue.loop, socket);
    return 0;
  }
  short events = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
  loop_watch(queue.owner, socket, events, [&queue, socket](short revents) {
    int flags = 0;
    if (revents & POLLIN) flags |= CURL_CSELECT_IN;
    if (revents & POLLOUT) flags |= CURL_CSELECT_OUT;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= CURL_CSELECT_ERR;
    act(queue, socket, flags);
  });
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  auto& queue = *static_cast<SpotQueue*>(user);
  loop_cancel(queue.loop, queue.timer);
  queue.timer = 0;
  if (timeout_ms < 0) return 0;
  queue.timer = loop_after(queue.owner, timeout_ms, [&queue] {
    queue.timer = 0;
    act(queue, CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

// Starts the oldest waiting spot unless one is under way. A spot whose
// request cannot even be made gets its outcome at once.
void start_next(SpotQueue& queue) {
  while (!queue.posting && !queue.waiting.empty()) {
    std::string body = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    X509_STORE* store = current_trust_store(queue.trust, unix_seconds_now());
    auto request = make_spot_request(queue.url, body, store);
    if (!request) {
      out_line(queue.console, sent_line(queue.url, body));
      out_line(queue.console, request.error());
      ++queue.counts.failed;
      continue;
    }
    CURL* handle = spot_request_handle(**request);
    queue.posting = std::move(*request);
    if (curl_multi_add_handle(queue.multi.get(), handle) != CURLM_OK) {
      out_line(queue.console, sent_line(queue.url, body));
      out_line(queue.console, spot_result_line(*queue.posting, CURLE_FAILED_INIT));
      ++queue.counts.failed;
      queue.posting.reset();
    }
  }
}

}  // namespace

std::unique_ptr<SpotQueue> make_spot_queue(EventLoop& loop, Console& console, std::string url) {
  auto queue = std::make_unique<SpotQueue>(
      SpotQueue{.loop = loop, .console = console, .url = url, .dropped_text = dropped_line(url)});
  if (spot_client_ready()) queue->multi.reset(curl_multi_init());
  if (queue->multi) {
    CURLM* m = queue->multi.get();
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, queue.get());
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, queue.get());
  }
  return queue;
}

std::string make_room(SpotQueue& queue) {
  if (queue.waiting.size() < SPOT_QUEUE_LIMIT) return {};
  out_line(queue.console, queue.dropped_text);
  ++queue.counts.dropped;
  std::string memory = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  memory.clear();
  return memory;
}

void queue_spot(SpotQueue& queue, std::string body) {
  // A caller that skipped make_room still never grows the queue past its
  // bound.
  if (queue.waiting.size() >= SPOT_QUEUE_LIMIT) (void)make_room(queue);
  queue.waiting.push_back(std::move(body));
  ++queue.counts.queued;
  if (!queue.posting) start_next(queue);
}
