// HTTP GET for the update facility, on libcurl: http and https only, redirects to https only (and
// to a loopback host outside release builds), time limits for connecting, for the whole request
// and for a transfer that crawls, a cap on the body's size, and cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velora::updater {

struct HttpLimits {
  long connect_timeout_seconds = 30;
  // The whole request, redirects included, fails when it has not ended after this long:
  // "The {body_name} did not arrive within 30 seconds." None: no such limit.
  std::optional<std::chrono::milliseconds> deadline;
  // The transfer fails when, over any stretch of `stall_time`, fewer than `stall_bytes_per_second`
  // bytes a second arrive: "The {body_name} download stalled: less than 1 KiB per second arrived
  // for 30 seconds."
  std::uint64_t stall_bytes_per_second = 1;
  std::chrono::milliseconds stall_time{60'000};
  std::uint64_t max_body_bytes = 1 << 20;
  // What the body is, for the failure when it is (or is announced to be) larger than the cap:
  // "The {body_name} is larger than the allowed 1 MiB."
  std::string body_name = "response";
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless the status is a success and the body went to no file
  std::uint64_t body_bytes = 0;  // the length of the success body received
  std::optional<std::uint64_t> content_length;
};

// Called for every piece of a successful response's body as it arrives, with the piece's length
// and the length the server announced (none without a Content-Length header).
using HttpPieceCallback =
    std::function<void(std::size_t piece, std::optional<std::uint64_t> content_length)>;

// Where a request's success body goes, and how the request is stopped from outside.
struct HttpSink {
  // An open file descriptor the body is written to as it arrives, in place of `body`; -1 for none.
  int body_fd = -1;
  // Set from any thread to stop the transfer: "The update was cancelled."
  const std::atomic<bool>* cancelled = nullptr;
};

// Fetches `url`, asking for the media type `accept`, following up to 10 redirects that
// `redirect_refusal` accepts. A response of any status is answered; the body is kept (or written
// to the sink's file) only for success statuses (2xx). Throws UpdateError with the HTTP client's
// text when the transfer fails, the refusal of a redirect, the texts of the limits above, "The
// {body_name} is larger than the allowed {size}." when the body exceeds the cap, or the
// cancellation's text.
HttpResponse http_get(const std::string& url, const std::string& accept, const HttpLimits& limits,
                      const HttpPieceCallback& on_piece = {}, const HttpSink& sink = {});

// The text of a cancelled update: "The update was cancelled."
extern const char* const kUpdateCancelled;

// Why a redirect to `url` is not followed: it is not https (plain http to a loopback host is
// followed outside release builds, for servers on the test machine). Nothing when it is followed.
std::optional<std::string> redirect_refusal(const std::string& url);

// "512 MiB", "32 KiB" or "100 bytes".
std::string size_text(std::uint64_t bytes);

// "404 Not Found": the code and its reason phrase (the code alone for an unknown one).
std::string status_text(long status);

// Whether the URL is http or https and, when plain http, names a loopback host. Throws UpdateError
// with the URL parser's reason when it cannot be parsed.
struct UrlCheck {
  std::string scheme;
  std::string host;
  bool loopback = false;
};
UrlCheck inspect_url(const std::string& url);

}  // namespace velora::updater
