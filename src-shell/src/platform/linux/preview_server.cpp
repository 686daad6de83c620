#include "platform/preview_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "misc/unique_fd.hpp"
#include "text/os_error.hpp"

namespace velora::platform {
namespace {

constexpr const char* kTarget = "velora_lib::platform::preview_server";
constexpr std::size_t kChunk = 256 * 1024;

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source: " + text::errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool same_text(std::string_view a, std::string_view b) {
  // Compares without stopping at the first difference, so the answer time tells nothing about the
  // token.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One response body streamed from a file, a chunk at a time as the previous one is written.
struct FileStream {
  misc::UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

void append_next_chunk(SoupServerMessage* msg, FileStream* stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stream->remaining, kChunk));
  auto* buffer = static_cast<char*>(g_malloc(want));
  ssize_t n;
  do {
    n = ::pread(stream->fd.get(), buffer, want, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The file shrank or failed under us: end the body here; the client sees a short answer.
    g_free(buffer);
    LOG_WARN(kTarget, "preview read failed offset={} error={}", stream->offset,
             n < 0 ? text::errno_text(errno) : std::string("end of file"));
    stream->remaining = 0;
    soup_message_body_complete(body);
    return;
  }
  stream->offset += static_cast<std::uint64_t>(n);
  stream->remaining -= static_cast<std::uint64_t>(n);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), static_cast<gsize>(n));
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
  append_next_chunk(msg, static_cast<FileStream*>(data));
}

void on_finished(SoupServerMessage* msg, gpointer data) {
  g_signal_handlers_disconnect_by_data(msg, data);
  delete static_cast<FileStream*>(data);
}

void answer_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

// The absolute path a request names, or empty when the request does not carry the token. The
// server hands over the request path already percent-decoded (an encoded NUL is refused before).
std::string requested_path(SoupServerMessage* msg, const std::string& token) {
  const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw ? raw : "";
  if (path.size() < token.size() + 3 || path[0] != '/') return {};
  if (!same_text(path.substr(1, token.size()), token)) return {};
  std::string_view rest = path.substr(1 + token.size());
  if (rest.size() < 2 || rest[0] != '/') return {};
  return std::string(rest);
}

}  // namespace

