// One HTTPS GET for the self-update (manifest and installer), through libcurl.
//
// Only https:// addresses are requested, with the server's certificate verified; the
// request address gets the cache-busting parameter "t=<ms since epoch>"; redirects are
// followed by this module (at most 5, each to an https:// address); only a final 2xx
// status opens the body. Blocking; any thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "update/update.h"

namespace pelko::update_fetch {

struct Handlers {
  // The final response is a 2xx; content_length is its Content-Length header as a plain
  // unsigned decimal number (an optional leading "+"), 0 when absent or not a number.
  // Return false to stop without reading the body.
  std::function<bool(uint64_t content_length)> on_open;
  // The next piece of the body, in order. Return false to stop reading.
  std::function<bool(std::string_view bytes)> on_data;
};

// The failure for an address that is not https:// or holds a control character; the
// placeholder gets the address with its control characters escaped.
inline constexpr const char* kAddressRefused =
    "更新地址被拒绝：只接受以 https:// 开头、不含换行等控制字符的地址，没有发出请求。地址：{}";

struct Outcome {
  enum class Kind {
    Done,           // the whole body was read
    Stopped,        // a handler returned false
    RequestFailed,  // no 2xx response was opened; text is the user's failure text
    ReadFailed,     // the body broke off after on_open; text describes the fault
  };
  Kind kind = Kind::Done;
  std::string text;
};

// url is used as given (untrimmed, unescaped); status texts name it without the
// cache-busting parameter.
Outcome fetch_url(const std::string& url, const HttpsOptions& options, const Handlers& handlers);

// url followed by "&" (when it holds a "?") or "?" and "t=" with the given milliseconds.
std::string with_cache_buster(const std::string& url, uint64_t now_ms);

}  // namespace pelko::update_fetch
