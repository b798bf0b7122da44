#include "outputs/spot_queue.h"

#include <poll.h>

#include "common/c_callback.h"
#include "frame/json_events.h"

void CurlMultiFree::operator()(CURLM* multi) const {
  curl_multi_cleanup(multi);
}

namespace {

// How much longer curl's own time limit is than the loop's.
constexpr long SPOT_BACKSTOP_MS = 5000;

void start_next(SpotQueue& queue);

// The request under way is over: its time limit goes with it.
void end_posting(SpotQueue& queue) {
  loop_cancel(queue.loop, queue.limit_timer);
  queue.limit_timer = 0;
  queue.posting.reset();
}

// What comes after each call into the multi handle: a call that failed, or
// a callback that failed during it, ends the spot under way as failed, since
// curl may no longer be served for it.
void check_multi(SpotQueue& queue, CURLMcode rc) {
  if (rc != CURLM_OK) keep_failure(queue.failure, curl_multi_strerror(rc));
  if (!queue.failure) return;
  const std::string cause = std::move(*queue.failure);
  queue.failure.reset();
  if (!queue.posting) return err_line(queue.console, "Spot client failed: " + cause);
  SpotRequest& request = *queue.posting;
  out_line(queue.console, sent_line(spot_request_url(request), spot_request_body(request)));
  out_line(queue.console, client_failed_line(spot_request_url(request), cause));
  ++queue.counts.failed;
  // A handle that was never added is refused here, which is harmless.
  curl_multi_remove_handle(queue.multi.get(), spot_request_handle(request));
  end_posting(queue);
}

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
    const CURLMcode removed = curl_multi_remove_handle(queue.multi.get(), msg->easy_handle);
    end_posting(queue);
    if (removed != CURLM_OK) keep_failure(queue.failure, curl_multi_strerror(removed));
  }
  check_multi(queue, CURLM_OK);
  start_next(queue);
}

void act(SpotQueue& queue, curl_socket_t socket, int flags) {
  int running = 0;
  check_multi(queue, curl_multi_socket_action(queue.multi.get(), socket, flags, &running));
  collect_finished(queue);
}

void watch_socket(SpotQueue& queue, curl_socket_t socket, int what) {
  if (what == CURL_POLL_REMOVE) return loop_unwatch(queue.loop, socket);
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
}

void set_timer(SpotQueue& queue, long timeout_ms) {
  loop_cancel(queue.loop, queue.timer);
  queue.timer = 0;
  if (timeout_ms < 0) return;
  queue.timer = loop_after(queue.owner, timeout_ms, [&queue] {
    queue.timer = 0;
    act(queue, CURL_SOCKET_TIMEOUT, 0);
  });
}

// curl's callbacks: a failure makes curl abort the call under way, and
// check_multi reports it once that call returns.
int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
  auto& queue = *static_cast<SpotQueue*>(user);
  return run_contained(queue.failure, [&] { watch_socket(queue, socket, what); }) ? 0 : -1;
}

int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
  auto& queue = *static_cast<SpotQueue*>(user);
  return run_contained(queue.failure, [&] { set_timer(queue, timeout_ms); }) ? 0 : -1;
}

// The request under way has had its SPOT_TIMEOUT_MS by the loop's clock: it
// ends as curl ends one that runs out of time, and the next spot goes.
void time_out(SpotQueue& queue) {
  queue.limit_timer = 0;
  SpotRequest& request = *queue.posting;
  out_line(queue.console, sent_line(spot_request_url(request), spot_request_body(request)));
  out_line(queue.console, spot_timed_out_line(request));
  ++queue.counts.failed;
  const CURLMcode removed =
      curl_multi_remove_handle(queue.multi.get(), spot_request_handle(request));
  end_posting(queue);
  check_multi(queue, removed);
  start_next(queue);
}

// The body of `spot`, written now that it is posted.
std::string spot_body(SpotQueue& queue, const WaitingSpot& spot) {
  const PositionTexts none;
  const PositionTexts* texts = &none;
  if (spot.positioned) {
    queue.texts.latitude = spot.position.latitude;
    queue.texts.longitude = spot.position.longitude;
    queue.texts.texts_current = false;
    texts = &current_texts(queue.texts);
  }
  std::string body;
  write_spot_report_json(queue.cli,
                         SpotFields{.comment = spot.comment,
                                    .call_from = spot.call_from,
                                    .channel = spot.channel,
                                    .position = *texts,
                                    .time = spot.time},
                         body);
  return body;
}

