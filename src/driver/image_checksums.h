// The checksums of an image that preservation catalogues record, taken of
// its bytes as they are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace driver {

struct ImageDigests {
  std::string crc32;  // lower-case hexadecimal, as crc32(1), md5sum and the like print them
  std::string md5;
  std::string sha1;
  std::string sha256;
};

class ImageChecksums {
 public:
  ImageChecksums();
  void Add(std::span<const uint8_t> bytes);
  // Of the bytes added so far.
  ImageDigests Digests() const;

 private:
  unsigned long crc32_;
  md5_ctx md5_;
  sha1_ctx sha1_;
  sha256_ctx sha256_;
};

}  // namespace driver
