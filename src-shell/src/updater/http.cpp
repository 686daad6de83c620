/*
 * Fetches a URL with libcurl under limits on size, time and speed, and offers the URL checks and
 * texts that go with it. http_get follows redirects itself, one request per loop turn, and asks
 * redirect_refusal about each new address. While a request runs, on_write stores the body and
 * on_progress watches the clock and the cancel flag; either can end it, leaving the reason in the
 * Transfer for http_get to turn into an UpdateError. A Watch is shared by all requests of the
 * chain, so a redirect does not restart the limits.
 */
#include "updater/http.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <fmt/format.h>

#include "config.hpp"
#include "text/os_error.hpp"
#include "updater/error.hpp"

namespace velora::updater {

namespace {

// A failed initialisation leaves the flag unset, so the next call tries again. It throws
// std::runtime_error because this is a fault, not an expected failure.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};

using Clock = std::chrono::steady_clock;

// Why a callback ended the transfer. libcurl itself reports only a general write or abort error,
// so the precise reason is kept here.
enum class Stop { None, TooLarge, Cancelled, Deadline, Stalled, WriteFailed };

// What the whole request keeps across redirects: its time limits and the bytes that arrived.
struct Watch {
  const HttpLimits* limits = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::optional<Clock::time_point> deadline;
  Clock::time_point window_start = Clock::now();
  std::uint64_t window_bytes = 0;
  std::uint64_t received = 0;  // every byte of every response body
};

// The state of one request in a redirect chain, handed to both callbacks as their user pointer.
// Each hop starts with a fresh one, so the body size and the first-piece check begin anew.
struct Transfer {
  CURL* curl = nullptr;
  const HttpLimits* limits = nullptr;
  const HttpPieceCallback* on_piece = nullptr;
  Watch* watch = nullptr;
  int body_fd = -1;
  HttpResponse response;
  bool first_piece = true;
  Stop stop = Stop::None;
  int write_error = 0;
  std::exception_ptr fault;
};

bool success(long status) {
  return status >= 200 && status < 300;
}

// write() may take only part of the data, so the loop carries on from where it stopped and repeats
// an interrupted call. A return of 0 counts as EIO, since repeating it might never end.
bool write_all(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Counted before the status check, so the bodies of redirects and failures also count as
  // progress in the stall test.
  t.watch->received += length;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!success(status)) return length;  // the body of a failure is not wanted
  if (t.first_piece) {
    t.first_piece = false;
    // libcurl gives -1 when no length was announced. An announced length over the cap is refused
    // on the first piece, before anything is stored. Returning a count other than `length` is what
    // makes libcurl stop.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0)
      t.response.content_length = static_cast<std::uint64_t>(announced);
    if (t.response.content_length && *t.response.content_length > t.limits->max_body_bytes) {
      t.stop = Stop::TooLarge;
      return 0;
    }
  }
  // The announced length may be missing, so the bytes that arrive are counted too. A body of
  // exactly max_body_bytes passes; one byte more does not.
  if (t.response.body_bytes + length > t.limits->max_body_bytes) {
    t.stop = Stop::TooLarge;
    return 0;
  }
  if (t.body_fd >= 0) {
    if (!write_all(t.body_fd, data, length, t.write_error)) {
      t.stop = Stop::WriteFailed;
      return 0;
    }
  } else {
    t.response.body.append(data, length);
  }
  t.response.body_bytes += length;
  if (t.on_piece && *t.on_piece) {
    try {
      (*t.on_piece)(length, t.response.content_length);
    } catch (...) {
      // An exception must not unwind through libcurl's C code, so it is kept and http_get rethrows
      // it after the transfer has returned.
      t.fault = std::current_exception();
      return 0;
    }
  }
  return length;
}

constexpr int kMaxRedirects = 10;

// Called by libcurl while the transfer runs (at least about once a second, even when nothing
// arrives): stops it when cancelled, past the deadline or crawling.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  Watch& w = *t.watch;
  const auto now = Clock::now();
  if (w.cancelled && w.cancelled->load()) {
    t.stop = Stop::Cancelled;
    return 1;
  }
  if (w.deadline && now >= *w.deadline) {
    t.stop = Stop::Deadline;
    return 1;
  }
  const auto span = now - w.window_start;
  if (span >= w.limits->stall_time) {
    // The bytes due in one window: 1024 a second over 30,000 ms is 1024 * 30000 / 1000 = 30720. A
    // window that reaches this is followed by a new one starting now.
    const auto needed = w.limits->stall_bytes_per_second *
                        static_cast<std::uint64_t>(w.limits->stall_time.count()) / 1000;
    if (w.received - w.window_bytes < needed) {
      t.stop = Stop::Stalled;
      return 1;
    }
    w.window_start = now;
    w.window_bytes = w.received;
  }
  return 0;
}

// "30 seconds", "1 second" or "250 milliseconds".
std::string duration_text(std::chrono::milliseconds time) {
  // Only whole seconds are written as seconds: 60,000 gives "60 seconds", but 1,500 gives "1500
  // milliseconds".
  const auto ms = time.count();
  if (ms % 1000 != 0) return fmt::format("{} milliseconds", ms);
  return ms == 1000 ? "1 second" : fmt::format("{} seconds", ms / 1000);
}

