/*
 * Encodes bytes as standard Base64 and decodes it strictly. encode_to is the single writer and
 * handles three bytes at a time. encode sizes its buffer with base64_encoded_size and then trims
 * it, and base64_append writes straight into the grown tail of the caller's string. Decoding reads
 * groups of four through a 256-entry reverse table built at compile time.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace pelko {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the encoding of `in` at `dst`; returns the end of what was written.
char* encode_to(char* dst, std::string_view in, bool pad) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  // Each full group of three bytes packs into 24 bits and gives four 6-bit indexes: "Man"
  // (0x4D616E) gives 19, 22, 5 and 46, which is "TWFu".
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
    dst += 4;
  }
  // One leftover byte gives two characters, plus "==" when padding. Two leftover bytes give three
  // characters, plus "=". Without padding the output is shorter than base64_encoded_size.
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    if (pad) {
      *dst++ = '=';
      *dst++ = '=';
    }
  } else if (rest == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    if (pad) *dst++ = '=';
  }
  return dst;
}

std::string encode(std::string_view in, bool pad) {
  std::string out;
  out.resize(base64_encoded_size(in.size()));
  char* end = encode_to(out.data(), in, pad);
  // Shrinks the buffer from the padded size to the end that encode_to returned; with padding on,
  // the two are equal.
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& x : t) x = -1;
  // Every byte outside the alphabet stays -1, including "=", so decoding can reject it.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, true); }

void base64_append(std::string& out, std::string_view bytes) {
  size_t at = out.size();
  out.resize(at + base64_encoded_size(bytes.size()));
  encode_to(out.data() + at, bytes, true);
}
std::string base64_encode_unpadded(std::string_view bytes) { return encode(bytes, false); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // "=" counts as padding only in the third or fourth place of the last group. Anywhere else
      // it goes to the table and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return std::nullopt;  // data after padding
      v[k] = kTable[c];
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits left over under padding must be zero. "QQ==" decodes to "A", but "QR==" leaves 0x1000
    // set and is refused.
    if (pads == 2 && (w & 0xFFFF)) return std::nullopt;
    if (pads == 1 && (w & 0xFF)) return std::nullopt;
    out += static_cast<char>((w >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((w >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(w & 0xFF);
  }
  return out;
}

}  // namespace pelko
