// The checksums of an image: CRC32 through zlib, MD5, SHA-1 and SHA-256
// through Nettle.
#include "driver/image_checksums.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <string>

namespace driver {
namespace {

template <std::size_t kSize>
std::string Hex(const std::array<uint8_t, kSize>& digest) {
  std::string text;
  for (const uint8_t byte : digest) {
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02x", byte);
    text += pair.data();
  }
  return text;
}

}  // namespace

ImageChecksums::ImageChecksums() : crc32_(crc32(0L, Z_NULL, 0)) {
  md5_init(&md5_);
  sha1_init(&sha1_);
  sha256_init(&sha256_);
}

void ImageChecksums::Add(std::span<const uint8_t> bytes) {
  // zlib takes at most UINT_MAX bytes a call; an image is far smaller.
  crc32_ = crc32(crc32_, bytes.data(), static_cast<uInt>(bytes.size()));
  md5_update(&md5_, bytes.size(), bytes.data());
  sha1_update(&sha1_, bytes.size(), bytes.data());
  sha256_update(&sha256_, bytes.size(), bytes.data());
}

// Nettle's digest functions reset their context; copies keep this one going.
ImageDigests ImageChecksums::Digests() const {
  md5_ctx md5 = md5_;
  sha1_ctx sha1 = sha1_;
  sha256_ctx sha256 = sha256_;
  std::array<uint8_t, MD5_DIGEST_SIZE> md5_bytes{};
  std::array<uint8_t, SHA1_DIGEST_SIZE> sha1_bytes{};
  std::array<uint8_t, SHA256_DIGEST_SIZE> sha256_bytes{};
  md5_digest(&md5, md5_bytes.size(), md5_bytes.data());
  sha1_digest(&sha1, sha1_bytes.size(), sha1_bytes.data());
  sha256_digest(&sha256, sha256_bytes.size(), sha256_bytes.data());
  const std::array<uint8_t, 4> crc{static_cast<uint8_t>(crc32_ >> 24),
                                   static_cast<uint8_t>(crc32_ >> 16),
                                   static_cast<uint8_t>(crc32_ >> 8), static_cast<uint8_t>(crc32_)};
  return {Hex(crc), Hex(md5_bytes), Hex(sha1_bytes), Hex(sha256_bytes)};
}

}  // namespace driver
