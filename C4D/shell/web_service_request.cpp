/*
 * Wraps one libcurl handle that POSTs collected parameters and gathers the answer in memory. The
 * constructor sets the options that stay the same; add_parameter builds the query, and perform
 * picks a proxy or the direct way and leaves each attempt to send. During the transfer libcurl
 * calls back into write_body and on_progress, which can only stop it through their return values,
 * so send turns the outcome into exceptions afterwards. response reads the body that the latest
 * send left behind.
 */
#include "C4D/shell/web_service_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace {

// libcurl's global state, set up once when the plug-in is loaded, before
// any request.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
  ~CurlGlobal() { curl_global_cleanup(); }
};
const CurlGlobal init_curl_globally;

std::string trimmed(const std::string& s) {
  // The cast to unsigned char matters, since isspace is undefined for negative values. For a
  // string of white space only, b is the end and e the beginning, so the result is empty.
  const auto b = std::find_if_not(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
  const auto e = std::find_if_not(s.rbegin(), s.rend(), [](unsigned char c) { return std::isspace(c); }).base();
  return b < e ? std::string(b, e) : std::string();
}

std::string env(const char* name) {
  // An unset variable and one holding only white space both come out empty, so callers have a
  // single case to test.
  const char* v = std::getenv(name);
  return v ? trimmed(v) : std::string();
}

int on_progress(void* request_abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(request_abort);
  // A non-zero value makes libcurl end the transfer with an error. Without a flag the transfer
  // runs on.
  return abort && abort->load() ? 1 : 0;
}

}  // namespace

std::string url_scheme(const std::string& url) {
  const std::string u = trimmed(url);
  const size_t colon = u.find(':');
  if (colon == std::string::npos || colon == 0) throw std::runtime_error("Ill-formed URL \"" + url + "\"");
  std::string scheme = u.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return scheme;
}

std::vector<std::string> system_proxies(const std::string& url) {
  const std::string scheme = url_scheme(url);
  std::string proxy;
  if (scheme == "https") {
    proxy = env("https_proxy");
    if (proxy.empty()) proxy = env("HTTPS_PROXY");
  } else if (scheme == "http") {
    // Only the lower-case name: the upper-case one may come from a request
    // header in a CGI environment.
    proxy = env("http_proxy");
  }
  if (proxy.empty()) return {};
  // A proxy without a scheme ("host:port", the common form) is spoken to in
  // plain http, as libcurl and other tools read these variables; an https
  // request goes through it as a tunnel (CONNECT).
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return {proxy};
}

WebServiceRequest::WebServiceRequest() {
  curl_ = curl_easy_init();
  if (!curl_) throw std::runtime_error("Failed to initialize CURL");
  try {
    // The handle keeps this address for write_body, so the object must stay where it was built.
    option_failed(curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this));
    option_failed(curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &WebServiceRequest::write_body));
    option_failed(curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L));
    option_failed(curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 10L));
    // Only https, also where a redirect leads, and only a few redirects.
    option_failed(curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https"));
    option_failed(curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    option_failed(curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, kMaxRedirects));
    // The request may run on any thread: no signals for time-outs.
    option_failed(curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L));
    option_failed(curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &on_progress));
    // libcurl calls the progress function only with this option at 0; without it the abort flag
    // would not be looked at.
    option_failed(curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L));
    set_limits(Limits());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // released here.
    curl_easy_cleanup(curl_);
    throw;
  }
}

WebServiceRequest::~WebServiceRequest() { curl_easy_cleanup(curl_); }

// Throws on failure and returns nothing, despite a name that reads like a question.
void WebServiceRequest::option_failed(int code) const {
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(CURLcode(code)));
}

void WebServiceRequest::set_limits(const Limits& limits) {
  option_failed(curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds));
  option_failed(curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, limits.total_milliseconds));
  // The limit is in bytes per second and works together with the next option: by default, 10
  // seconds below 1 byte per second end the transfer.
  option_failed(curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L));
  option_failed(curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds));
}

