// Requests that web pages make are refused before routing; native clients
// are served as before. Runs over HTTP/1.1 and HTTP/2, and with a real
// headless Chromium.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/service.hpp"

namespace corvane::e2e {
namespace {

const std::string REFUSED = "Requests from web pages are not accepted";

std::string start_body(const std::string& arg) {
  return "{\"path\":\"" + demo_helper_path() + "\",\"arg\":\"" + arg + "\"}";
}

std::string logs() {
  const std::optional<RawReply> reply = exchange("GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return reply ? reply->body : "<no reply>";
}

struct HeaderCase {
  const char* name;
  std::vector<std::string> headers;  // "Name: value"
  bool refused;
};

const HeaderCase HEADER_CASES[] = {
    {"native", {}, false},
    {"address bar", {"Sec-Fetch-Site: none"}, false},
    {"localhost host", {"Host: localhost"}, false},
    {"origin", {"Origin: http://example.com"}, true},
    {"origin null", {"Origin: null"}, true},
    {"cross-site", {"Sec-Fetch-Site: cross-site"}, true},
    {"rebound host", {"Host: attacker.example:47890"}, true},
};

class WebRequestGuard : public ::testing::Test {
 protected:
  Service service_;
};

TEST_F(WebRequestGuard, Http1RefusesMarkedRequestsAndKeepsTheConnection) {
  RawConnection connection;
  ASSERT_TRUE(connection.connected());
  for (const HeaderCase& c : HEADER_CASES) {
    SCOPED_TRACE(c.name);
    std::string request = "POST /start HTTP/1.1\r\n";
    bool has_host = false;
    for (const std::string& h : c.headers) {
      request += h + "\r\n";
      has_host = has_host || h.rfind("Host:", 0) == 0;
    }
    if (!has_host) request += "Host: 127.0.0.1:47890\r\n";
    const std::string body = start_body("err:" + std::string(c.name) + "\\\\n");
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(connection.send(request));
    const std::optional<RawReply> reply = connection.read_reply();
    ASSERT_TRUE(reply.has_value());
    if (c.refused) {
      EXPECT_EQ(reply->status, 403);
      EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->body, REFUSED);
      EXPECT_TRUE(reply->header("date").has_value());
    } else {
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "");
      // The next start ends this child: let it write its line first.
      EXPECT_TRUE(eventually([&] { return logs().find(c.name) != std::string::npos; }));
    }
  }
  ASSERT_TRUE(
      connection.send("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(connection.read_reply().has_value());
  // Only the accepted starts launched anything.
  const std::string text = logs();
  for (const HeaderCase& c : HEADER_CASES) {
    EXPECT_EQ(text.find(c.name) != std::string::npos, !c.refused) << c.name << " in " << text;
  }
}

TEST_F(WebRequestGuard, Http2RefusesMarkedRequests) {
  for (const HeaderCase& c : HEADER_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"curl", "-s", "--http2-prior-knowledge", "-o",
                                  "-",    "-w", "\n%{http_code}"};
    for (const std::string& h : c.headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back("http://127.0.0.1:47890/ping");
    const CommandResult result = run_command(argv);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string expected_tail = c.refused ? REFUSED + "\n403" : "\n200";
    EXPECT_TRUE(result.out.ends_with(expected_tail)) << result.out;
  }
}

/// Serves one fixed page on a loopback port of its own until destroyed.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(PORT);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "page server cannot listen";
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  static constexpr unsigned short PORT = 8123;

 private:
  void serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const bool is_page = head.rfind("GET / ", 0) == 0;
      const std::string body = is_page ? page_ : "";
      const std::string reply =
          std::string(is_page ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
          "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
          std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string page_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(WebRequestGuard, HeadlessChromiumCannotStartOrStopTheHelper) {
  // What an attacking page does: no-cors POSTs whose Blob body has no type,
  // so no Content-Type header is sent at all.
  const std::string page = R"(<!doctype html><html><body><pre id="out">pending</pre><script>
async function go() {
  const r = [];
  const body = new Blob([JSON.stringify({path: ")" +
                           demo_helper_path() +
                           R"(", arg: "err:launched by a page\n;sleep:60000"})]);
  try { await fetch("http://127.0.0.1:47890/start", {method: "POST", mode: "no-cors", body}); r.push("start sent"); }
  catch (e) { r.push("start failed: " + e); }
  try { await fetch("http://127.0.0.1:47890/stop", {method: "POST", mode: "no-cors"}); r.push("stop sent"); }
  catch (e) { r.push("stop failed: " + e); }
  document.getElementById("out").textContent = r.join(";");
}
go();
</script></body></html>)";
  PageServer server(page);

  char profile[] = "/tmp/corvane-chromium-XXXXXX";
  ASSERT_NE(::mkdtemp(profile), nullptr);
  const CommandResult browser = run_command(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + std::string(profile), "--virtual-time-budget=10000", "--dump-dom",
       "http://127.0.0.1:" + std::to_string(PageServer::PORT) + "/"},
      120s);
  run_command({"rm", "-rf", profile});
  ASSERT_EQ(browser.exit_code, 0) << browser.err;
  // The page did send both requests; the service refused them.
  ASSERT_NE(browser.out.find("start sent;stop sent"), std::string::npos) << browser.out;
  EXPECT_EQ(logs(), "");

  // The same request from a native client (no Origin, no Content-Type) works.
  const std::string body = start_body("err:launched by a native client\\\\n;sleep:60000");
  const std::optional<RawReply> started =
      exchange("POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->status, 200);
  EXPECT_EQ(started->body, "");
  EXPECT_TRUE(eventually([] { return logs() == "launched by a native client\n"; })) << logs();
  const std::optional<RawReply> stopped =
      exchange("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->status, 200);
}

}  // namespace
}  // namespace corvane::e2e
