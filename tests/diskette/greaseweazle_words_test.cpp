// gw's words as gw 1.23 prints them (the lines here are the real gw's, on
// the simulated adapter): its output split into lines, the failure it
// reports, its track lines with and without the drive's own position, and
// what they tell of the tracks gw wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskette/greaseweazle_command.h"
#include "diskette/greaseweazle_log.h"

namespace {

using diskette::GwOutput;
using diskette::GwTrack;
using diskette::GwTrackLog;

// Feeds each piece to GwOutput as one Take, then ends it, and returns the lines handed to the
// callback. On the way it checks that lines() kept the same ones in the same order. A given
// failure is always overwritten, with an empty string when gw reported none, so one string can
// serve several calls.
std::vector<std::string> LinesOf(std::initializer_list<std::string_view> pieces, std::string* failure = nullptr) {
  std::vector<std::string> seen;
  // The callback writes to seen by reference, so seen has to be declared before output and outlive
  // it.
  GwOutput output([&](const std::string& line) { seen.push_back(line); });
  for (const std::string_view piece : pieces) output.Take(piece);
  // Without End a last line that has no line end, such as "Found 720", could not be known to be
  // complete.
  output.End();
  EXPECT_EQ(output.lines(), seen);
  if (failure != nullptr) *failure = output.failure();
  return seen;
}

TEST(GwOutput, EndsLinesAtLineFeedOrCarriageReturnAndAtTheEnd) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(LinesOf({"Writing c=0-39:h=0\nT0.0: Writing Track (Flux)\n"}),
            (Lines{"Writing c=0-39:h=0", "T0.0: Writing Track (Flux)"}));
  // A line gw draws anew ends in CR; CR LF is one end.
  EXPECT_EQ(LinesOf({"T0.0: 10%\rT0.0: 50%\r", "\nAll tracks verified\r\n"}),
            (Lines{"T0.0: 10%", "T0.0: 50%", "All tracks verified"}));
  // Pieces as the pipe brings them, a line split between them, no end.
  EXPECT_EQ(LinesOf({"T1.0 -> Dri", "ve 2.0: Writing", " Track\nFound 720"}),
            (Lines{"T1.0 -> Drive 2.0: Writing Track", "Found 720"}));
}

TEST(GwOutput, ReportsTheFirstCommandFailedElseTheFatalError) {
  std::string failure;
  // Two commands fail here and the first one is kept; the failed seek after it does not replace
  // it.
  LinesOf({"T0.0: Writing Track (Flux)\n", "Command Failed: WriteFlux: Disk is Write Protected\n",
           "Command Failed: Seek: Track 0 not found\n"},
          &failure);
  EXPECT_EQ(failure, "Command Failed: WriteFlux: Disk is Write Protected");
  // The fatal error's heading says nothing by itself, so the line after it is joined on with a
  // space. The retry line before it tells of a verify failure but is not taken for the failure.
  LinesOf({"T10.0 -> Drive 20.0: Writing Track (Verify Failure: Retry #3)\n", "** FATAL ERROR:\n",
           "Failed to verify Track 10.0\n"},
          &failure);
  EXPECT_EQ(failure, "** FATAL ERROR: Failed to verify Track 10.0");
  // A failed command wins over a fatal error that follows it, and the CR of its line end does not
  // get into the text.
  LinesOf({"Command Failed: GetFluxStatus: No Index\r\n", "** FATAL ERROR:\n", "Other\n"}, &failure);
  EXPECT_EQ(failure, "Command Failed: GetFluxStatus: No Index");
  LinesOf({"All tracks verified\n"}, &failure);
  EXPECT_EQ(failure, "");
}