void WebServiceRequest::set_ca_file(const std::string& path) {
  option_failed(curl_easy_setopt(curl_, CURLOPT_CAINFO, path.empty() ? nullptr : path.c_str()));
}

void WebServiceRequest::add_parameter(const std::string& key, const std::string& value) {
  if (key.empty()) return;
  char* k = curl_easy_escape(curl_, key.data(), int(key.size()));
  char* v = curl_easy_escape(curl_, value.data(), int(value.size()));
  // Either call may fail alone; curl_free accepts null, so both pointers are released without a
  // further test.
  if (!k || !v) {
    curl_free(k);
    curl_free(v);
    throw std::runtime_error("Failed to escape the request parameter " + key);
  }
  // The write position is 0 only before the first parameter: a=1 followed by b with the value "x
  // y" gives "a=1&b=x%20y".
  if (query_.tellp() > 0) query_ << "&";
  query_ << k << "=" << v;
  curl_free(k);
  curl_free(v);
}

size_t WebServiceRequest::write_body(char* data, size_t size, size_t count, void* request) {
  auto* self = static_cast<WebServiceRequest*>(request);
  const size_t n = size * count;
  // A body of exactly 65536 bytes is accepted. The flag is needed because libcurl reports a
  // refused write only as a general write error.
  if (self->body_.size() + n > kMaxBodyBytes) {
    self->body_too_large_ = true;
    return 0;
  }
  try {
    self->body_.append(data, n);
  } catch (...) {
    // An exception must not pass through libcurl's C frames, so a failed allocation becomes a
    // short count, which ends the transfer.
    return 0;
  }
  return n;
}

void WebServiceRequest::send(const std::string& url) {
  // Each attempt starts with an empty body, so what a failed proxy delivered does not mix with the
  // next answer.
  body_.clear();
  body_too_large_ = false;
  option_failed(curl_easy_setopt(curl_, CURLOPT_URL, url.c_str()));
  // libcurl keeps only the pointer given to CURLOPT_POSTFIELDS, so the text lives in a member that
  // must not change until the transfer ends.
  query_text_ = query_.str();
  option_failed(curl_easy_setopt(curl_, CURLOPT_POST, 1L));
  option_failed(curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, long(query_text_.size())));
  option_failed(curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, query_text_.c_str()));
  // Passed on at each send, because set_abort_flag merely stores the pointer. The const_cast suits
  // libcurl's untyped argument; on_progress only reads the flag.
  option_failed(curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort_)));
  const CURLcode result = curl_easy_perform(curl_);
  // Tested before the result, whose general write error would otherwise hide the real reason.
  if (body_too_large_)
    throw std::runtime_error("Response body larger than " + std::to_string(kMaxBodyBytes) + " bytes");
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
  long code = 0;
  option_failed(curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code));
  if (code != 200) throw std::runtime_error("Unexpected HTTP response code " + std::to_string(code));
}

void WebServiceRequest::perform(const std::string& url) {
  const std::vector<std::string> list = proxies ? proxies(url) : std::vector<std::string>();
  if (list.empty()) {
    // Direct: the environment was asked above, so libcurl must not pick a
    // proxy of its own.
    option_failed(curl_easy_setopt(curl_, CURLOPT_PROXY, ""));
    send(url);
    return;
  }
  std::string failure;
  for (const std::string& proxy : list) {
    option_failed(curl_easy_setopt(curl_, CURLOPT_PROXY, proxy.c_str()));
    try {
      send(url);
      return;
    } catch (const std::runtime_error& e) {
      // Only the last proxy's failure reaches the caller. With two proxies, a refusal by the first
      // is lost once the second fails too.
      failure = e.what();
    }
  }
  throw std::runtime_error(failure);
}

std::map<std::string, std::string> WebServiceRequest::response() const {
  try {
    return vlx::parse_key_value_lines(body_);
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Exception during WebServiceRequest::response(): ") + e.what(), vlx::LogLevel::Error);
    return {};
  }
}
