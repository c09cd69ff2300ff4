/*
 * Writes and checks the transfer tests' known-content files: write_pattern_file produces a seeded
 * pseudo-random byte stream, and file_sha256 hashes any file with OpenSSL's EVP digest interface
 * so a test can compare a sent file with what arrived.
 */
#include "support/pattern_file.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <openssl/evp.h>

#include "util/hex.h"

namespace pelko::test {

// Reads in 1 MiB chunks, so memory use does not grow with the file's size.
std::string file_sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives "" rather than a digest, so it never matches a real hash.
  if (!in) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // gcount() is the byte count of the last read, so the final short chunk, or an empty read at
    // end of file, adds only what was actually read.
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

void write_pattern_file(const std::string& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // One block is 65536 words, 262144 bytes; the generator state `x` carries over between blocks,
  // so the stream never restarts.
  std::vector<uint32_t> block(1 << 16);
  // The seed is mixed into the starting state; the same seed and size always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  uint64_t left = size;
  while (left > 0) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    // The last block is cut to what is left: size 10 writes only the first 10 bytes of the first
    // block, and size 0 leaves an empty, truncated file.
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * 4));
    // Words are written in the machine's byte order, so the file's bytes, and its digest, depend
    // on that order.
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace pelko::test