// Takes the oldest waiting spot out of the ring; it stays valid until the
// next spot is queued.
WaitingSpot& take_oldest(SpotQueue& queue) {
  WaitingSpot& spot = queue.waiting[queue.oldest];
  queue.oldest = (queue.oldest + 1) % queue.waiting.size();
  --queue.waiting_count;
  queue.waiting_bytes -= spot.comment.size() + spot.call_from.size();
  return spot;
}

// A place of the ring that held an unusually large spot gives its memory
// back, so that between bursts the ring keeps at most SPOT_KEPT_CAPACITY
// bytes a text per place.
void release_large(WaitingSpot& spot) {
  if (spot.comment.capacity() > SPOT_KEPT_CAPACITY) std::string().swap(spot.comment);
  if (spot.call_from.capacity() > SPOT_KEPT_CAPACITY) std::string().swap(spot.call_from);
}

// Starts the oldest waiting spot unless one is under way. A spot whose
// request cannot even be made gets its outcome at once.
void start_next(SpotQueue& queue) {
  while (!queue.posting && queue.waiting_count > 0) {
    WaitingSpot& spot = take_oldest(queue);
    std::string body = spot_body(queue, spot);
    release_large(spot);
    X509_STORE* store = current_trust_store(queue.trust, unix_seconds_now());
    auto request = make_spot_request(queue.url, body, store);
    if (!request) {
      out_line(queue.console, sent_line(queue.url, body));
      out_line(queue.console, request.error());
      ++queue.counts.failed;
      continue;
    }
    CURL* handle = spot_request_handle(**request);
    // curl's own limit is only a backstop: the loop's timer ends the request
    // first, on the clock the run (and a test) keeps.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, SPOT_TIMEOUT_MS + SPOT_BACKSTOP_MS);
    queue.posting = std::move(*request);
    queue.limit_timer = loop_after(queue.owner, SPOT_TIMEOUT_MS, [&queue] { time_out(queue); });
    check_multi(queue, curl_multi_add_handle(queue.multi.get(), handle));
  }
}

}  // namespace

std::unique_ptr<SpotQueue> make_spot_queue(EventLoop& loop, Console& console, const Cli& cli,
                                           std::string url) {
  auto queue = std::make_unique<SpotQueue>(SpotQueue{
      .loop = loop, .console = console, .cli = cli, .url = url, .dropped_text = dropped_line(url)});
  queue->waiting.resize(SPOT_QUEUE_LIMIT);
  if (spot_client_ready()) queue->multi.reset(curl_multi_init());
  if (queue->multi) {
    CURLM* m = queue->multi.get();
    // Without all four the queue is never served: each spot then fails at
    // once, as without a multi handle.
    if (curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, on_socket) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, queue.get()) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, on_timer) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, queue.get()) != CURLM_OK)
      queue->multi.reset();
  }
  // Parsing the certificates takes tens of milliseconds: done before the
  // frames come rather than at the first spot.
  (void)current_trust_store(queue->trust, unix_seconds_now());
  return queue;
}

void queue_spot(SpotQueue& queue, const MonitorFrame& frame, const StoredPosition* position,
                int64_t time) {
  const std::size_t bytes = frame.text.size() + frame.call_from.size();
  while (queue.waiting_count == queue.waiting.size() ||
         (queue.waiting_count > 0 && queue.waiting_bytes + bytes > SPOT_QUEUE_BYTES)) {
    out_line(queue.console, queue.dropped_text);
    ++queue.counts.dropped;
    release_large(take_oldest(queue));
  }
  WaitingSpot& spot = queue.waiting[(queue.oldest + queue.waiting_count) % queue.waiting.size()];
  spot.comment.assign(frame.text);
  spot.call_from.assign(frame.call_from);
  spot.channel = frame.channel;
  spot.positioned = position != nullptr;
  if (position) spot.position = Position{position->latitude, position->longitude};
  spot.time = time;
  queue.waiting_bytes += bytes;
  ++queue.waiting_count;
  ++queue.counts.queued;
  if (!queue.posting) start_next(queue);
}
