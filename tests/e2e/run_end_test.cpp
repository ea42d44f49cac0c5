// How a run ends, as a script and a user see it: the exit status of every
// way, the way out of a drive that cannot take the type, and the note on a
// disk read with a type that does not cover it.
#include <filesystem>
#include <functional>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One run and the exit status it must end with. In this table 0 stands for a run carried through,
// 1 for one that began and could not finish its work, and 2 for arguments or settings that were
// refused.
struct EndCase {
  const char* what;
  // Prepares the test's folder; the disk is the written type 0 disk.
  std::function<void(const fs::path& folder)> make;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> settings;
  // The answers typed at the error prompts. A prompt met after the last key ends the run with 1,
  // as the end-of-input row shows, so the row that ignores every error needs a key for each of
  // them: 40 * 19 = 760, as many as 40 tracks and their 720 sectors together.
  std::string keys;
  int exit_status;
};

// GoogleTest finds this by argument lookup and prints the case by its description instead of
// dumping the struct's bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

void Image(const fs::path& folder) { WriteBytes(folder / "GAME.ATR", MakeImage(720, true)); }
void Nothing(const fs::path&) {}
// Writes the bytes just as given, with nothing checked or added, so it serves for cut and
// malformed headers and for a whole image cut short.
void Header(const fs::path& folder, Bytes header) { WriteBytes(folder / "GAME.ATR", header); }

class RunEnd : public FloptraxTest, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, GivesTheExitStatusOfItsOutcome) {
  const EndCase& c = GetParam();
  InsertWrittenDisk();
  c.make(folder_.path());
  const Outcome outcome = Run(c.arguments, c.keys, c.settings);
  // The status alone would not tell which way the run took, so a failure also prints what it wrote
  // to both streams.
  EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.output << outcome.errors;
}

