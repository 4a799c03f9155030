#pragma once
// One form-encoded POST to a web service over libcurl, answered with
// key=value lines. Only https is spoken, also by redirects (at most
// kMaxRedirects of them); the transfer is bounded by a connection time-out,
// a total time-out and a low-speed limit, and the answer's body by
// kMaxBodyBytes. A proxy of the standard proxy environment variables is
// used when one is set for the URL's scheme.
#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

typedef void CURL;

// The scheme of a URL: the text before its first ":" (white space around
// the URL trimmed), lower-cased. Throws std::runtime_error "Ill-formed URL
// "<url>"" when there is none.
std::string url_scheme(const std::string& url);

// The proxies for a URL from the environment: https_proxy (or HTTPS_PROXY)
// for https, http_proxy for http, none for other schemes. A value without
// a scheme ("host:port") is an http proxy: "http://" and the value. Empty
// when none is set.
std::vector<std::string> system_proxies(const std::string& url);

class WebServiceRequest {
 public:
  static constexpr size_t kMaxBodyBytes = 65536;
  static constexpr long kMaxRedirects = 3;

  struct Limits {
    long connect_seconds = 10;
    // The whole transfer, redirects included.
    long total_milliseconds = 30000;
    // A transfer slower than one byte per second for this long ends.
    long low_speed_seconds = 10;
  };

  // Throws std::runtime_error "Failed to initialize CURL" when libcurl
  // cannot make a handle, or libcurl's text when an option is refused.
  WebServiceRequest();
  ~WebServiceRequest();
  WebServiceRequest(const WebServiceRequest&) = delete;
  WebServiceRequest& operator=(const WebServiceRequest&) = delete;

  // Appends key=value, both URL-escaped, joined by "&"; an empty key is
  // ignored.
  void add_parameter(const std::string& key, const std::string& value);
  std::string query() const { return query_.str(); }

  // POSTs the query to the URL (through each proxy in turn until one
  // succeeds, or directly when there is none). Throws std::runtime_error
  // with libcurl's text, "Unexpected HTTP response code <code>" for an
  // answer other than 200, or "Response body larger than 65536 bytes".
  void perform(const std::string& url);

  // The body as key=value lines (trimmed); empty, after a log line, when it
  // cannot be read.
  std::map<std::string, std::string> response() const;
  const std::string& body() const { return body_; }

  void set_limits(const Limits& limits);
  // Certificate authorities to trust instead of the system's (a PEM file);
  // empty: the system's.
  void set_ca_file(const std::string& path);
  // Ends a running transfer (with an error) once it reads true.
  void set_abort_flag(const std::atomic<bool>* abort) { abort_ = abort; }
  // The proxy list of a URL (system_proxies unless replaced).
  std::function<std::vector<std::string>(const std::string&)> proxies = system_proxies;

  // libcurl's write callback: appends the received bytes to the body; 0
  // (which ends the transfer) when they do not fit.
  static size_t write_body(char* data, size_t size, size_t count, void* request);

 private:
  void send(const std::string& url);
  void option_failed(int code) const;

  CURL* curl_ = nullptr;
  std::ostringstream query_;
  std::string query_text_;
  std::string body_;
  bool body_too_large_ = false;
  const std::atomic<bool>* abort_ = nullptr;
};
