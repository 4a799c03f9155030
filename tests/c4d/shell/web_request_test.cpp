// The web service request against a local HTTPS server with a certificate
// authority of the test: the form body, escaping, redirects (https only, a
// few), status codes, the time-outs, the body limit, certificate checks,
// the proxies of the environment, a proxy that tunnels the request and a
// failing proxy.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "C4D/shell/web_service_request.h"
#include "support/tls_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both spellings of each name, so that neither a proxy of the developer's machine nor a no_proxy
// exception can change how the loopback requests travel.
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                       "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

void clear_proxy_environment() {
  for (const char* v : kProxyVariables) unsetenv(v);
}

// The text of what `work` throws, or "" when it does not.
template <typename F>
std::string failure_of(F&& work) {
  // Only std::runtime_error is turned into text; an exception of another type leaves this function
  // and fails the test by itself.
  try {
    work();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::string();
}

// A loopback port that nothing listens on.
int closed_port() {
  // The port field stays 0, so bind lets the system pick a free port and getsockname reads it
  // back. The socket never listens and is closed, so a connection to that port is refused.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A plain http proxy on the loopback address that tunnels CONNECT requests
// to loopback ports, one connection at a time, and keeps the first line of
// every request. A client that speaks TLS to it gets the connection closed.
class ConnectProxy {
 public:
  // The listener is ready before the thread starts, so a client that connects before the first
  // accept waits in the backlog. On failure port_ stays 0 and no thread runs, which is why the
  // destructor asks joinable().
  ConnectProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // A non-fatal failure, because the fatal ASSERT macros return a value of type void and
      // cannot be used in a constructor.
      ADD_FAILURE() << "cannot listen for the proxy";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // The loop owns the client socket: its step expression closes it after each serve(),
      // whichever early return that took.
      for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; close(client)) serve(client);
    });
  }
  ~ConnectProxy() {
    // The order matters: shutdown wakes the thread, join waits for it, and only then is the
    // descriptor closed, so its number cannot be reused while the thread may still call accept on
    // it.
    shutdown(listener_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, as the proxy thread may append while the test reads.
  std::vector<std::string> request_lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void serve(int client) {
    // A client that connects and then sends nothing would otherwise block this thread, and with it
    // the join in the destructor; after 5 seconds recv fails and serve returns.
    const timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[4096];
    // The request head may arrive in several pieces, so reading goes on until the blank line or
    // until 8192 bytes are reached.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
      // An HTTP method starts with an upper-case letter, while a TLS handshake record starts with
      // byte 0x16. The cast is needed because isupper is undefined for negative values.
      if (!std::isupper(static_cast<unsigned char>(head[0]))) return;  // no http request: a TLS handshake
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      // Stored before the target is checked or connected, so requests that the proxy turns down
      // are listed too.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return;
    const int target = connect_loopback(std::atoi(line.c_str() + prefix.size()));
    if (target < 0) return;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    // With MSG_NOSIGNAL a peer that has gone makes send fail instead of raising SIGPIPE, which
    // would end the whole test process.
    send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    // Both ways until either side closes.
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    // Ten idle seconds end the tunnel. If both sides are ready the client goes first, and the next
    // poll reports the target again. A hang-up also sets revents; recv then returns 0 or less and
    // the loop ends.
    while (poll(fds, 2, 10000) > 0) {
      const int from = fds[0].revents ? 0 : 1;
      const ssize_t n = recv(fds[from].fd, buf, sizeof buf, 0);
      if (n <= 0 || send(fds[1 - from].fd, buf, size_t(n), MSG_NOSIGNAL) != n) break;
    }
    close(target);
  }
  // Returns a connected socket that the caller must close, or -1.
  static int connect_loopback(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    return -1;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(WebRequestQuery, ParametersAreEscapedAndJoined) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    const char* query;
  };
  // A pair with an empty name is dropped, while an empty value is kept as "k=". Escaping works on
  // UTF-8 bytes, so "ü" becomes %C3%BC, and a space becomes %20, not "+".
  const Case cases[] = {
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {{{"", "ignored"}, {"k", ""}}, "k="},
      {{{"text", "a b&c=d"}}, "text=a%20b%26c%3Dd"},
      {{{"grüße", "ä/?"}}, "gr%C3%BC%C3%9Fe=%C3%A4%2F%3F"},
      {{{"", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    WebServiceRequest r;
    for (const auto& [k, v] : c.params) r.add_parameter(k, v);
    EXPECT_EQ(r.query(), c.query);
  }
}

TEST(WebRequestProxies, EnvironmentProxiesForTheUrlsScheme) {
  struct Case {
    const char* variable;
    const char* value;
    const char* url;
    std::vector<std::string> proxies;
  };
  const Case cases[] = {
      // Without a scheme a proxy is an http proxy, also for https requests.
      {"https_proxy", "p:8080", "https://host/", {"http://p:8080"}},
      {"HTTPS_PROXY", "p", " HTTPS://host/", {"http://p"}},
      {"https_proxy", "http://q:3128", "https://host/", {"http://q:3128"}},
      {"https_proxy", "https://q:3128", "https://host/", {"https://q:3128"}},
      {"http_proxy", "q:3128", "http://host/", {"http://q:3128"}},
      {"HTTP_PROXY", "q:3128", "http://host/", {}},  // never the upper-case one
      {"https_proxy", "p:8080", "http://host/", {}},
      {"https_proxy", "p:8080", "ftp://host/", {}},
      {"https_proxy", "", "https://host/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " " + c.url);
    // Variables set by setenv last for the whole process; without this, the https_proxy of one
    // case would still be set in the next.
    clear_proxy_environment();
    setenv(c.variable, c.value, 1);
    EXPECT_EQ(system_proxies(c.url), c.proxies);
  }
  clear_proxy_environment();
  // The message quotes the URL unchanged, blanks included. ":x" has a colon but no scheme before
  // it, which is just as ill-formed.
  EXPECT_EQ(failure_of([] { system_proxies(" nocolon "); }), "Ill-formed URL \" nocolon \"");
  EXPECT_EQ(failure_of([] { system_proxies(":x"); }), "Ill-formed URL \":x\"");
}

struct WebRequestTest : ::testing::Test {
  void SetUp() override {
    clear_proxy_environment();
    ASSERT_TRUE(server.running());
  }
  void TearDown() override { clear_proxy_environment(); }
  // A request that trusts the test's authority.
  std::unique_ptr<WebServiceRequest> request() {
    auto r = std::make_unique<WebServiceRequest>();
    r->set_ca_file(server.ca_file());
    return r;
  }
  // Each test gets its own fixture object and so its own server, whose request list starts empty.
  test_support::TlsTestServer server;
};

TEST_F(WebRequestTest, PostsTheQueryAsFormBodyAndReadsKeyValueLines) {
  auto r = request();
  r->add_parameter("product", "slv");
  r->add_parameter("note", "a b");
  r->perform(server.url("/echo/"));
  const auto served = server.requests();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].method, "POST");
  EXPECT_EQ(served[0].path, "/echo/");  // nothing in the URL
  EXPECT_EQ(served[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(served[0].body, "product=slv&note=a%20b");
  EXPECT_EQ(r->response(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST_F(WebRequestTest, AnswersAndRedirects) {
  struct Case {
    const char* path;
    std::string failure;  // "" for success
    size_t served;        // requests the server saw
  };
  // The count includes the first request: /moved/ takes 2, and /loop/ takes one more than the
  // redirects allowed. The redirect to http is refused before anything further is sent.
  const Case cases[] = {
      {"/moved/", "", 2},
      {"/status/404/", "Unexpected HTTP response code 404", 1},
      {"/status/500/", "Unexpected HTTP response code 500", 1},
      {"/moved-http/", curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), 1},  // no redirect to http
      {"/loop/", curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS), size_t(WebServiceRequest::kMaxRedirects + 1)},
      {"/big/", "Response body larger than 65536 bytes", 1},
  };
  // The server keeps its list across the cases, so each one is judged by the growth: after the 2
  // requests of /moved/, a total of 3 means that /status/404/ took 1.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = request();
    r->add_parameter("k", "v");
    const std::string failure = failure_of([&] { r->perform(server.url(c.path)); });
    EXPECT_EQ(failure, c.failure);
    const auto served = server.requests();
    EXPECT_EQ(served.size() - before, c.served);
    before = served.size();
    if (failure.empty()) {
      EXPECT_EQ(served.back().path, "/echo/");
      EXPECT_EQ(r->response().at("a"), "1");
    }
  }
}

TEST_F(WebRequestTest, ServerOfAnotherAuthorityIsRefused) {
  WebServiceRequest r;  // the system's authorities only
  EXPECT_EQ(failure_of([&] { r.perform(server.url("/echo/")); }), curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  // The handshake fails before any HTTP is sent, so the server has no request to record.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(failure_of([&] { WebServiceRequest().perform("http://127.0.0.1:1/"); }),
            curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST_F(WebRequestTest, StalledServerEndsAtTheTotalTimeOutAndTheAbortFlagEndsItSooner) {
  auto r = request();
  r->set_limits({10, 800, 10});
  auto t0 = Clock::now();
  EXPECT_EQ(failure_of([&] { r->perform(server.url("/stall/")); }), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));

  auto s = request();
  // The request gets the flag's address and another thread sets it, so it is atomic and must
  // outlive both the request's work and that thread.
  std::atomic<bool> abort{false};
  s->set_abort_flag(&abort);
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abort = true;
  });
  t0 = Clock::now();
  // Non-fatal on purpose: a fatal check would return before the join, and destroying a joinable
  // std::thread terminates the process.
  EXPECT_EQ(failure_of([&] { s->perform(server.url("/stall/")); }), curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(8));
  stop.join();
}

TEST_F(WebRequestTest, AProxyWithoutASchemeIsAnHttpProxyThatTunnelsTheRequest) {
  // Declared before the request, so it is destroyed after it; the proxy's destructor waits for its
  // thread, which may still be serving a connection.
  ConnectProxy proxy;
  setenv("https_proxy", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  auto r = request();
  r->add_parameter("k", "v");
  EXPECT_EQ(failure_of([&] { r->perform(server.url("/echo/")); }), "");
  // A client that spoke TLS to the proxy would leave this list empty; the single CONNECT line
  // shows plain HTTP to the proxy, with the POST itself inside the tunnel.
  EXPECT_EQ(proxy.request_lines(),
            std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "k=v");
  EXPECT_EQ(r->response().at("a"), "1");
}

TEST_F(WebRequestTest, FailingProxyFailsTheRequestWithoutADirectAttempt) {
  setenv("https_proxy", ("127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  auto r = request();
  EXPECT_EQ(failure_of([&] { r->perform(server.url("/echo/")); }), curl_easy_strerror(CURLE_COULDNT_CONNECT));
  // The server is running and reachable, so a direct attempt would have shown up here.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