// Breaks, a failed save and a disk in use by another run end with 1, 1 and
// 2: the fault matrix holds those runs.
INSTANTIATE_TEST_SUITE_P(
    EveryWay, RunEnd,
    testing::Values(
        EndCase{"a disk written", Image, {"GAME.ATR"}, {}, "", 0},
        EndCase{"a disk written without verify", Image, {"-n", "GAME.ATR"}, {}, "", 0},
        EndCase{"a disk read", Nothing, {"-r", "BACK.ATR"}, {}, "", 0},
        EndCase{"Ignore at every disk error", Image, {"GAME.ATR"}, {{"FLOPTRAX_PROTECT_A", "1"}},
                std::string(40 * 19, 'i'), 0},
        EndCase{"Abort at a disk error", Image, {"GAME.ATR"}, {{"FLOPTRAX_PROTECT_A", "1"}}, "a", 1},
        EndCase{"the end of input at a disk error", Image, {"GAME.ATR"}, {{"FLOPTRAX_PROTECT_A", "1"}},
                "", 1},
        EndCase{"no image", Nothing, {"GAME.ATR"}, {}, "", 1},
        EndCase{"a header cut short", [](const fs::path& f) { Header(f, Bytes(10, 0x96)); }, {"GAME.ATR"}, {},
                "", 1},
        EndCase{"not an ATR image", [](const fs::path& f) { Header(f, Bytes(16, 0)); }, {"GAME.ATR"}, {}, "", 1},
        EndCase{"single density",
                [](const fs::path& f) { Header(f, Bytes{0x96, 0x02, 0x80, 0x16, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
                {"GAME.ATR"}, {}, "", 1},
        EndCase{"an invalid size", [](const fs::path& f) { Header(f, AtrHeaderBytes(100)); }, {"GAME.ATR"}, {}, "",
                1},
        EndCase{"an image shorter than its header",
                [](const fs::path& f) {
                  // The header still promises 720 sectors, but 5000 bytes hold only part of them.
                  // Header and track 0 take 16 + 3 * 128 + 15 * 256 = 4240 bytes, which leaves 760
                  // for track 1, where 18 * 256 = 4608 are needed. The data thus runs out after a
                  // complete first track and not at the start.
                  Bytes image = MakeImage(720, true);
                  image.resize(5000);
                  Header(f, image);
                },
                {"GAME.ATR"}, {}, "", 1},
        EndCase{"a type the drive cannot take", Image, {"-f3", "GAME.ATR"}, {}, "", 1},
        EndCase{"an image that cannot be made", Nothing, {"-r", "missing/BACK.ATR"}, {}, "", 1},
        EndCase{"no arguments", Nothing, {}, {}, "", 2},
        EndCase{"a wrong option", Image, {"-x", "GAME.ATR"}, {}, "", 2},
        EndCase{"no file name", Nothing, {"-r"}, {}, "", 2},
        EndCase{"a drive setting not accepted", Image, {"GAME.ATR"}, {{"FLOPTRAX_DRIVE_A", "3.5"}}, "", 2},
        EndCase{"a disk setting that is a folder", Image, {"GAME.ATR"}, {{"FLOPTRAX_DISK_A", "."}}, "", 2},
        EndCase{"a disk setting that ends in /", Image, {"GAME.ATR"}, {{"FLOPTRAX_DISK_A", "disks/"}}, "", 2}));

// On one screen, a report on standard error does not go on from the counter.
TEST_F(FloptraxTest, AReportPartWayAlongTheCounterStartsOnALineOfItsOwn) {
  // Ten bytes that do not begin with "IMD ", so the file is there but cannot be read as a disk.
  WriteBytes(disk_, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'd', 'i', 's', 'k'});
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  Launch launch = UserLaunch({"GAME.ATR"});
  // Both streams arrive in outcome.output in the order they were written; only so can the test see
  // where the report falls between the counter and the prompt.
  launch.errors_to_output = true;
  const Outcome outcome = RunFloptrax(launch);
  // The line break before "floptrax:" is what this test is about: without it the report would
  // follow "  0%" on the same line. No key is given, so the A after the prompt is the run's own
  // answer to the end of input.
  EXPECT_EQ(outcome.output,
            kBanner + SelectedType(kDriveTypes[0]) + "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                "\r\nfloptrax: " + disk_.string() +
                " is not a readable ImageDisk file (the file does not begin with \"IMD \", as every ImageDisk "
                "file does); it is left as it "
                "is and every disk operation on it fails\n"
                "\r\nError formatting track (status=0C, unsupported track or invalid media)\r\n"
                "on drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? A\r\n"
                "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

// --- a drive that cannot take the type --------------------------------------

struct HintCase {
  const char* drive_a;  // FLOPTRAX_DRIVE_A, nullptr for the default
  const char* drive_b;  // FLOPTRAX_DRIVE_B, nullptr for the default
  bool use_b;
  int type;
  // The exact text on standard error between "floptrax: " and the line's end.
  std::string hint;
};

// Unset drives are printed as "default", because streaming a null character pointer is undefined.
void PrintTo(const HintCase& c, std::ostream* os) {
  *os << "type " << c.type << " with A: " << (c.drive_a ? c.drive_a : "default") << ", B: "
      << (c.drive_b ? c.drive_b : "default") << (c.use_b ? ", -b" : "");
}

class IncompatibleDrive : public FloptraxTest, public testing::WithParamInterface<HintCase> {};

TEST_P(IncompatibleDrive, SaysWhatToDoOnStandardError) {
  const HintCase& c = GetParam();
  std::map<std::string, std::string> settings;
  if (c.drive_a) settings["FLOPTRAX_DRIVE_A"] = c.drive_a;
  if (c.drive_b) settings["FLOPTRAX_DRIVE_B"] = c.drive_b;
  std::vector<std::string> arguments{"-f" + std::to_string(c.type), "GAME.ATR"};
  // The option goes in front of the type: type 0 on drive B: gives -b -f0 GAME.ATR.
  if (c.use_b) arguments.insert(arguments.begin(), "-b");
  // A valid image, so that the drive is the only thing left to refuse.
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  Launch launch = UserLaunch(arguments, "", settings);
  // Done after UserLaunch, so that no value for A: that it may have filled in reaches the run. The
  // hint has to say "(the default)", which it can only do for a drive nobody set.
  if (!c.drive_a) launch.settings.erase("FLOPTRAX_DRIVE_A");
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[c.type]) +
                                "The selected atari disk drive type is not compatible with\r\n"
                                "your floppy drive!\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: " + c.hint + "\n");
  EXPECT_EQ(outcome.exit_status, 1);
  // The refusal comes before the disk file of drive A: is made; an accepted write would have made
  // it.
  EXPECT_FALSE(fs::exists(disk_));
}

// What each type needs, and the way out of each drive kind of A: beside the
// default 1.44M drive B:.
const std::string k525 = "needs a 360k or 1.2M drive: ";
const std::string k35 = "needs a 720k or 1.44M drive: ";
const std::string k144 = "needs a 1.44M drive: ";
// True only while drive B: is left at its default, as in each case that uses this text. It ends in
// "or " because the advice to set FLOPTRAX_DRIVE_A always follows.
const std::string kUseB = "use -b for drive B: (1.44M), or ";

// Builds 43 cases: 40 from the table of drive kinds and 3 written out. Kind 720k with type 3, for
// one, expects "drive A: is a 720k drive (FLOPTRAX_DRIVE_A); type 3 needs a 1.44M drive: use -b
// for drive B: (1.44M), or set FLOPTRAX_DRIVE_A=1.44M".
std::vector<HintCase> EveryIncompatibleCombination() {
  std::vector<HintCase> cases;
  const struct {
    const char* kind;
    std::string is;
    // The types tried on this kind, each of which must be refused. Type code 5 has two, one for
    // each setting the hint can advise.
    std::vector<int> types;
  } kinds[] = {
      {"360k", "a 360k drive (FLOPTRAX_DRIVE_A)", {2, 3, 5, 6, 8}},
      {"1.2M", "a 1.2M drive (FLOPTRAX_DRIVE_A)", {2, 3, 5, 6, 8}},
      {"720k", "a 720k drive (FLOPTRAX_DRIVE_A)", {0, 1, 3, 4, 6, 7}},
      {"1.44M", "a 1.44M drive (FLOPTRAX_DRIVE_A)", {0, 1, 4, 7}},
      {"2.88M", "a 2.88M drive (FLOPTRAX_DRIVE_A)", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"none", "no drive (FLOPTRAX_DRIVE_A)", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"5", "a drive of type code 5 (FLOPTRAX_DRIVE_A)", {0, 3}},
  };
  for (const auto& kind : kinds) {
    for (const int type : kind.types) {
      // Types 3 and 6 need 1.44M, types 2, 5 and 8 take either 3.5-inch kind, and 0, 1, 4 and 7
      // need a 5.25-inch drive. The next two lines compare this text to choose the advice, so the
      // three texts must stay different from each other.
      const std::string needs = type == 3 || type == 6 ? k144 : type == 2 || type == 5 || type == 8 ? k35 : k525;
      // 1.44M is advised for both 3.5-inch needs, since that drive meets either.
      const char* fix = needs == k144 ? "1.44M" : needs == k35 ? "1.44M" : "1.2M";
      // The default drive B: is 1.44M and cannot take the 5.25-inch types, so -b is no way out for
      // them.
      const std::string way_out = needs == k525 ? "" : kUseB;
      cases.push_back({kind.kind, nullptr, false, type,
                       "drive A: is " + kind.is + "; type " + std::to_string(type) + " " + needs + way_out +
                           "set FLOPTRAX_DRIVE_A=" + fix});
    }
  }
  // The defaults, and drive B:.
  cases.push_back({nullptr, nullptr, false, 3,
                   "drive A: is a 1.2M drive (the default); type 3 " + k144 + kUseB + "set FLOPTRAX_DRIVE_A=1.44M"});
  // The reverse of the cases above: B: was asked for, and the default A: would take the type, so
  // the hint starts with leaving out -b.
  cases.push_back({nullptr, nullptr, true, 0,
                   "drive B: is a 1.44M drive (the default); type 0 " + k525 +
                       "leave out -b for drive A: (1.2M), or set FLOPTRAX_DRIVE_B=1.2M"});
  // Both drives are 720k and neither takes type 6, so the hint names no other drive and only says
  // what to set.
  cases.push_back({"720k", "720k", true, 6,
                   "drive B: is a 720k drive (FLOPTRAX_DRIVE_B); type 6 " + k144 + "set FLOPTRAX_DRIVE_B=1.44M"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, IncompatibleDrive, testing::ValuesIn(EveryIncompatibleCombination()));

// --- a disk read with a type that does not cover it -------------------------

struct CoverCase {
  const char* what;
  int written_type;  // in a 1.44M drive A:
  int read_type;     // in drive A: of `read_drive`
  const char* read_drive;
  std::string note;  // after "floptrax: "; "" for none
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.what; }

class DiskNotCovered : public FloptraxTest, public testing::WithParamInterface<CoverCase> {};

// Two runs share one disk file: the first records it with one type, the second reads it back with
// another, each with its own kind of drive A:.
TEST_P(DiskNotCovered, IsNotedAfterTheRead) {
  const CoverCase& c = GetParam();
  const DriveType& written = kDriveTypes[c.written_type];
  WriteBytes(folder_ / "GAME.ATR", MakeImage(written.Sectors(), true));
  // A 1.44M drive refuses type 1, as the cases above show. It refuses types 0, 4 and 7 too, so a
  // new row written with one of those needs the 1.2M drive here as well.
  const char* write_drive = c.written_type == 1 ? "1.2M" : "1.44M";
  ASSERT_EQ(Run({"-n", "-f" + std::to_string(c.written_type), "GAME.ATR"}, "", {{"FLOPTRAX_DRIVE_A", write_drive}})
                .exit_status,
            0);
  // BACK.ATR is a new name, so no message about a replaced file joins the note on standard error.
  const Outcome outcome =
      Run({"-r", "-f" + std::to_string(c.read_type), "BACK.ATR"}, "", {{"FLOPTRAX_DRIVE_A", c.read_drive}});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  // The note is a remark and not a failure: the read still reports success and ends with 0.
  EXPECT_EQ(outcome.errors, c.note.empty() ? "" : "floptrax: " + c.note + "\n");
  EXPECT_EQ(outcome.exit_status, 0);
}

// Each read_drive must accept its read_type, or the run would end with the refusal tested above:
// 1.2M for types 0, 4 and 7, 1.44M for 2 and 8. In the first row type 0 reads 40 tracks of the 80
// * 2 = 160 recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskNotCovered,
    testing::Values(
        CoverCase{"a 720k disk read as 180k", 2, 0, "1.2M",
                  "the disk in drive A: is recorded on 80 cylinders and 2 sides, more than type 0 reads; the types that read all of it: "
                  "2, 5, 8"},
        CoverCase{"a 360k disk read as 180k", 1, 0, "1.2M",
                  "the disk in drive A: is recorded on 40 cylinders and 2 sides, more than type 0 reads; the types that read all of it: "
                  "1, 4, 7"},
        CoverCase{"a 720k disk read as 360k head first", 2, 4, "1.2M",
                  "the disk in drive A: is recorded on 80 cylinders and 2 sides, more than type 4 reads; the types that read all of it: "
                  "2, 5, 8"},
        CoverCase{"a 1.44M disk read as 180k", 3, 0, "1.2M",
                  "the disk in drive A: is recorded on 80 cylinders and 2 sides with 36 sectors a track, more than type 0 reads; the "
                  "types that read all of it: 3, 6"},
        // Every track of it read, but only half of each track's sectors.
        CoverCase{"a 1.44M disk read as 720k", 3, 2, "1.44M",
                  "the disk in drive A: is recorded on 80 cylinders and 2 sides with 36 sectors a track, more than type 2 "
                  "reads; the types that read all of it: 3, 6"},
        // Of the disk's format: the sector numbers on side 1 alone tell.
        CoverCase{"a 720k disk read as an XF551 720k", 2, 8, "1.44M",
                  "BACK.ATR was read with type 8, but the disk's sector numbers on side 1 are in the order of "
                  "types 2 and 5; only a file system tells them apart"},
        CoverCase{"a 360k disk read as an XF551 360k", 1, 7, "1.2M",
                  "BACK.ATR was read with type 7, but the disk's sector numbers on side 1 are in the order of "
                  "types 1 and 4; only a file system tells them apart"}));

}  // namespace
}  // namespace e2e
