// Character properties and case mapping, delegated to ICU.
#include "util/unicode.h"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "util/utf.h"

namespace pelko {

bool is_unicode_whitespace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// Advances one code point at a time and stops at the first one that is not white space; invalid
// bytes decode to U+FFFD, which is not white space, so they stop the trim.
std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t cp = next_code_point(s, j);
    if (!is_unicode_whitespace(cp)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward and remember where the last non-white-space character ends.
  size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t cp = next_code_point(s, i);
    // end is the byte offset just past the last non-white character, so an empty or all-white text
    // yields an empty view.
    if (!is_unicode_whitespace(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool has_non_whitespace(std::string_view s) { return !trim_start(s).empty(); }

namespace {
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
}  // namespace

std::string to_lower(std::string_view input) {
  std::string src = is_valid_utf8(input) ? std::string(input) : utf8_lossy(input);
  bool ascii = true;
  for (unsigned char c : src) ascii = ascii && c < 0x80;
  // Text made only of ASCII bytes skips ICU and just maps A-Z.
  if (ascii) return ascii_lower(src);

  // One case map per thread, opened on that thread's first non-ASCII call and closed by
  // CaseMapCloser when the thread ends; if opening fails, this and every later call on the thread
  // return the UTF-8-cleaned input unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &err));
  }();
  if (!map) return src;
  std::string out(src.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &err);
    // Lower-casing can lengthen the text, so the buffer starts 16 bytes larger; on overflow ICU
    // reports the needed length in n, and the second attempt uses that length plus one.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return src;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return src;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes 0x80 and above are left alone, so multi-byte UTF-8 sequences pass through intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace pelko
