// The usage text the program prints, as its users read it: twelve lines,
// inch signs after 5.25 and 3.5, CR LF line ends.
#pragma once

#include <string>

namespace testing_support {

inline const std::string kUsageText =
    "Usage: floptrax [-b] [-d] [-fX] [-n] [-r] filename.atr\r\n"
    "\r\n"
    "options:\r\n"
    "    -b : use drive B\r\n"
    "    -fX : set atari floppy drive type (X=0..8)\r\n"
    "          0=180k/5.25\" (this is the default)\r\n"
    "          1=360k/5.25\"        2=720k/3.5\"        3=1.44M/3.5\"\r\n"
    "          4=360k/5.25\"/head   5=720k/3.5\"/head   6=1.44M/3.5\"/head\r\n"
    "          7=360k/5.25\"/XF551  8=720k/3.5\"/XF551\r\n"
    "    -r : read disk (create ATR-image of disk)\r\n"
    "    -d : increase debug level by 1\r\n"
    "    -n : no verify when writing (DANGEROUS!)\r\n";

}  // namespace testing_support
