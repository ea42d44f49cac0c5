/*
 * Checks which byte sequences count as a well-formed ImageDisk file: a text header and comment
 * ended by 1Ah, then whole tracks. Sample describes an image, Bytes turns it into the bytes of a
 * file, and the tests cut that, change single bytes or exchange its text. An image that stops
 * between two tracks is accepted, even with no tracks, and one that stops inside a track is not.
 */
#include "platform/disk_imd_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

using testing_support::ImdImage;
using testing_support::ImdSector;
using testing_support::ImdTrack;

// Goes through a real file because the writer works on a path. The folder is removed on return,
// after the bytes were read; binary mode and stream buffer iterators keep each byte as it is,
// white space included.
std::vector<uint8_t> Bytes(const ImdImage& image) {
  testing_support::TempDirectory folder;
  testing_support::WriteImdFile(folder / "disk.imd", image);
  std::ifstream stream(folder / "disk.imd", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)),
                              std::istreambuf_iterator<char>());
}

// Every kind of track: maps, a table of sector sizes, each kind of record.
ImdImage Sample() {
  ImdImage image;
  image.comment = "a comment\r\n";
  ImdTrack plain{3, 0, 0, {}};
  // The fourth value is the size code, 128 << code bytes: 1 goes with 256 here, 0 with 128 and 2
  // with 512 further down. The fifth is the kind of record; kind 0 has no data.
  plain.sectors.push_back({0, 0, 1, 1, 1, std::vector<uint8_t>(256, 1)});
  plain.sectors.push_back({0, 0, 2, 1, 2, std::vector<uint8_t>(256, 2)});
  plain.sectors.push_back({0, 0, 3, 1, 0, {}});
  image.tracks.push_back(plain);
  // The sectors give cylinder 7 and head 0 while the track is at 1 and 1, so both maps are needed.
  // Their sizes differ too, 128 and 512, which calls for the table of sizes.
  ImdTrack mapped{5, 1, 1, {}};
  mapped.sectors.push_back({7, 0, 1, 0, 5, std::vector<uint8_t>(128, 3)});
  mapped.sectors.push_back({7, 0, 2, 2, 8, std::vector<uint8_t>(512, 4)});
  image.tracks.push_back(mapped);
  return image;
}

TEST(ImageDiskFormatTest, TakesAWholeImageAndEveryImageCutBetweenTracks) {
  const std::vector<uint8_t> whole = Bytes(Sample());
  ImdImage first_only = Sample();
  first_only.tracks.pop_back();
  ImdImage no_tracks = Sample();
  no_tracks.tracks.clear();
  // The three lengths where a cut falls between tracks: the header alone, the header with the
  // first track, and the whole. Were two of them equal, the set would be smaller and the check
  // below would stop the test.
  const std::set<std::size_t> boundaries{Bytes(no_tracks).size(), Bytes(first_only).size(),
                                         whole.size()};
  ASSERT_EQ(boundaries.size(), 3u);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::span<const uint8_t> prefix(whole.data(), length);
    EXPECT_EQ(platform::IsWellFormedImageDisk(prefix), boundaries.count(length) == 1);
  }
}

TEST(ImageDiskFormatTest, RefusesFieldsOutOfRange) {
  const std::vector<uint8_t> whole = Bytes(Sample());
  // The length of an image without tracks is the offset at which the first track begins in the
  // whole one.
  const std::size_t track = Bytes([] {
                              ImdImage image = Sample();
                              image.tracks.clear();
                              return image;
                            }())
                                .size();
  // The first track starts with five bytes: mode, cylinder, head, sector count and size code.
  // Three sector numbers follow, so track + 8 is the kind of the first record, where 8 is the
  // highest allowed. In the head byte, 02h and 21h set bits that belong neither to the head number
  // nor to the two map flags.
  const struct {
    std::size_t offset;
    uint8_t value;
  } cases[] = {{0, 'X'},          {track, 10},    {track + 2, 0x02},
               {track + 2, 0x21}, {track + 4, 7}, {track + 8, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << int{c.value});
    // A fresh copy for each case, so that a refusal comes from one changed byte alone.
    std::vector<uint8_t> damaged = whole;
    damaged[c.offset] = c.value;
    EXPECT_FALSE(platform::IsWellFormedImageDisk(damaged));
  }
}

TEST(ImageDiskFormatTest, TakesOnlyAPlainTextHeaderAndComment) {
  const std::vector<uint8_t> whole = Bytes(Sample());
  // The text before the mark holds no 1Ah of its own, so the first one found ends the comment.
  // Everything from it on is valid and is joined to each text below, which leaves the text as the
  // only reason for a refusal.
  const auto tracks = std::find(whole.begin(), whole.end(), 0x1A);
  // Tabs and line ends are taken; bytes from 80h up, 7Fh and other control characters are not, in
  // the header line as in the comment. The last text is given with its length, since a plain
  // literal would stop at the zero byte.
  const struct {
    std::string text;  // from the start of the file to the 1Ah mark
    bool taken;
  } cases[] = {{"IMD 1.18: 01/01/2000 00:00:00\r\nplain text,\ttabbed\n", true},
               {"IMD ", true},
               {"IMD 1.18: 01/01/2000 00:00:00\r\n\xC3\xA9t\xC3\xA9", false},
               {"IMD \n\xFF" "el\x02\xFF", false},
               {"IMD 1.18: 01/01/2000 00:00:00\r\n\x7F", false},
               {"IMD 1.18\x80: 01/01/2000 00:00:00\r\n", false},
               {std::string("IMD 1.18: 01/01/2000 00:00:00\r\n\0", 33), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    bytes.insert(bytes.end(), tracks, whole.end());
    EXPECT_EQ(platform::IsWellFormedImageDisk(bytes), c.taken);
  }
}

}  // namespace
