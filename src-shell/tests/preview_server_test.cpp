// The loopback preview server, driven over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/preview_server.hpp"
#include "support/fixtures.hpp"

namespace velora::test {
namespace {

using platform::PreviewServer;

// A status of 0 means that no usable answer came back, so a comparison with a real status fails
// without further checks.
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Ask with a lower-case name. A header that is missing and one that is empty both give an empty
  // string.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The caller must close the returned descriptor; -1 means the connection was refused or failed.
int connect_to(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Ports travel in network byte order.
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  // The socket exists even though connecting failed. It is closed here, since some tests count
  // this process's open descriptors.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // connection into an error; otherwise SIGPIPE would end the whole test program.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    // ASSERT leaves only this helper. The caller carries on, although the test is already marked
    // as failed.
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// One HTTP/1.1 request with "Connection: close"; reads the answer to the end.
HttpAnswer http(const PreviewServer& server, const std::string& method, const std::string& target,
                const std::string& extra_headers = {}) {
  HttpAnswer answer;
  int fd = connect_to("127.0.0.1", server.port());
  EXPECT_GE(fd, 0);
  // EXPECT_GE above does not stop the function, so it returns here with status 0.
  if (fd < 0) return answer;
  // Each line in extra_headers has to bring its own "\r\n", because the empty line that ends the
  // head is added right behind it.
  send_all(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                   extra_headers + "\r\n");
  std::string raw;
  char buffer[65536];
  for (;;) {
    // Reads until the server closes, which it was asked to do. If it kept the connection open,
    // this call would block.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto end = raw.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << raw;
  if (end == std::string::npos) return answer;
  std::string head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  std::size_t line_end = head.find("\r\n");
  // "HTTP/1.1 " has nine characters, so the three digits of the status start at index 9.
  answer.status = std::stoi(head.substr(9, 3));
  // line_end is the line break before the next header, so the status line is skipped. The last
  // header has no break after it: next is then npos, the rest of the head is taken, and the loop
  // ends.
  while (line_end != std::string::npos) {
    std::size_t next = head.find("\r\n", line_end + 2);
    std::string line = head.substr(
        line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Header names do not depend on case. The cast to unsigned char matters because tolower is
    // undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // If a header is repeated, the last value stays.
    answer.headers[name] = value;
    line_end = next;
  }
  return answer;
}

// Cuts the scheme, address and port off the URL. What remains is "/", the token, "/" and the
// encoded file path, and some tests below rely on these positions when they change the token.
std::string path_of(const PreviewServer& server, const fs::path& file) {
  std::string url = server.url_for(file);
  std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  return url.substr(prefix.size());
}

// Content larger than one streamed chunk, with a byte pattern that shows misplaced slices.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  // i * 7 alone would repeat every 256 bytes, so a slice moved by 256 would look right. The second
  // term shifts the pattern: byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

// Every test has its own server and folder. The server is declared last and so is destroyed first,
// while the files it may be sending still exist.
class PreviewServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  PreviewServer server;
};

TEST_F(PreviewServerTest, ServesWholeFileWithTypeAndLength) {
  // The extra 13 bytes make the last piece a short one. The extension is in capitals to show that
  // the type is found without regard to case.
  const std::string data = pattern(700 * 1024 + 13);
  write_file(dir / "clip.MP4", data);
  HttpAnswer answer = http(server, "GET", path_of(server, dir / "clip.MP4"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
  EXPECT_EQ(answer.header("accept-ranges"), "bytes");
  EXPECT_EQ(answer.header("content-length"), std::to_string(data.size()));
  // Compared as a truth value, so that a failure prints the size and not the binary content.
  EXPECT_TRUE(answer.body == data) << "body of " << answer.body.size() << " bytes differs";
}

TEST_F(PreviewServerTest, AnswersRangesWithPartialContent) {
  const std::string data = pattern(600 * 1024);
  const std::size_t n = data.size();
  write_file(dir / "movie.webm", data);
  struct Case {
    std::string range;
    std::size_t start;
    std::size_t end;  // inclusive
  };
  // With n = 614400, "bytes=-5" means the last five bytes, 614395 to 614399. The last row asks for
  // 614397 to 614900 and is cut to the end of the file instead of being refused.
  const Case cases[] = {
      {"bytes=10-19", 10, 19},
      {"bytes=0-0", 0, 0},
      {"bytes=-5", n - 5, n - 1},
      {"bytes=300000-", 300000, n - 1},
      {"bytes=" + std::to_string(n - 3) + "-" + std::to_string(n + 500), n - 3, n - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    HttpAnswer answer =
        http(server, "GET", path_of(server, dir / "movie.webm"), "Range: " + c.range + "\r\n");
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.header("content-type"), "video/webm");
    EXPECT_EQ(answer.header("content-range"), "bytes " + std::to_string(c.start) + "-" +
                                                  std::to_string(c.end) + "/" + std::to_string(n));
    // Both ends are included, so 10-19 is 10 bytes and 0-0 is one.
    EXPECT_TRUE(answer.body == data.substr(c.start, c.end - c.start + 1))
        << "got " << answer.body.size() << " bytes";
  }
}

TEST_F(PreviewServerTest, RefusesRangeBeyondTheEndAndIgnoresMalformedRanges) {
  write_file(dir / "a.mov", "0123456789");
  const std::string target = path_of(server, dir / "a.mov");
  // Ten bytes have the indexes 0 to 9, so a range starting at 10 has nothing to give. The 416
  // answer states the real size, from which a player can correct itself.
  HttpAnswer beyond = http(server, "GET", target, "Range: bytes=10-20\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */10");
  // Text instead of numbers, an unknown unit and a list of two ranges. The header is ignored in
  // each case and the whole file is sent with 200.
  for (const char* range : {"bytes=abc", "lines=1-2", "bytes=0-1,5-6"}) {
    SCOPED_TRACE(range);
    HttpAnswer whole = http(server, "GET", target, std::string("Range: ") + range + "\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
  }
}

TEST_F(PreviewServerTest, HeadGivesHeadersWithoutBody) {
  write_file(dir / "a.mkv", "0123456789");
  HttpAnswer answer = http(server, "HEAD", path_of(server, dir / "a.mkv"));
  EXPECT_EQ(answer.status, 200);
  // The length a GET would announce, although no body follows.
  EXPECT_EQ(answer.header("content-length"), "10");
  EXPECT_EQ(answer.header("content-type"), "video/x-matroska");
  EXPECT_EQ(answer.body, "");
}

TEST_F(PreviewServerTest, ServesPathsWithCharactersThatNeedEncoding) {
  fs::create_directories(dir / "my films #1");
  const fs::path file = dir / "my films #1" / "été 100% ?a=b&c.avi";
  write_file(file, "avi bytes");
  const std::string target = path_of(server, file);
  // A raw space would end the target in the request line, and "#" or "?" would cut the path off as
  // a fragment or a query.
  EXPECT_EQ(target.find(' '), std::string::npos);
  EXPECT_EQ(target.find('#'), std::string::npos);
  EXPECT_EQ(target.find('?'), std::string::npos);
  HttpAnswer answer = http(server, "GET", target);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "avi bytes");
  EXPECT_EQ(answer.header("content-type"), "video/x-msvideo");
}

TEST_F(PreviewServerTest, RefusesRequestsWithoutTheTokenOrWithoutAFile) {
  write_file(dir / "a.mp4", "data");
  fs::create_directories(dir / "folder");
  const std::string good = path_of(server, dir / "a.mp4");
  const std::string token = server.token();
  std::string wrong_token = good;
  // Index 0 is the slash, so index 1 is the first digit of the token. It is replaced by one that
  // is sure to differ, and the length stays the same.
  wrong_token[1] = token[0] == 'a' ? 'b' : 'a';
  // Drops the slash and the token but keeps the slash after them, so the target is the bare file
  // path.
  const std::string no_token = good.substr(1 + token.size());
  // relative_path leaves out the leading slash, as the URL already has one after the token. The
  // last target would reach the existing a.mp4 if the decoded NUL were allowed to end the path.
  const std::string cases[] = {
      wrong_token,
      no_token,
      "/" + token,
      "/" + token + "/",
      path_of(server, dir / "missing.mp4"),
      path_of(server, dir / "folder"),
      "/" + token + "/" + dir.path().relative_path().string() + "/a%2Fb.mp4",
      "/" + token + "/" + dir.path().relative_path().string() + "/a.mp4%00.txt",
  };
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    HttpAnswer answer = http(server, "GET", target);
    // The HTTP layer itself refuses an encoded NUL (400); everything else is not found.
    EXPECT_TRUE(answer.status == 404 || answer.status == 400) << answer.status;
    EXPECT_EQ(answer.body, "");
  }
  // The right URL still works, so the refusals above were not caused by a server that had stopped
  // answering.
  EXPECT_EQ(http(server, "GET", good).status, 200);
}

TEST_F(PreviewServerTest, AcceptsOnlyReadingMethods) {
  write_file(dir / "a.mp4", "data");
  // The zero length tells the server that no body follows, so it need not wait for one.
  HttpAnswer answer = http(server, "POST", path_of(server, dir / "a.mp4"), "Content-Length: 0\r\n");
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.header("allow"), "GET, HEAD");
}

TEST_F(PreviewServerTest, ListensOnLoopbackAddressOnlyWithAFreshToken) {
  EXPECT_EQ(server.base_url(),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/");
  EXPECT_EQ(server.token().size(), 32u);
  EXPECT_EQ(server.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Another loopback address reaches a socket bound to 0.0.0.0 but not one bound to 127.0.0.1.
  int fd = connect_to("127.0.0.2", server.port());
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
  // Both servers run at the same time, so they cannot share a port, and each must have made its
  // own token.
  PreviewServer other;
  EXPECT_NE(other.token(), server.token());
  EXPECT_NE(other.port(), server.port());
}

// A player that seeks or closes drops its connection in the middle of the file. That must end only
// that one answer, not the server.
TEST_F(PreviewServerTest, KeepsServingAfterAClientLeavesMidStream) {
  const std::string data = pattern(4 * 1024 * 1024);
  write_file(dir / "big.mp4", data);
  const std::string target = path_of(server, dir / "big.mp4");
  for (int i = 0; i < 3; ++i) {
    int fd = connect_to("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buffer[1024];
    // Waiting for the first bytes makes sure the answer has begun. At most 1 KiB of the 4 MiB is
    // read here, so the client leaves with most of it unread.
    EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    ::close(fd);
  }
  HttpAnswer answer = http(server, "GET", target, "Range: bytes=1000-1999\r\n");
  EXPECT_EQ(answer.status, 206);
  EXPECT_TRUE(answer.body == data.substr(1000, 1000));
}

// ---- Connections ----

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator itself holds a descriptor while it runs. It is part of each count, so it cancels
  // out when two counts are compared.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Waits up to `timeout` for the count of this process's descriptors to fall to `most`; answers
// the last count.
std::size_t descriptors_settle(std::size_t most, std::chrono::milliseconds timeout) {
  // The server closes its side a little after the client, so the count is polled. A steady clock
  // keeps the deadline right if the system time changes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t count = open_descriptors();
  while (count > most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = open_descriptors();
  }
  return count;
}

// Reads one answer on a connection that may stay open: the head, then Content-Length bytes.
// Answers the status, 0 when the connection ended first.
int read_one_answer(int fd, std::string* body = nullptr) {
  std::string raw;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    // The head is looked for only until it is found; after that head_end points at the first byte
    // of the body.
    if (head_end == std::string::npos) {
      head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = raw.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto at = head.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:", and stoul skips the space after the colon.
        // Without the header the length stays 0 and the answer ends with its head.
        if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
        head_end += 4;
      }
    }
    // Checked before reading again: on a connection that stays open, one more recv after a
    // complete answer would block.
    if (head_end != std::string::npos && raw.size() >= head_end + length) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  if (body) *body = raw.substr(head_end, length);
  return std::stoi(raw.substr(9, 3));
}

// Whether the server has closed the connection: the client reads the end of the stream.
bool closed_by_server(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // Nothing happened within the timeout, so the connection is still open.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // recv gives 0 only at the orderly end of the stream. Waiting data gives 1 and a reset gives -1,
  // and both count as "not closed", so read the whole answer before calling this.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(PreviewServerTest, EveryConnectionIsClosedOnceItsClientIsDone) {
  const std::string data = pattern(64 * 1024);
  write_file(dir / "clip.mp4", data);
  const std::string good = path_of(server, dir / "clip.mp4");
  struct Kind {
    std::string name;
    std::string target;
    std::string headers;
    int status;
  };
  // Index 33 is just past the slash and the 32 digits of the token, so the first target keeps the
  // file path and changes only the token.
  const Kind kinds[] = {
      {"not found", "/" + std::string(32, '0') + good.substr(33), "", 404},
      {"whole file", good, "", 200},
      {"range", good, "Range: bytes=100-199\r\n", 206},
  };
  // The clients are plain HTTP/1.1 ones: no Connection header, and they close after one answer.
  const std::size_t baseline = open_descriptors();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // One descriptor left behind per request would put the count 1000 above the baseline, far
    // beyond the two allowed.
    for (int i = 0; i < 1000; ++i) {
      int fd = connect_to("127.0.0.1", server.port());
      ASSERT_GE(fd, 0) << "request " << i;
      send_all(fd,
               "GET " + kind.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kind.headers + "\r\n");
      ASSERT_EQ(read_one_answer(fd), kind.status) << "request " << i;
      ::close(fd);
    }
    // The listening socket is counted in the baseline; two more for the answer under way.
    EXPECT_LE(descriptors_settle(baseline + 2, std::chrono::seconds(5)), baseline + 2);
  }
}

TEST_F(PreviewServerTest, KeptConnectionsTheirClientsLeftAreClosedAfterTheIdleTime) {
  write_file(dir / "a.mp4", "0123456789");
  // A server of its own, with a short idle time.
  PreviewServer limited(PreviewServer::Limits{std::chrono::milliseconds(300), 32});
  const std::string target = path_of(limited, dir / "a.mp4");
  // Taken once both servers are listening, so their own sockets are not mistaken for leftovers.
  const std::size_t baseline = open_descriptors();
  std::size_t most = 0;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_to("127.0.0.1", limited.port());
    ASSERT_GE(fd, 0) << "request " << i;
    send_all(fd,
             "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_EQ(read_one_answer(fd), 200) << "request " << i;
    ::close(fd);
    // Twenty samples are taken along the way, because the final count alone would not show a peak
    // above the cap.
    if (i % 50 == 0) most = std::max(most, open_descriptors());
  }
  // Never more than the kept connections (and one being answered) at a time; none once idle.
  EXPECT_LE(most, baseline + 32 + 2);
  // After the idle time nothing may remain, so unlike above no allowance is added to the baseline.
  EXPECT_LE(descriptors_settle(baseline, std::chrono::seconds(5)), baseline);
}

TEST_F(PreviewServerTest, KeepAliveIsHonouredUntilIdleAndCapped) {
  write_file(dir / "a.webm", "0123456789");
  // A server of its own, with a short idle time and room for four kept connections.
  PreviewServer limited(PreviewServer::Limits{std::chrono::milliseconds(400), 4});
  const std::string target = path_of(limited, dir / "a.webm");
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";

  // Several answers on one connection that asked to stay open.
  int fd = connect_to("127.0.0.1", limited.port());
  ASSERT_GE(fd, 0);
  // The requests follow each other on one descriptor, well inside the idle time of 400 ms. The
  // body is checked each time, as a wrong length would shift the next answer.
  for (int i = 0; i < 3; ++i) {
    send_all(fd, request);
    std::string body;
    EXPECT_EQ(read_one_answer(fd, &body), 200);
    EXPECT_EQ(body, "0123456789");
  }
  // Left idle, it is closed after the idle time.
  EXPECT_TRUE(closed_by_server(fd, std::chrono::seconds(5)));
  ::close(fd);

  // A kept connection whose client stops asking to keep it is closed after that answer.
  fd = connect_to("127.0.0.1", limited.port());
  ASSERT_GE(fd, 0);
  send_all(fd, request);
  EXPECT_EQ(read_one_answer(fd), 200);
  // There is no Connection header here. HTTP/1.1 would allow the connection to stay open, but this
  // server keeps it only when asked.
  send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(read_one_answer(fd), 200);
  // The wait of 200 ms is shorter than the idle time of 400 ms, so the idle limit cannot be what
  // closed the connection.
  EXPECT_TRUE(closed_by_server(fd, std::chrono::milliseconds(200)));
  ::close(fd);

  // Past the cap the oldest idle connection is closed first.
  std::vector<int> clients;
  // With room for four, the fifth client pushes out number 0 and the sixth number 1; numbers 2 to
  // 5 stay. All six have to be opened within the idle time for this to hold.
  for (int i = 0; i < 6; ++i) {
    clients.push_back(connect_to("127.0.0.1", limited.port()));
    ASSERT_GE(clients.back(), 0);
    send_all(clients.back(), request);
    EXPECT_EQ(read_one_answer(clients.back()), 200);
  }
  EXPECT_TRUE(closed_by_server(clients[0], std::chrono::milliseconds(200)));
  EXPECT_TRUE(closed_by_server(clients[1], std::chrono::milliseconds(200)));
  EXPECT_FALSE(closed_by_server(clients[5], std::chrono::milliseconds(50)));
  // The newest still answers.
  send_all(clients[5], request);
  EXPECT_EQ(read_one_answer(clients[5]), 200);
  for (int c : clients) ::close(c);
}

TEST(PreviewUrl, EncodesLikeEncodeUriComponent) {
  // Letters outside ASCII are encoded byte by byte from UTF-8, so é becomes %C3%A9. The marks in
  // "it's(ok)!~*" stay as they are. A slash is encoded as well, so a path passed through in one
  // piece would lose its separators.
  const std::pair<std::string, std::string> cases[] = {
      {"plain-name_1.mp4", "plain-name_1.mp4"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"x?y#z&w=v", "x%3Fy%23z%26w%3Dv"},
      {"it's(ok)!~*", "it's(ok)!~*"},
      {"été", "%C3%A9t%C3%A9"},
      {"a/b", "a%2Fb"},
      {"+:;@,$", "%2B%3A%3B%40%2C%24"},
  };
  for (const auto& [text, encoded] : cases)
    EXPECT_EQ(platform::encode_uri_component(text), encoded);
}

}  // namespace
}  // namespace velora::test