bool loopback_host(std::string host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

// A namespace-scope const is local to its file by default; the extern declaration in the header is
// what makes this one visible to others.
const char* const kUpdateCancelled = "The update was cancelled.";

// The body goes to sink.body_fd from its current position; the descriptor is neither rewound nor
// closed here, and after a failure the file may hold part of the body.
HttpResponse http_get(const std::string& url, const std::string& accept, const HttpLimits& limits,
                      const HttpPieceCallback& on_piece, const HttpSink& sink) {
  ensure_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw UpdateError("The HTTP client could not be started.");
  std::unique_ptr<curl_slist, CurlDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = fmt::format("{}/{}", config::kProductName, config::kVersion);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one by one, so that each new address is checked first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl does not copy the list, so `headers` must stay alive through every request below.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Keeps libcurl from using signals, which affect the whole process and do not suit a program
  // with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  // libcurl calls the progress callback only with this set to 0; without it cancellation, the
  // deadline and the stall test would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  Watch watch;
  watch.limits = &limits;
  watch.cancelled = sink.cancelled;
  // Counted from the creation of `watch`, so connecting and every redirect use up the same
  // allowance.
  if (limits.deadline) watch.deadline = watch.window_start + *limits.deadline;

  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    Transfer transfer;
    transfer.curl = c;
    transfer.limits = &limits;
    transfer.on_piece = &on_piece;
    transfer.watch = &watch;
    transfer.body_fd = sink.body_fd;
    error[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode rc = curl_easy_perform(c);
    // The order matters: a callback that stops the transfer also makes rc an error, so its
    // exception or reason is looked at first and rc is left for libcurl's own failures.
    if (transfer.fault) std::rethrow_exception(transfer.fault);
    switch (transfer.stop) {
      case Stop::None:
        break;
      case Stop::TooLarge:
        throw UpdateError(fmt::format("The {} is larger than the allowed {}.", limits.body_name,
                                      size_text(limits.max_body_bytes)));
      case Stop::Cancelled:
        throw UpdateError(kUpdateCancelled);
      case Stop::Deadline:
        throw UpdateError(fmt::format("The {} did not arrive within {}.", limits.body_name,
                                      duration_text(*limits.deadline)));
      case Stop::Stalled:
        throw UpdateError(fmt::format(
            "The {} download stalled: less than {} per second arrived for {}.", limits.body_name,
            size_text(limits.stall_bytes_per_second), duration_text(limits.stall_time)));
      case Stop::WriteFailed:
        throw UpdateError(fmt::format("The {} could not be saved: {}.", limits.body_name,
                                      text::errno_text(transfer.write_error)));
    }
    if (rc != CURLE_OK) throw UpdateError(error[0] ? error : curl_easy_strerror(rc));

    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* location = nullptr;
    // libcurl resolves a relative Location header into a full address here. A 3xx answer without
    // one, such as 304, is returned like any other status.
    if (transfer.response.status >= 300 && transfer.response.status < 400 &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      // Ten redirects are followed, so up to 11 requests are sent; a redirect in the 11th answer
      // throws.
      if (redirects == kMaxRedirects)
        throw UpdateError(
            fmt::format("The update server redirected more than {} times.", kMaxRedirects));
      std::string next = location;
      if (auto refusal = redirect_refusal(next)) throw UpdateError(*refusal);
      address = std::move(next);
      continue;
    }
    if (!success(transfer.response.status)) transfer.response.body.clear();
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(transfer.response);
  }
}

// inspect_url throws for an address that cannot be parsed or has another scheme; that is caught
// here, so the caller gets a refusal text and not an exception.
std::optional<std::string> redirect_refusal(const std::string& url) {
  UrlCheck check;
  try {
    check = inspect_url(url);
  } catch (const UpdateError&) {
    return fmt::format("The update server redirected to {}, which is not an https address.", url);
  }
  if (check.scheme == "https" || (!config::kReleaseBuild && check.loopback)) return std::nullopt;
  return fmt::format("The update server redirected to {}, which is not an https address.", url);
}

// Picks the largest unit that divides evenly, so nothing is rounded: 1,572,864 gives "1536 KiB"
// and 1,500 gives "1500 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", code, reason);
  }
  return std::to_string(status);
}

// Only parses the text, with no lookup or connection. `loopback` is worked out for https addresses
// too, so a caller has to look at the scheme as well.
UrlCheck inspect_url(const std::string& url) {
  ensure_curl();
  std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
  if (!handle) throw UpdateError("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    throw UpdateError(curl_url_strerror(rc));
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || !text) return std::string();
    // libcurl allocated the text, so it is owned before the copy and freed even if copying throws.
    // A part the URL lacks comes back as an empty string.
    std::unique_ptr<char, CurlDeleter> owned(text);
    return std::string(text);
  };
  UrlCheck check;
  check.scheme = part(CURLUPART_SCHEME);
  check.host = part(CURLUPART_HOST);
  if (check.scheme != "http" && check.scheme != "https")
    throw UpdateError(fmt::format("the scheme `{}` is not http or https", check.scheme));
  if (check.host.empty()) throw UpdateError("the address names no host");
  check.loopback = loopback_host(check.host);
  return check;
}

}  // namespace velora::updater