std::string encode_uri_component(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string_view preview_mime_type(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mkv") return "video/x-matroska";
  if (ext == ".webm") return "video/webm";
  if (ext == ".avi") return "video/x-msvideo";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  return "application/octet-stream";
}

struct PreviewServer::Impl {
  using Clock = std::chrono::steady_clock;

  // A connection whose client asked to keep it open: ours to close once it idles too long or
  // room is needed for another. (The server itself closes one whose client left while it was
  // idle only after the idle time: libsoup 3.2 does not.)
  struct Kept {
    GSocket* socket;  // a reference of ours
    bool busy;        // a request is being answered on it
    Clock::time_point idle_since;
  };

  std::string token;
  PreviewServer::Limits limits;
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::vector<Kept> kept;  // used on the server thread only

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->settle_connection(msg);
    impl->serve(msg);
  }

  static void on_kept_finished(SoupServerMessage* msg, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(&Impl::on_kept_finished),
                                         data);
    GSocket* socket = soup_server_message_get_socket(msg);
    for (Kept& k : impl->kept) {
      if (k.socket == socket) {
        k.busy = false;
        k.idle_since = Clock::now();
      }
    }
  }

  static gboolean on_sweep(gpointer data) {
    static_cast<Impl*>(data)->sweep();
    return G_SOURCE_CONTINUE;
  }

  static void close_kept(Kept& k) {
    // Closing the socket under the server ends its wait for the next request with an error, so
    // it lets the connection go.
    if (!g_socket_is_closed(k.socket)) g_socket_close(k.socket, nullptr);
    g_object_unref(k.socket);
  }

  // Closes the kept connections the server closed already or that idled past the limit.
  void sweep() {
    const auto now = Clock::now();
    std::erase_if(kept, [&](Kept& k) {
      if (!g_socket_is_closed(k.socket) && (k.busy || now - k.idle_since < limits.idle_timeout))
        return false;
      close_kept(k);
      return true;
    });
  }

  // Decides whether the connection of `msg` stays open after the answer: only when the client
  // asked for it and there is room among the kept connections (made by closing the one idle the
  // longest). Otherwise the answer says "Connection: close" and the server closes it.
  void settle_connection(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    const bool wanted = socket != nullptr && soup_message_headers_header_contains(
                                                 soup_server_message_get_request_headers(msg),
                                                 "Connection", "keep-alive");
    auto it =
        std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.socket == socket; });
    if (wanted && it == kept.end()) {
      sweep();
      if (kept.size() >= limits.kept_connections) {
        auto oldest = kept.end();
        for (auto k = kept.begin(); k != kept.end(); ++k) {
          if (!k->busy && (oldest == kept.end() || k->idle_since < oldest->idle_since)) oldest = k;
        }
        if (oldest != kept.end()) {
          close_kept(*oldest);
          kept.erase(oldest);
        }
      }
      if (kept.size() < limits.kept_connections) {
        kept.push_back(Kept{static_cast<GSocket*>(g_object_ref(socket)), true, Clock::now()});
        it = kept.end() - 1;
      }
    }
    if (!wanted || it == kept.end()) {
      // A kept connection whose client no longer asks to keep it is closed by the server after
      // this answer, and then let go by the sweep.
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                   "close");
    }
    if (it == kept.end()) return;
    it->busy = true;
    g_signal_connect(msg, "finished", G_CALLBACK(&Impl::on_kept_finished), this);
  }

  void serve(SoupServerMessage* msg) {
    std::string path = requested_path(msg, token);
    if (path.empty()) return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    const char* method = soup_server_message_get_method(msg);
    bool head = std::strcmp(method, "HEAD") == 0;
    if (!head && std::strcmp(method, "GET") != 0) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                   "GET, HEAD");
      return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }

    auto stream = std::make_unique<FileStream>();
    stream->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!stream->fd.valid() || ::fstat(stream->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      LOG_WARN(kTarget, "preview not found path={}", path);
      return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    }
    const auto total = static_cast<goffset>(st.st_size);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_replace(response, "Cache-Control", "no-store");

    goffset start = 0;
    goffset end = total - 1;
    guint status = SOUP_STATUS_OK;
    SoupRange* ranges = nullptr;
    int count = 0;
    // A Range header that does not parse is ignored; several ranges are answered with the whole
    // file (media players ask for one).
    if (soup_message_headers_get_ranges(request, total, &ranges, &count)) {
      goffset first = ranges[0].start;
      goffset last = std::min(ranges[0].end, total - 1);
      soup_message_headers_free_ranges(request, ranges);
      if (count == 1) {
        if (first >= total || first > last) {
          soup_message_headers_replace(response, "Content-Range",
                                       fmt::format("bytes */{}", total).c_str());
          return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
        }
        start = first;
        end = last;
        status = SOUP_STATUS_PARTIAL_CONTENT;
        soup_message_headers_set_content_range(response, start, end, total);
      }
    }

    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_set_content_type(response, std::string(preview_mime_type(path)).c_str(),
                                          nullptr);
    const std::uint64_t length = total == 0 ? 0 : static_cast<std::uint64_t>(end - start + 1);
    soup_message_headers_set_content_length(response, static_cast<goffset>(length));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (head || length == 0) {
      soup_message_body_complete(body);
      return;
    }
    soup_message_body_set_accumulate(body, FALSE);
    stream->offset = static_cast<std::uint64_t>(start);
    stream->remaining = length;
    FileStream* owned = stream.release();
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), owned);
    g_signal_connect(msg, "finished", G_CALLBACK(on_finished), owned);
    append_next_chunk(msg, owned);
  }

  // Runs on the server thread: listens, reports the port (or the failure), serves until stopped.
  void serve(std::promise<void>& started) {
    g_main_context_push_thread_default(context);
    SoupServer* server = soup_server_new("server-header", "Velora", nullptr);
    soup_server_add_handler(server, nullptr, &Impl::handle, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    gboolean listening =
        soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (listening) {
      GSList* uris = soup_server_get_uris(server);
      if (uris) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      const auto interval =
          std::clamp<std::chrono::milliseconds::rep>(limits.idle_timeout.count() / 4, 10, 1000);
      GSource* sweeper = g_timeout_source_new(static_cast<guint>(interval));
      g_source_set_callback(sweeper, &Impl::on_sweep, this, nullptr);
      g_source_attach(sweeper, context);
      started.set_value();
      g_main_loop_run(loop);
      g_source_destroy(sweeper);
      g_source_unref(sweeper);
      soup_server_disconnect(server);
      for (Kept& k : kept) close_kept(k);
      kept.clear();
    } else {
      std::string reason = error ? error->message : "unknown error";
      g_clear_error(&error);
      started.set_exception(
          std::make_exception_ptr(std::runtime_error("cannot listen on 127.0.0.1: " + reason)));
    }
    g_object_unref(server);
    // Let pending finalisations (closed connections) run before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

PreviewServer::PreviewServer(Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->token = random_token();
  impl_->limits = limits;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<void> started;
  auto ready = started.get_future();
  impl_->thread = std::thread([this, &started] { impl_->serve(started); });
  try {
    ready.get();
  } catch (...) {
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    throw;
  }
}

PreviewServer::~PreviewServer() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::uint16_t PreviewServer::port() const {
  return impl_->port;
}
const std::string& PreviewServer::token() const {
  return impl_->token;
}

std::string PreviewServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}/{}/", impl_->port, impl_->token);
}

std::string PreviewServer::url_for(const std::filesystem::path& absolute) const {
  std::string url = base_url();
  bool first = true;
  for (const auto& part : absolute.relative_path()) {
    if (!first) url += '/';
    url += encode_uri_component(part.string());
    first = false;
  }
  return url;
}

}  // namespace velora::platform
