// UTF-8 validation and lossy decoding (maximal-subpart replacement), UTF-16 decoding.
#include "util/utf.h"

namespace pelko {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }
}  // namespace

// Requires i < s.size(). On success i moves past the whole sequence; on failure it stops at the
// byte that broke it, so that byte is decoded afresh on the next call: E2 82 41 yields U+FFFD,
// then 'A'.
char32_t next_code_point(std::string_view s, size_t& i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // Lead bytes C0, C1 and F5–FF, and stray continuation bytes 80–BF, fall to the else branch and
  // become one U+FFFD each.
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    // The narrowed second-byte ranges rule out overlong forms after E0 and F0, the surrogates
    // D800–DFFF after ED, and values above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    // A sequence cut off by the end of the text consumes all remaining bytes and returns one
    // replacement.
    if (j >= s.size()) {
      i = j;
      return kReplacement;
    }
    unsigned char c = static_cast<unsigned char>(s[j]);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (!in(c, l, h)) {
      i = j;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i = j;
  return cp;
}

// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = next_code_point(bytes, i);
    // A decoded U+FFFD is an error only when its bytes are not the encoded replacement character
    // itself.
    if (cp == kReplacement && bytes.substr(start, i - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    char32_t cp = next_code_point(bytes, i);
    // Each maximal invalid part becomes one U+FFFD; valid sequences, a real EF BF BD included, are
    // copied as they are.
    if (cp == kReplacement)
      append_utf8(out, kReplacement);
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

namespace {
template <bool Lossy>
bool decode16(std::string_view bytes, Utf16Order order, std::string& out) {
  auto unit = [&](size_t k) -> char16_t {
    unsigned char a = static_cast<unsigned char>(bytes[2 * k]);
    unsigned char b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return order == Utf16Order::LittleEndian ? static_cast<char16_t>(a | (b << 8))
                                             : static_cast<char16_t>((a << 8) | b);
  };
  size_t n = bytes.size() / 2;
  out.reserve(n * 2);
  for (size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < n) {
        char16_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          ++k;
          continue;
        }
      }
      // A lone high surrogate, like a lone low one below, ends strict decoding or becomes U+FFFD
      // in lossy mode.
      if (!Lossy) return false;
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      if (!Lossy) return false;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  // An odd trailing byte cannot form a unit; it fails strict decoding or adds one U+FFFD at the
  // end.
  if (bytes.size() % 2) {
    if (!Lossy) return false;
    append_utf8(out, kReplacement);
  }
  return true;
}
}  // namespace

std::optional<std::string> utf16_decode(std::string_view bytes, Utf16Order order) {
  std::string out;
  // On failure the partly filled output is dropped.
  if (!decode16<false>(bytes, order, out)) return std::nullopt;
  return out;
}

std::string utf16_decode_lossy(std::string_view bytes, Utf16Order order) {
  std::string out;
  decode16<true>(bytes, order, out);
  return out;
}

}  // namespace pelko
