#include "update/fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "util/text.h"
#include "util/version.h"

namespace pelko::update_fetch {
namespace {

constexpr int kMaxRedirects = 5;
constexpr long kReadBuffer = 128 * 1024;
constexpr char kUserAgent[] = "Pelko/" PELKO_VERSION;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_https(std::string_view url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool has_control(std::string_view url) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The address as the refusal shows it: control characters written as escapes, so a
// newline in it cannot break the text into lines of its own.
std::string visible(std::string_view url) {
  std::string out;
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// "Content-Length" as the download reports it: a plain unsigned decimal number with an
// optional leading "+", otherwise 0.
uint64_t parse_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

std::string trim_header(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return std::string(v);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// The absolute address a Location value points to, seen from base; the value itself
// when it cannot be resolved (it is then refused as a non-HTTPS target).
std::string resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  CurlText out;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &out.p, 0) != CURLUE_OK) {
    return location;
  }
  return out.p;
}

std::string status_text(long code, const std::string& url) {
  if (code == 403) return fill("拒绝访问（403）：{}\n仓库可能是私有的，或文件被防盗链拦截。", url);
  if (code == 404) return fill("更新清单不存在（404）：{}\n检查仓库里的 update.json 是否已推送。", url);
  return fill("服务器返回 {}：{}", code, url);
}

// State of one request (one hop of a redirect chain).
struct Exchange {
  CURL* curl = nullptr;
  const Handlers* handlers = nullptr;
  std::chrono::milliseconds read_timeout{};
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_activity;

  std::string base_url;           // the address of this request
  uint64_t content_length = 0;
  std::string location;           // the Location header of the current response
  bool opened = false;           // a final 2xx response handed to on_open
  bool stopped = false;          // a handler asked to stop
  bool connected = false;        // the TLS handshake has completed
  bool timed_out = false;        // nothing arrived for read_timeout
  long failed_status = 0;        // final status outside 2xx
  std::optional<std::string> redirect;  // where a 3xx pointed

  void touch() { last_activity = std::chrono::steady_clock::now(); }

  size_t on_header(std::string_view line) {
    touch();
    if (line.rfind("HTTP/", 0) == 0) {  // a new response starts (after a 1xx, say)
      content_length = 0;
      location.clear();
      return line.size();
    }
    if (line != "\r\n" && line != "\n") {
      if (header_is(line, "content-length")) content_length = parse_length(line.substr(15));
      if (header_is(line, "location")) location = trim_header(line.substr(9));
      return line.size();
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();  // interim response; the real one follows
    if (code >= 300 && code < 400 && !location.empty()) {
      redirect = resolve(base_url, location);
      return 0;  // the body of a redirect is of no interest
    }
    if (code < 200 || code >= 300) {
      failed_status = code;
      return 0;
    }
    opened = true;
    if (handlers->on_open && !handlers->on_open(content_length)) {
      stopped = true;
      return 0;
    }
    return line.size();
  }

  size_t on_body(std::string_view bytes) {
    touch();
    if (!opened) return bytes.size();
    if (handlers->on_data && !handlers->on_data(bytes)) {
      stopped = true;
      return 0;
    }
    return bytes.size();
  }

  int on_tick() {
    // Establishing the connection (TCP and TLS) is the connect time-out's business; the
    // read time-out only starts once the connection stands.
    if (!connected) {
      curl_off_t appconnect = 0;  // microseconds from the start to the finished handshake
      if (curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &appconnect) != CURLE_OK ||
          appconnect <= 0) {
        touch();
        return 0;
      }
      connected = true;
      auto at = started + std::chrono::microseconds(appconnect);
      if (at > last_activity) last_activity = at;
    }
    if (std::chrono::steady_clock::now() - last_activity >= read_timeout) {
      timed_out = true;
      return 1;
    }
    return 0;
  }
};

size_t header_cb(char* p, size_t size, size_t n, void* ud) {
  return static_cast<Exchange*>(ud)->on_header(std::string_view(p, size * n));
}
size_t write_cb(char* p, size_t size, size_t n, void* ud) {
  return static_cast<Exchange*>(ud)->on_body(std::string_view(p, size * n));
}
int xfer_cb(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(ud)->on_tick();
}

}  // namespace

std::string with_cache_buster(const std::string& url, uint64_t now_ms) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + std::to_string(now_ms);
}

Outcome fetch_url(const std::string& url, const HttpsOptions& options, const Handlers& handlers) {
  global_init();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string target = with_cache_buster(url, ms > 0 ? static_cast<uint64_t>(ms) : 0);

  auto unreachable = [](std::string why) {
    return Outcome{Outcome::Kind::RequestFailed, fill("网络不可达：{}", why)};
  };
  // Nothing but an https:// address is ever requested; any other (http:, file:,
  // javascript:, or one holding a line break) is refused as such, before the network.
  if (!starts_with_https(url) || has_control(url)) {
    return Outcome{Outcome::Kind::RequestFailed, fill(kAddressRefused, visible(url))};
  }

  for (int hop = 0;; ++hop) {
    Easy easy(curl_easy_init());
    if (!easy) return unreachable("cannot create an HTTP client");
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};

    HeaderList headers;
    for (const char* h : {"Accept: application/json, */*", "Accept-Encoding: identity"}) {
      curl_slist* next = curl_slist_append(headers.get(), h);
      if (!next) return unreachable("out of memory");
      headers.release();
      headers.reset(next);
    }

    Exchange ex;
    ex.curl = c;
    ex.handlers = &handlers;
    ex.base_url = target;
    ex.read_timeout = options.read_timeout;
    ex.touch();
    ex.started = ex.last_activity;

    // The settings behind "HTTPS only, certificate checked, redirects checked by us": a
    // client that refuses one of them is not used at all.
    if (curl_easy_setopt(c, CURLOPT_URL, target.c_str()) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK ||
        (!options.ca_file.empty() && curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()) != CURLE_OK)) {
      return unreachable("the HTTP client refused an HTTPS-only setting");
    }
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReadBuffer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, xfer_cb);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

    CURLcode rc = curl_easy_perform(c);

    if (ex.redirect) {
      if (hop + 1 > kMaxRedirects) {
        return unreachable(fill("too many redirects (more than {})", kMaxRedirects));
      }
      if (!starts_with_https(*ex.redirect)) {
        return unreachable(fill("redirect to a non-HTTPS address refused: {}", *ex.redirect));
      }
      target = *ex.redirect;
      continue;
    }
    if (ex.failed_status) return Outcome{Outcome::Kind::RequestFailed, status_text(ex.failed_status, url)};
    if (ex.stopped) return Outcome{Outcome::Kind::Stopped, {}};

    std::string why;
    if (ex.timed_out) {
      why = fill("no data received for {} ms (read timed out)", options.read_timeout.count());
    } else if (rc != CURLE_OK) {
      why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    if (!ex.opened) {
      return unreachable(why.empty() ? std::string("no response received") : why);
    }
    if (!why.empty()) return Outcome{Outcome::Kind::ReadFailed, why};
    return Outcome{Outcome::Kind::Done, {}};
  }
}

}  // namespace pelko::update_fetch
