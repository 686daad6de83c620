// A small HTTP/1.1 server on 127.0.0.1 for tests of code that downloads: fixed answers per path,
// with or without Content-Length, and bodies cut short on purpose.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velora::test {

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Without Content-Length the body ends when the connection closes.
  bool content_length = true;
  // Closes the connection after this many bytes of the body (Content-Length still announces all).
  std::optional<std::size_t> cut_after = {};
  // Sends the body in pieces of `piece` bytes, waiting `pause` after each one: a slow server.
  std::size_t piece = 8192;
  std::optional<std::chrono::milliseconds> pause = {};

  static HttpAnswer make(int status, std::string reason, std::string body = {}) {
    HttpAnswer answer;
    answer.status = status;
    answer.reason = std::move(reason);
    answer.body = std::move(body);
    return answer;
  }
  HttpAnswer&& header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

class LoopbackHttpServer {
 public:
  // Listens on a free port of 127.0.0.1 and answers on a thread of its own.
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Sets the answer for a path; unknown paths are answered 404 Not Found.
  void answer(const std::string& path, HttpAnswer answer);

  // "http://127.0.0.1:{port}", and that followed by `path`.
  std::string base() const;
  std::string url(const std::string& path) const;

  // The head (request line and headers) of every request received so far.
  std::vector<std::string> requests() const;
  // The paths requested so far.
  std::vector<std::string> paths() const;

 private:
  void serve();
  void handle(int client);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpAnswer> answers_;
  std::vector<std::string> requests_;
};

// The address of a port on 127.0.0.1 where nothing listens: "http://127.0.0.1:{port}".
std::string refused_base();

}  // namespace velora::test
