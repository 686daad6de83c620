/*
 * Serves canned HTTP answers over loopback, one connection at a time, on a thread that the
 * constructor starts. serve() polls the listener together with a stop pipe, and handle() reads a
 * request head, records it, looks up the path and sends the answer in pieces. answers_ and
 * requests_ are shared with the test's thread under mutex_; the port and the descriptors are set
 * before the thread starts. An answer set while the server runs applies to requests looked up
 * after that.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

namespace velora::test {

namespace {

int bound_socket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was. The
  // caller owns the returned socket.
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // With MSG_NOSIGNAL a client that has hung up causes an error return here and not a SIGPIPE,
    // which by default would end the test process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = bound_socket(port_);
  if (listen(listener_, 16) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    close(listener_);
    throw std::runtime_error("listen failed");
  }
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // The byte written above is not read by anyone, so it wakes the poll in serve() and also a pause
  // in handle(). The descriptors are closed after the join, when the thread can no longer use
  // them.
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  close(listener_);
}

void LoopbackHttpServer::answer(const std::string& path, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string LoopbackHttpServer::base() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return base() + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> LoopbackHttpServer::paths() const {
  std::vector<std::string> out;
  // requests() hands back a copy, so the lock is not held during this loop.
  for (const auto& head : requests()) {
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
    // "/a".
    out.push_back(head.substr(first + 1, second - first - 1));
  }
  return out;
}

void LoopbackHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop wins over a connection that is waiting at the same
    // moment.
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    close(client);
  }
}

void LoopbackHttpServer::handle(int client) {
  timeval limit{5, 0};  // a client that stops talking never holds the server
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[4096];
  // The whole head is searched again after a read, because the blank line that ends it may be
  // split between two reads. A client that closes or falls silent before that is dropped without
  // being recorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // Cuts off the blank line and whatever came after it, so a recorded request holds no body bytes.
  head.resize(head.find("\r\n\r\n"));
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  const std::string path = head.substr(first + 1, second - first - 1);

  HttpAnswer answer;
  {
    // Held for the record and the copy of the answer, not for the sending, so a slow answer does
    // not block the test's calls to answer() or requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
    auto it = answers_.find(path);
    if (it != answers_.end()) {
      answer = it->second;
    } else {
      answer.status = 404;
      answer.reason = "Not Found";
      answer.body = "not found";
    }
  }
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", answer.status, answer.reason);
  for (const auto& [name, value] : answer.headers) out += fmt::format("{}: {}\r\n", name, value);
  // Announces the full size even if cut_after is set: a body of 100 bytes cut after 40 promises
  // 100 and delivers 40, which the client sees as a broken download.
  if (answer.content_length) out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  out += "\r\n";
  if (!send_all(client, out.data(), out.size())) return;
  const std::size_t length = std::min(answer.body.size(), answer.cut_after.value_or(SIZE_MAX));
  // In pieces, so the reader sees the body arrive in several parts.
  for (std::size_t sent = 0; sent < length;) {
    // A body of 20000 bytes with the default piece goes out as 8192, 8192 and 3616.
    const std::size_t piece = std::min<std::size_t>(length - sent, answer.piece);
    if (!send_all(client, answer.body.data() + sent, piece)) return;
    sent += piece;
    if (answer.pause) {
      // A slow server still stops at once when the test ends.
      pollfd stop = {stop_pipe_[0], POLLIN, 0};
      // The poll doubles as the sleep: 0 means that the pause ran its full time, a positive result
      // that the destructor has asked for a stop.
      if (poll(&stop, 1, static_cast<int>(answer.pause->count())) > 0) return;
    }
  }
  // Ends the sending side first, which marks the end of a body without Content-Length. Closing a
  // socket with unread input can reset the connection and lose data still on its way, so the loop
  // below reads until the client closes or the receive limit expires.
  shutdown(client, SHUT_WR);
  // Let the client read everything before the socket closes.
  while (recv(client, buffer, sizeof buffer, 0) > 0) {
  }
}

std::string refused_base() {
  // Bound for the whole test process but never listening: connections to it are refused.
  static const int port = [] {
    int bound = 0;
    // The returned socket is kept open, so the port stays taken and the kernel does not hand it to
    // another listener. The static runs this once, and later calls give the same address.
    bound_socket(bound);
    return bound;
  }();
  return fmt::format("http://127.0.0.1:{}", port);
}

}  // namespace velora::test