TEST(GwTrackLine, TakesTheImagesTrackWithOrWithoutTheDrivesPosition) {
  // For a line that is no track line, the numbers and text are mere fillers and are not compared.
  struct Case {
    const char* line;
    bool track_line;
    unsigned cylinder, head;
    const char* text;
  };
  // The track is the image's, not the drive's: "T39.1 <- Drive 78.1" gives cylinder 39, head 1,
  // and the 78 is dropped. Either arrow will do, but "=>" will not, nor a drive position without
  // its head, as in "Drive 2". Both cylinder and head need their digits, so "T1: x" and "T.0: x"
  // are refused.
  const Case cases[] = {
      {"T0.0: Writing Track (Flux: 200.0ms period)", true, 0, 0, "Writing Track (Flux: 200.0ms period)"},
      {"T1.0 -> Drive 2.0: Writing Track (Verify Failure: Retry #1)", true, 1, 0,
       "Writing Track (Verify Failure: Retry #1)"},
      {"T39.1 <- Drive 78.1: IBM MFM (18/18 sectors) from Raw Flux", true, 39, 1,
       "IBM MFM (18/18 sectors) from Raw Flux"},
      {"T3.1: Giving up: 18 sectors missing", true, 3, 1, "Giving up: 18 sectors missing"},
      {"Writing c=0-39:h=0:step=2", false, 0, 0, ""},
      {"T1.0 => Drive 2.0: x", false, 0, 0, ""},
      {"T1.0 -> Drive 2: x", false, 0, 0, ""},
      {"T1: x", false, 0, 0, ""},
      {"Cyl-> 0         1", false, 0, 0, ""},
      {"T.0: x", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto track = diskette::ParseTrackLine(c.line);
    ASSERT_EQ(track.has_value(), c.track_line);
    // An empty optional must not be read below; the row has already passed by not being a track
    // line.
    if (!track) continue;
    EXPECT_EQ(track->cylinder, c.cylinder);
    EXPECT_EQ(track->head, c.head);
    EXPECT_EQ(track->text, c.text);
  }
}

// Drops what Take returns, whether the line began a new track; a test that needs it calls Take
// itself.
GwTrackLog LogOf(const std::vector<std::string>& lines) {
  GwTrackLog log;
  for (const std::string& line : lines) log.Take(line);
  return log;
}

TEST(GwTrackLog, ATrackIsWrittenOnceTheNextBeginsOrGwSaysItVerified) {
  const std::vector<std::string> lines = {
      "Writing c=0-39:h=0:step=2",
      "T0.0: Writing Track (Flux: 200.0ms period, 220.0 ms total, Terminate at index)",
      "T1.0 -> Drive 2.0: Writing Track (Flux: 200.0ms period, 220.0 ms total, Terminate at index)",
      "T1.0 -> Drive 2.0: Writing Track (Verify Failure: Retry #1)",
      "T2.0 -> Drive 4.0: Writing Track (Flux: 200.0ms period, 220.0 ms total, Terminate at index)"};
  GwTrackLog log;
  std::vector<bool> began;
  for (const std::string& line : lines) began.push_back(log.Take(line));
  // The heading begins no track, and the retry of T1.0 goes on with the one already begun, so both
  // give false.
  EXPECT_EQ(began, (std::vector<bool>{false, true, true, false, true}));
  // Three tracks have begun, but only T0.0 and T1.0 were followed by another. T2.0 may be half
  // written, so it is reported as unfinished and not counted.
  EXPECT_EQ(log.Written(), 2u);
  EXPECT_EQ(log.Unfinished(), (GwTrack{2, 0}));
  EXPECT_FALSE(log.AllVerified());

  std::vector<std::string> done = lines;
  done.push_back("All tracks verified");
  const GwTrackLog ended = LogOf(done);
  // The closing line finishes the last track too, which makes the count 3 and leaves none open.
  EXPECT_EQ(ended.Written(), 3u);
  EXPECT_FALSE(ended.Unfinished().has_value());
  EXPECT_TRUE(ended.AllVerified());

  // Written and verified are separate matters: with verifying disabled, gw's closing line still
  // finishes the third track.
  done.back() = "No tracks verified (Reason: Verify disabled)";
  EXPECT_EQ(LogOf(done).Written(), 3u);
  EXPECT_FALSE(LogOf(done).AllVerified());
  done.back() = "2 tracks verified; 1 tracks *not* verified (Reason: Verify unavailable)";
  EXPECT_EQ(LogOf(done).verify_line(), done.back());

  // A failure before the first track leaves nothing written and nothing unfinished, rather than a
  // track 0 that was never begun.
  EXPECT_EQ(LogOf({"Writing c=0-39:h=0", "Command Failed: GetFluxStatus: No Index"}).Written(), 0u);
  EXPECT_FALSE(LogOf({"Command Failed: GetFluxStatus: No Index"}).Unfinished().has_value());
}

TEST(GwTrackLog, CountsBothSidesInGwsOrder) {
  const GwTrackLog log = LogOf({"T0.0: IBM MFM (18/18 sectors)", "T0.1: IBM MFM (17/18 sectors)",
                                "T0.1: IBM MFM (18/18 sectors) (Retry #1.1)", "T1.0: IBM MFM (18/18 sectors)"});
  // Four lines make three tracks, as the retry of T0.1 is not entered again. Lines about reading
  // begin a track just as those about writing do.
  EXPECT_EQ(log.begun(), (std::vector<GwTrack>{{0, 0}, {0, 1}, {1, 0}}));
  EXPECT_EQ(diskette::GwTrackName(log.begun()[1]), "T0.1");
}

TEST(GwInfo, NamesTheVersionTheAdapterAndItsPort) {
  const std::vector<std::string> found = {"Host Tools: 1.23", "Device:", "  Port:     /dev/ttyACM0",
                                          "  Model:    Greaseweazle V4"};
  // The version becomes one number that can be compared: 1.23 is 1 * 1000 + 23 = 1023, and 1.22 is
  // 1022.
  EXPECT_EQ(diskette::HostToolsVersion(found), 1023u);
  EXPECT_FALSE(diskette::NoAdapterFound(found));
  EXPECT_EQ(diskette::AdapterPort(found), "/dev/ttyACM0");
  const std::vector<std::string> none = {"Host Tools: 1.23", "Device:", "  Not found"};
  EXPECT_TRUE(diskette::NoAdapterFound(none));
  EXPECT_EQ(diskette::AdapterPort(none), std::nullopt);
  // The line has the right form, but COM3 is not a device path, so no port is given.
  EXPECT_EQ(diskette::AdapterPort({"  Port:     COM3"}), std::nullopt);
  EXPECT_EQ(diskette::HostToolsVersion({"Host Tools: 1.22"}), 1022u);
  EXPECT_EQ(diskette::HostToolsVersion({"Device:"}), std::nullopt);
}

}  // namespace
