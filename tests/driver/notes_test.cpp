// The notes the runs give on standard error, as lines, on small layouts of
// a disk file: a type that reads more or less than the disk holds, tracks
// an earlier disk left, and the disk errors let pass.
#include <gtest/gtest.h>

#include <bitset>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/earlier_disk.h"
#include "driver/ignored_errors.h"
#include "driver/read_notes.h"
#include "floppy/module_state.h"
#include "machine/drives_and_disks.h"

namespace {

using driver::RunTarget;
using machine::DataRate;
using machine::RecordedLayout;

// Both drives hold a disk file of the one layout given, or none.
class LaidOutDrives final : public machine::PcDrives {
 public:
  // Explicit, so a test has to name the class. A plain RecordedLayout still converts to the
  // optional parameter, which is how the read cases further down pass theirs.
  explicit LaidOutDrives(std::optional<RecordedLayout> layout) : layout_(layout) {}
  const machine::PcDrive& Drive(uint8_t) const override { return drive_; }
  const machine::DiskNature& DiskIn(uint8_t) const override { return disk_; }
  // The drive number is ignored, so drive A: and drive B: give the same layout. A letter in an
  // expected note therefore comes from the RunTarget of the case and not from these drives.
  std::optional<RecordedLayout> LayoutOf(uint8_t) const override { return layout_; }
  bool SaveDisks() override { return true; }
  std::optional<std::string> DriveDiskAt(const std::string&) const override {
    return std::nullopt;
  }
  void UseAtariType(uint8_t, bool) override {}

