// The sector orders of an Atari track as plain lists, worked out by hand
// once for every test that checks a track against them: the logical sector
// at each physical position (format order), and the order the sectors are
// transferred in (transfer order), of 18 and of 36 sectors a track.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

inline const std::vector<uint8_t> kFormatOrder18{1, 12, 4, 15, 7, 18, 10, 2,  13,
                                                 5, 16, 8, 11, 3, 14, 6,  17, 9};
inline const std::vector<uint8_t> kTransferOrder18{1,  4,  7,  10, 13, 16, 11, 14, 17,
                                                   12, 15, 18, 2,  5,  8,  3,  6,  9};
inline const std::vector<uint8_t> kFormatOrder36{1,  26, 15, 4,  29, 18, 7,  32, 21, 10, 35, 24,
                                                 13, 2,  27, 16, 5,  30, 19, 8,  33, 22, 11, 36,
                                                 25, 14, 3,  28, 17, 6,  31, 20, 9,  34, 23, 12};
inline const std::vector<uint8_t> kTransferOrder36{1,  4,  7,  10, 13, 16, 19, 22, 25, 28, 31, 34,
                                                   26, 29, 32, 35, 2,  5,  8,  11, 14, 17, 20, 23,
                                                   15, 18, 21, 24, 27, 30, 33, 36, 3,  6,  9,  12};

}  // namespace testing_support
