// The local-file URL facility: a loopback HTTP server that lets the page's <video> elements play
// files from any folder. It listens on 127.0.0.1 only, at a port chosen by the system, and answers
// only requests whose first path segment is the random token of this run. Range requests are
// answered with 206, so the media player can seek. A connection is closed after its answer unless
// the client asked to keep it ("Connection: keep-alive"); a kept one is closed once idle for a
// while, and past a number of kept connections the one idle the longest is closed first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velora::platform {

class PreviewServer {
 public:
  struct Limits {
    // How long a kept connection may wait for its next request.
    std::chrono::milliseconds idle_timeout{5000};
    // The most connections kept open between requests.
    std::size_t kept_connections = 32;
  };

  // Starts serving on its own thread. Throws std::runtime_error when it cannot listen.
  PreviewServer() : PreviewServer(Limits{}) {}
  explicit PreviewServer(Limits limits);
  ~PreviewServer();  // stops the server and joins its thread
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:{port}/{token}/"
  std::string base_url() const;
  // The URL of an absolute path: the base followed by the path's components, each percent-encoded.
  std::string url_for(const std::filesystem::path& absolute) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes every byte except the unreserved ones (A-Z a-z 0-9 - _ . ! ~ * ' ( )), as the
// page's encodeURIComponent does.
std::string encode_uri_component(std::string_view text);

// The Content-Type a preview is served with, from the file's extension (any case).
std::string_view preview_mime_type(const std::filesystem::path& path);

}  // namespace velora::platform