 private:
  std::optional<RecordedLayout> layout_;
  machine::PcDrive drive_;
  machine::DiskNature disk_;
};

// Leaves written_cylinders and written_heads at the defaults of RecordedLayout, as for a disk with
// no write run to tell apart. Cases at 500 kbps must pass the rate themselves.
RecordedLayout Layout(uint16_t cylinders, uint16_t heads, uint16_t sectors,
                      DataRate rate = DataRate::Kbps250) {
  RecordedLayout layout;
  layout.cylinders = cylinders;
  layout.heads = heads;
  layout.sectors_per_track = sectors;
  layout.rate = rate;
  return layout;
}

// As a write run leaves it: its own tracks, and an earlier disk's beyond.
RecordedLayout WrittenOver(RecordedLayout layout, uint16_t cylinders, uint16_t heads) {
  // The cylinders and heads already in the layout stay as they are and count everything on the
  // disk, old tracks included. With Layout(80, 2, 18) and 40, 1 the last run owns cylinders 0 to
  // 39 of side 0, and the rest belongs to the earlier disk.
  layout.written_cylinders = cylinders;
  layout.written_heads = heads;
  return layout;
}

// The target is the drive, counted from 0, and then the type: {1, 2} is drive B: read as type 2.
struct ShortDiskCase {
  const char* what;
  std::optional<RecordedLayout> layout;
  RunTarget target;
  // Counted from 0 in the order the type reads its tracks, so the same disk gives 40 for type 1
  // and 1 for type 4. The value floppy::kMostTracks stands for no track missing.
  uint16_t first_track_missing;
  std::string note;
};

// GoogleTest finds this overload by the type of its argument and prints the description when a
// case fails, instead of the raw bytes of the struct.
void PrintTo(const ShortDiskCase& c, std::ostream* os) { *os << c.what; }

class ShortDisk : public testing::TestWithParam<ShortDiskCase> {};

// Both functions get the same target and drives, so the track number and the sentence are checked
// against one another for each short disk.
TEST_P(ShortDisk, NamesTheFirstTrackMissingAndTheTypesThatReadIt) {
  const ShortDiskCase& c = GetParam();
  const LaidOutDrives drives(c.layout);
  EXPECT_EQ(driver::FirstTrackNotRecorded(c.target, drives), c.first_track_missing);
  // Given only before a track that is missing.
  if (c.first_track_missing < floppy::kMostTracks) {
    // The cases that expect kMostTracks do not get here, so their empty note is not compared. The
    // test without a layout below calls the function directly for that reason.
    EXPECT_EQ(driver::TrackNotRecordedNote(c.target, drives), c.note);
  }
}

// A disk of 40 cylinders and 2 sides read as type 2 has tracks 0 to 39 on side 0, and the type
// goes on to cylinder 40 there, so 40 is the first one missing. With 9 sectors a track even track
// 0 is incomplete, which gives 0. The hint "with -b" belongs to the list for drive B:; the lists
// for drive A: go without it.
INSTANTIATE_TEST_SUITE_P(
    Notes, ShortDisk,
    testing::Values(
        ShortDiskCase{"a one-sided disk read track first: side 1 starts at track 40",
                      Layout(40, 1, 18), {0, 1}, 40,
                      "the disk in drive A: is recorded on 40 cylinders and 1 side, less than "
                      "type 1 reads; the types that read all of it: 0"},
        ShortDiskCase{"a one-sided disk read head first: track 1 is on side 1",
                      Layout(40, 1, 18), {0, 4}, 1,
                      "the disk in drive A: is recorded on 40 cylinders and 1 side, less than "
                      "type 4 reads; the types that read all of it: 0"},
        ShortDiskCase{"a 360k disk read as 720k on drive B:", Layout(40, 2, 18), {1, 2}, 40,
                      "the disk in drive B: is recorded on 40 cylinders and 2 sides, less than "
                      "type 2 reads; the types that read all of it: 1, 4, 7 (with -b)"},
        ShortDiskCase{"tracks of fewer sectors than the type's: none is whole",
                      Layout(80, 2, 9), {0, 2}, 0,
                      "the disk in drive A: is recorded on 80 cylinders and 2 sides with 9 "
                      "sectors a track, less than type 2 reads; no drive type reads all of it"},
        ShortDiskCase{"a disk file of the whole type", Layout(40, 2, 18), {0, 1},
                      floppy::kMostTracks, ""},
        ShortDiskCase{"a disk file without a track, which the disk itself names",
                      Layout(0, 0, 0), {0, 1}, floppy::kMostTracks, ""},
        ShortDiskCase{"no layout known", std::nullopt, {0, 1}, floppy::kMostTracks, ""}));

// An unknown layout must give an empty string and not a note about a disk of zero cylinders.
TEST(TrackNotRecordedNote, IsNoneWithoutALayout) {
  EXPECT_EQ(driver::TrackNotRecordedNote({0, 1}, LaidOutDrives(std::nullopt)), "");
}

// The layout is not optional here, since each of these cases has a disk file with tracks. An empty
// list of notes means that the read gives none.
struct ReadCase {
  const char* what;
  RecordedLayout layout;
  RunTarget target;
  std::vector<std::string> notes;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class TracksNotRead : public testing::TestWithParam<ReadCase> {};

// Into a device or pipe, which cannot be read back: only the disk file's
// layout tells.
TEST_P(TracksNotRead, AreNamedWithTheTypesThatReadThem) {
  const ReadCase& c = GetParam();
  const LaidOutDrives drives(c.layout);
  // Comparing the whole vector checks the number of notes and their order too, so an extra note
  // fails the case even if the expected one is present.
  EXPECT_EQ(driver::ReadMistakeNotes("COPY.ATR", false, c.target, drives), c.notes);
}

// The sector count appears in a note when it is what differs: 80 cylinders and 2 sides fit type 2,
// but 36 sectors a track do not. After a write over a larger disk, the note depends on what the
// type reached. Type 1 reads just the 40 cylinders and 2 sides of the last run, so the old tracks
// are merely mentioned, whereas type 2 also read cylinders 40 to 79 of both sides and is told
// which types would have stopped in time.
INSTANTIATE_TEST_SUITE_P(
    Notes, TracksNotRead,
    testing::Values(
        ReadCase{"the type read it whole", Layout(40, 2, 18), {0, 1}, {}},
        ReadCase{"a 720k disk read as 360k", Layout(80, 2, 18), {0, 1},
                 {"the disk in drive A: is recorded on 80 cylinders and 2 sides, more than type 1 "
                  "reads; the types that read all of it: 2, 5, 8"}},
        ReadCase{"a 1.44M disk read as 720k", Layout(80, 2, 36, DataRate::Kbps500), {0, 2},
                 {"the disk in drive A: is recorded on 80 cylinders and 2 sides with 36 sectors "
                  "a track, more than type 2 reads; the types that read all of it: 3, 6"}},
        ReadCase{"a 360k write over a 720k disk, read as 360k",
                 WrittenOver(Layout(80, 2, 18), 40, 2), {0, 1},
                 {"the disk in drive A: is recorded on 40 cylinders and 2 sides by its last "
                  "write run, which type 1 reads; cylinders 40 to 79 of side 0 and cylinders 40 "
                  "to 79 of side 1 hold tracks of an earlier disk"}},
        ReadCase{"a 360k write over a 720k disk, read as 720k",
                 WrittenOver(Layout(80, 2, 18), 40, 2), {0, 2},
                 {"the disk in drive A: is recorded on 40 cylinders and 2 sides by its last "
                  "write run; type 2 read beside them cylinders 40 to 79 of side 0 and cylinders "
                  "40 to 79 of side 1, which hold tracks of an earlier disk; the types that read "
                  "all of it: 1, 4, 7"}},
        // Type 1 reaches cylinders 0 to 39 only, of the earlier disk's side 1.
        ReadCase{"a 180k write over a 720k disk, read as 360k",
                 WrittenOver(Layout(80, 2, 18), 40, 1), {0, 1},
                 {"the disk in drive A: is recorded on 40 cylinders and 1 side by its last write "
                  "run; type 1 read beside them cylinders 0 to 39 of side 1, which hold tracks of "
                  "an earlier disk; the types that read all of it: 0"}},
        ReadCase{"a 180k write over a 720k disk, read as 720k",
                 WrittenOver(Layout(80, 2, 18), 40, 1), {0, 2},
                 {"the disk in drive A: is recorded on 40 cylinders and 1 side by its last write "
                  "run; type 2 read beside them cylinders 40 to 79 of side 0 and cylinders 0 to "
                  "79 of side 1, which hold tracks of an earlier disk; the types that read all of "
                  "it: 0"}}));

// Type 0 writes 40 cylinders of side 0. Of 80 cylinders on 2 sides that leaves cylinders 40 to 79
// of side 0 and the whole of side 1, named as two separate ranges.
TEST(EarlierTracksNote, NamesTheTracksTheTypeDidNotWrite) {
  EXPECT_EQ(driver::EarlierTracksNote(Layout(80, 2, 18), "drive-a.imd", 0),
            "the disk file drive-a.imd still holds cylinders 40 to 79 of side 0 and cylinders 0 "
            "to 79 of side 1 of an earlier disk, which type 0 does not write; to start from an "
            "empty disk, remove the disk file and write again");
  // No note is due when the disk is exactly as large as the type, when the type covers more than
  // the disk holds, or when no layout is known.
  EXPECT_EQ(driver::EarlierTracksNote(Layout(40, 1, 18), "drive-a.imd", 0), "");
  EXPECT_EQ(driver::EarlierTracksNote(Layout(40, 2, 18), "drive-a.imd", 2), "");
  EXPECT_EQ(driver::EarlierTracksNote(std::nullopt, "drive-a.imd", 0), "");
}

// The error count and the tracks are independent: several errors can fall on one track, and the
// count can come with no track at all. The note must not work out one from the other.
struct IgnoredCase {
  uint32_t errors;
  std::vector<std::size_t> tracks;
  std::string note;
};

class IgnoredErrorsNote : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredErrorsNote, CountsTheErrorsAndListsTheirTracks) {
  std::bitset<floppy::kMostTracks> tracks;
  // The bitset starts empty, and set throws std::out_of_range for a track of kMostTracks or more,
  // so a case must stay below that.
  for (const std::size_t track : GetParam().tracks) tracks.set(track);
  // The namespace is needed, because IgnoredErrorsNote alone names the fixture class inside this
  // test.
  EXPECT_EQ(driver::IgnoredErrorsNote(GetParam().errors, tracks), GetParam().note);
}

// A plain pointer, so what stands to the left of the + in the cases has to be a std::string; two
// character pointers cannot be added.
constexpr const char* kBad = "; the disk may hold bad sectors";

// Neighbouring tracks are joined from three on: 5 and 6 stay apart as "5 and 6", while 0, 1, 2,
// 17, 40 become "0 to 2, 17 and 40". One error takes the singular, no errors give no note, and
// errors without a track drop the brackets altogether.
INSTANTIATE_TEST_SUITE_P(
    Notes, IgnoredErrorsNote,
    testing::Values(
        IgnoredCase{0, {}, ""},
        IgnoredCase{1, {5}, std::string("1 disk error was ignored (track 5)") + kBad},
        IgnoredCase{3, {5, 6}, std::string("3 disk errors were ignored (tracks 5 and 6)") + kBad},
        IgnoredCase{6, {0, 1, 2, 17, 40},
                    std::string("6 disk errors were ignored (tracks 0 to 2, 17 and 40)") + kBad},
        IgnoredCase{2, {157, 158, 159},
                    std::string("2 disk errors were ignored (tracks 157 to 159)") + kBad},
        IgnoredCase{2, {}, std::string("2 disk errors were ignored") + kBad}));

}  // namespace
