// A stand-in for Greaseweazle's gw command, version 1.23, for the tests:
// `info`, `write` and `read` of ImageDisk files as gw 1.23 takes, does and
// prints them, on a simulated drive with a disk in it, and nothing gw does
// not promise. Everything it prints goes to standard error, as gw's does.
//
// The state folder named by GW_STANDIN_STATE holds:
//   surface.imd  the disk's surface: track positions in 96 tpi units (an
//                80-track drive steps one, a 40-track drive two), per head
//   settings     lines "version 1.23", "adapter absent", "drive-tracks 40",
//                "drives A B", "write-protected", "no-index",
//                "fail-verify C.H", "weak C.H N" (the track reads without
//                its first sector N times), "high-density-525" (a 5.25"
//                high-density drive: a double-density track is recorded
//                and read right only with --densel at the level
//                "double-density-level L|H" gives, L unless set)
//   log          one line per call, its arguments
//   diskdefs     a copy of the last --diskdefs file given
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/imd_file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ImdImage;
using testing_support::ImdSector;
using testing_support::ImdTrack;

// ImageDisk mode bytes for MFM at 250 and 500 kbit/s, used where Read picks a track's mode itself
// instead of taking the surface's.
constexpr uint8_t kMfm250 = 5;
constexpr uint8_t kMfm500 = 3;

// One call's view of the settings file. The defaults stand for keys the file leaves out, so no
// file at all means an 80-track drive A with a writable disk.
struct Settings {
  std::string version = "1.23";
  bool adapter = true;
  unsigned drive_tracks = 80;
  std::set<std::string> drives{"A"};
  bool write_protected = false;
  bool no_index = false;
  std::set<std::pair<unsigned, unsigned>> fail_verify;
  // Reads still to miss the first sector, by the cylinder and head the command asks for, not by
  // surface position. Read counts them down and saves the rest for the next call.
  std::map<std::pair<unsigned, unsigned>, unsigned> weak;
  bool high_density_525 = false;
  std::string double_density_level = "L";
};

struct Options {
  std::string device;
  std::string drive = "A";
  std::optional<std::string> tracks;
  std::optional<std::string> densel;
  bool verify = true;
  unsigned retries = 3;
  std::string format;
  std::string diskdefs;
  bool no_clobber = false;
  std::string file;
};

// The defaults serve twice: as the generic scan when no format is named, and for keys that a
// diskdefs entry does not give.
struct Format {
  unsigned cylinders = 80;
  unsigned heads = 2;
  unsigned sectors = 0;  // 0: the generic scan, whatever a track holds
  unsigned bps = 512;
  unsigned rate = 250;
  unsigned id = 1;
};

// An empty set sets no limit: all cylinders or heads pass. `step` turns a cylinder of the image
// into a drive position, so cylinder 20 with step 2 is position 40.
struct TrackSet {
  std::set<unsigned> cylinders;
  std::set<unsigned> heads;
  unsigned step = 1;
};

// Set by main before an action runs; the settings, surface and diskdefs paths are all built on it.
fs::path state;

void Say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Ends with status 1, unlike the "Command Failed" cases, which end with 0 and can be told from
// success only by their text.
[[noreturn]] void Fatal(const std::string& reason) {
  Say("** FATAL ERROR:");
  Say(reason);
  std::exit(1);
}

// Status 2 marks a command line that was not accepted; the disk has not been touched by then.
[[noreturn]] void Usage(const std::string& action, const std::string& error) {
  Say("usage: gw " + action + " [-h] [--device DEVICE] [--drive DRIVE] ... file");
  Say("gw " + action + ": error: " + error);
  std::exit(2);
}

// "12.1" gives {12, 1}. A part that does not parse stays 0, so "12" gives {12, 0}.
std::pair<unsigned, unsigned> TrackOf(const std::string& text) {
  unsigned c = 0;
  unsigned h = 0;
  std::sscanf(text.c_str(), "%u.%u", &c, &h);
  return {c, h};
}

// Unknown keys are passed over, and a later line replaces an earlier one, except that fail-verify
// and weak lines for different tracks add up. A test can therefore change the drive by appending a
// line between two calls.
Settings ReadSettings() {
  Settings settings;
  std::ifstream in(state / "settings");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "version") words >> settings.version;
    if (key == "adapter") settings.adapter = false;
    if (key == "drive-tracks") words >> settings.drive_tracks;
    if (key == "drives") {
      // The default A goes first, so "drives B" means B alone.
      settings.drives.clear();
      for (std::string drive; words >> drive;) settings.drives.insert(drive);
    }
    if (key == "write-protected") settings.write_protected = true;
    if (key == "no-index") settings.no_index = true;
    if (key == "fail-verify") {
      std::string track;
      words >> track;
      settings.fail_verify.insert(TrackOf(track));
    }
    if (key == "weak") {
      std::string track;
      unsigned times = 0;
      words >> track >> times;
      settings.weak[TrackOf(track)] = times;
    }
    if (key == "high-density-525") settings.high_density_525 = true;
    if (key == "double-density-level") words >> settings.double_density_level;
  }
  return settings;
}

// Must write out every field that ReadSettings takes in: a formatted read rewrites the file, and a
// field left out here would fall back to its default on the next call.
void SaveSettings(const Settings& settings) {
  std::ofstream out(state / "settings");
  out << "version " << settings.version << "\n";
  // Written only when absent, because ReadSettings takes any line with this key as a missing
  // adapter, whatever follows it.
  if (!settings.adapter) out << "adapter absent\n";
  out << "drive-tracks " << settings.drive_tracks << "\n";
  out << "drives";
  for (const std::string& drive : settings.drives) out << " " << drive;
  out << "\n";
  if (settings.write_protected) out << "write-protected\n";
  if (settings.no_index) out << "no-index\n";
  for (const auto& [c, h] : settings.fail_verify) out << "fail-verify " << c << "." << h << "\n";
  for (const auto& [track, times] : settings.weak) {
    out << "weak " << track.first << "." << track.second << " " << times << "\n";
  }
  if (settings.high_density_525) out << "high-density-525\n";
  out << "double-density-level " << settings.double_density_level << "\n";
}

// "0-39", "0-7,9-12", "0-78/2".
bool ParseSet(const std::string& text, std::set<unsigned>& values) {
  // Adds to what `values` already holds. Each part is a number, a range or a range with a stride:
  // "0-7,9-12" leaves out 8, and "0-78/2" gives 0, 2 and so on up to 78.
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    unsigned first = 0;
    unsigned last = 0;
    unsigned stride = 1;
    char dash = 0;
    char slash = 0;
    std::istringstream in(part);
    if (!(in >> first)) return false;
    // A lone number is a range of one; the dash is looked for only afterwards.
    last = first;
    if (in >> dash) {
      if (dash != '-' || !(in >> last)) return false;
      if (in >> slash && (slash != '/' || !(in >> stride) || stride == 0)) return false;
    }
    for (unsigned value = first; value <= last; value += stride) values.insert(value);
  }
  return true;
}

// For "c=0-39:h=0:step=2" the set holds cylinders 0 to 39, head 0 and step 2. Parts may come in
// any order, and one left out keeps its default. The first part that does not parse ends it with
// false, which the callers turn into a usage error.
bool ParseTracks(const std::string& track_spec, TrackSet& set) {
  std::istringstream parts(track_spec);
  for (std::string part; std::getline(parts, part, ':');) {
    if (part.starts_with("c=")) {
      if (!ParseSet(part.substr(2), set.cylinders)) return false;
    } else if (part.starts_with("h=")) {
      if (!ParseSet(part.substr(2), set.heads)) return false;
    } else if (part.starts_with("step=")) {
      set.step = static_cast<unsigned>(std::atoi(part.c_str() + 5));
      // atoi gives 0 for text that is no number, and the lower bound turns that away too.
      if (set.step < 1 || set.step > 4) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Starts at argv[2], after the action. Options of one action are refused for the other, and a bad
// command line ends the process in Usage, so what is returned has a file and valid drive and
// densel values.
Options ParseOptions(const std::string& action, int argc, char** argv) {
  Options options;
  // Takes both "--drive=A" and "--drive A". In the second form it moves the caller's index on,
  // which is why `i` comes by reference: otherwise the loop would take the value for the file
  // name.
  const auto value = [&](int& i, const std::string& name) -> std::string {
    const std::string word = argv[i];
    if (word.size() > name.size() && word[name.size()] == '=') return word.substr(name.size() + 1);
    if (i + 1 >= argc) Usage(action, "argument " + name + ": expected one argument");
    return argv[++i];
  };
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    const auto is = [&](const std::string& name) {
      return word == name || word.starts_with(name + "=");
    };
    if (is("--device")) {
      options.device = value(i, "--device");
    } else if (is("--drive")) {
      options.drive = value(i, "--drive");
    } else if (is("--tracks")) {
      options.tracks = value(i, "--tracks");
    } else if (is("--densel")) {
      options.densel = value(i, "--densel");
    } else if (word == "--dd") {
      options.densel = value(i, "--dd");
    } else if (is("--retries")) {
      options.retries = static_cast<unsigned>(std::atoi(value(i, "--retries").c_str()));
    } else if (action == "write" && word == "--no-verify") {
      options.verify = false;
    } else if (action == "write" && (word == "--pre-erase" || word == "--erase-empty")) {
    } else if (action == "read" && is("--format")) {
      options.format = value(i, "--format");
    } else if (action == "read" && is("--diskdefs")) {
      options.diskdefs = value(i, "--diskdefs");
    } else if (action == "read" && is("--revs")) {
      // The number has no effect, but it has to be consumed so that it does not end up as the
      // file.
      value(i, "--revs");
    } else if (action == "read" && (word == "-n" || word == "--no-clobber")) {
      options.no_clobber = true;
    } else if (word.starts_with("-")) {
      // Comes after all known options and before the file name, so a misspelt option is refused
      // and not taken for a file.
      Usage(action, "unrecognized arguments: " + word);
    } else if (options.file.empty()) {
      options.file = word;
    } else {
      Usage(action, "unrecognized arguments: " + word);
    }
  }
  if (options.file.empty()) Usage(action, "the following arguments are required: file");
  if (options.drive != "A" && options.drive != "B" &&
      (options.drive.size() != 1 || options.drive[0] < '0' || options.drive[0] > '3')) {
    Usage(action, "argument --drive: invalid value: '" + options.drive + "'");
  }
  if (options.densel && *options.densel != "L" && *options.densel != "H") {
    Usage(action, "argument --densel: invalid value: '" + *options.densel + "'");
  }
  return options;
}

// No file yet means a blank disk: an image without tracks. The file first appears when Write
// records a track.
ImdImage Surface() {
  if (!fs::exists(state / "surface.imd")) return {};
  std::optional<ImdImage> surface = testing_support::ReadImdFile(state / "surface.imd");
  if (!surface) Fatal("stand-in: the surface is not an ImageDisk file");
  return *surface;
}

// Where the head of the drive stands for drive cylinder `position`: a
// drive's head stops at its last track.
uint8_t SurfacePosition(const Settings& settings, unsigned position) {
  // A 40-track drive's position 20 is surface position 40, and anything past 39 stays at 78. An
  // 80-track drive's positions are the surface's own, up to 79.
  const unsigned units = settings.drive_tracks == 40 ? 2 : 1;
  return static_cast<uint8_t>(std::min(position, settings.drive_tracks - 1) * units);
}

// Here `cylinder` is the surface position, not the number in the sector IDs. The pointer goes into
// surface.tracks, so adding a track may invalidate it. Null means nothing was recorded there.
ImdTrack* SurfaceTrack(ImdImage& surface, uint8_t position, uint8_t head) {
  for (ImdTrack& track : surface.tracks) {
    if (track.cylinder == position && track.head == head) return &track;
  }
  return nullptr;
}

// Write and Read call this before they touch the surface or the output file, so a failure here
// leaves both as they were. A missing index is reported ahead of a missing drive, and both end
// with status 0.
void CheckAdapter(const Settings& settings, const Options& options, const std::string& command) {
  if (!settings.adapter) Fatal("Cannot find the Greaseweazle device");
  if (settings.no_index) {
    Say("Command Failed: " + command + ": No Index");
    std::exit(0);
  }
  if (!settings.drives.contains(options.drive)) {
    Say("Command Failed: Select Drive: No drive unit selected");
    std::exit(0);
  }
}

std::string Track(unsigned c, unsigned h) {
  return "T" + std::to_string(c) + "." + std::to_string(h);
}

// Cylinder 20 at position 40 gives " -> Drive 40.0"; without a double step, and at cylinder 0,
// nothing is added.
std::string DriveSuffix(unsigned c, unsigned h, unsigned position) {
  return position == c ? "" : " -> Drive " + std::to_string(position) + "." + std::to_string(h);
}

// ImageDisk's modes at 250 and 300 kbit/s, FM and MFM alike; 0 and 3 are the 500 kbit/s ones.
bool IsDoubleDensityMode(uint8_t mode) { return mode == 4 || mode == 5 || mode == 1 || mode == 2; }

// A double-density track in a high-density 5.25" drive comes out right only
// with the drive in double-density mode.
bool DensityRight(const Settings& settings, const Options& options, uint8_t mode) {
  if (!settings.high_density_525 || !IsDoubleDensityMode(mode)) return true;
  if (settings.double_density_level == "none") return true;
  // An unset --densel equals neither level, so on such a drive leaving the option out counts as
  // wrong.
  return options.densel == settings.double_density_level;
}

// Puts each chosen track of the image on the surface where the head really gets to, with its
// sector IDs unchanged. A track in the wrong place thus still carries its own cylinder number, and
// a later read can tell.
int Write(const Options& options) {
  Settings settings = ReadSettings();
  CheckAdapter(settings, options, "Write Flux");
  const std::optional<ImdImage> image = testing_support::ReadImdFile(options.file);
  if (!image) Fatal("Failed to read " + options.file);
  TrackSet tracks;
  if (options.tracks && !ParseTracks(*options.tracks, tracks)) {
    Usage("write", "argument --tracks: invalid value: '" + *options.tracks + "'");
  }
  ImdImage surface = Surface();
  for (const ImdTrack& track : image->tracks) {
    if (track.mode > 5) Fatal("Unsupported IMD mode " + std::to_string(track.mode));
    if (!tracks.cylinders.empty() && !tracks.cylinders.contains(track.cylinder)) continue;
    if (!tracks.heads.empty() && !tracks.heads.contains(track.head)) continue;
    const unsigned position = track.cylinder * tracks.step;
    const std::string line = Track(track.cylinder, track.head) + ": Writing Track (Raw Flux)" +
                             DriveSuffix(track.cylinder, track.head, position);
    // Said before the track is tried, so after a failure the last such line names the track that
    // stopped the run, not one that succeeded.
    Say(line);
    if (settings.write_protected) {
      Say("Command Failed: Write Flux: Disk is Write Protected");
      return 0;
    }
    ImdTrack recorded = track;
    recorded.cylinder = SurfacePosition(settings, position);
    const bool density_right = DensityRight(settings, options, track.mode);
    for (ImdSector& sector : recorded.sectors) {
      // The data-error flag of a sector is not written.
      if (!sector.data.empty()) sector.record_type = density_right ? 1 : 5;
    }
    // A position holds one track per head, and the last one written wins. On a 40-track drive with
    // step 2, cylinders 20 to 39 all land on position 78, and after writing them in order just
    // cylinder 39 is left.
    if (ImdTrack* old = SurfaceTrack(surface, recorded.cylinder, recorded.head)) {
      *old = recorded;
    } else {
      surface.tracks.push_back(recorded);
    }
    // Saved track by track, since a failed verify exits the process: the surface then keeps all
    // tracks up to and including the failing one.
    testing_support::WriteImdFile(state / "surface.imd", surface);
    // Nothing is compared: the verify fails just where the settings say so, by the image's
    // cylinder and head.
    if (options.verify && settings.fail_verify.contains({track.cylinder, track.head})) {
      for (unsigned retry = 1; retry <= options.retries; ++retry) {
        Say(line + " (Verify Failure: Retry #" + std::to_string(retry) + ")");
      }
      Fatal("Failed to verify Track " + std::to_string(track.cylinder) + "." +
            std::to_string(track.head));
    }
  }
  Say(options.verify ? "All tracks verified" : "Verify disabled (--no-verify)");
  return 0;
}

// Nothing is found when no "disk" line names the format, or when the file cannot be opened. The
// next "disk" line ends the entry.
std::optional<Format> FindFormat(const Options& options) {
  std::ifstream in(options.diskdefs);
  std::string line;
  std::optional<Format> found;
  bool in_disk = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    std::string equals;
    words >> key;
    if (key == "disk") {
      std::string name;
      words >> name;
      in_disk = name == options.format;
      if (in_disk) found = Format{};
      continue;
    }
    if (!in_disk) continue;
    unsigned number = 0;
    // Lines have the form "secs = 18". One without a number leaves 0 here, which does no harm for
    // a word such as "end" that matches no key.
    words >> equals >> number;
    if (key == "cyls") found->cylinders = number;
    if (key == "heads") found->heads = number;
    if (key == "secs") found->sectors = number;
    if (key == "bps") found->bps = number;
    if (key == "rate") found->rate = number;
    if (key == "id") found->id = number;
  }
  return found;
}

// The sectors of the surface track that read, as the drive finds them.
std::vector<ImdSector> Readable(const Settings& settings, const Options& options,
                                const ImdTrack* track) {
  // Keeps the order around the track, which decides the sector that a weak track loses. A blank
  // track and one at the wrong density both give none.
  std::vector<ImdSector> sectors;
  if (track == nullptr || !DensityRight(settings, options, track->mode)) return sectors;
  for (const ImdSector& sector : track->sectors) {
    if (sector.record_type == 5) continue;
    sectors.push_back(sector);
  }
  return sectors;
}

// Reads the surface track by track into an image and writes that image once at the end. Missing
// sectors are reported and left out but do not stop the run or change its status of 0.
int Read(const Options& options) {
  Settings settings = ReadSettings();
  if (!options.diskdefs.empty()) {
    // A failed copy is passed over: if the file cannot be read, looking up the format reports it.
    std::error_code ignored;
    fs::copy_file(options.diskdefs, state / "diskdefs", fs::copy_options::overwrite_existing,
                  ignored);
  }
  std::optional<Format> format;
  if (!options.format.empty()) {
    format = FindFormat(options);
    if (!format) Fatal("Unknown format '" + options.format + "'");
  } else {
    format = Format{};  // ibm.scan
  }
  CheckAdapter(settings, options, "Read Flux");
  if (options.no_clobber && fs::exists(options.file)) Fatal("File exists: " + options.file);
  TrackSet tracks;
  if (options.tracks && !ParseTracks(*options.tracks, tracks)) {
    Usage("read", "argument --tracks: invalid value: '" + *options.tracks + "'");
  }
  const ImdImage surface = Surface();
  ImdImage image;
  image.comment = "gw stand-in";
  unsigned found_total = 0;
  unsigned expected_total = 0;
  const std::string name = options.format.empty() ? "ibm.scan" : options.format;
  for (unsigned c = 0; c < format->cylinders; ++c) {
    if (!tracks.cylinders.empty() && !tracks.cylinders.contains(c)) continue;
    for (unsigned h = 0; h < format->heads; ++h) {
      if (!tracks.heads.empty() && !tracks.heads.contains(h)) continue;
      const unsigned position = c * tracks.step;
      // SurfaceTrack takes a surface it may change, so it gets a copy. `track` points into this
      // copy, which has to live until the end of the loop body.
      ImdImage copy = surface;
      const ImdTrack* track =
          SurfaceTrack(copy, SurfacePosition(settings, position), static_cast<uint8_t>(h));
      std::vector<ImdSector> sectors = Readable(settings, options, track);
      // Numbered by the cylinder asked for, not by where the head stood. A blank track has no mode
      // to take over, hence the fallback.
      ImdTrack out{track != nullptr ? track->mode : kMfm250, static_cast<uint8_t>(c),
                   static_cast<uint8_t>(h), {}};
      if (format->sectors == 0) {
        out.sectors = sectors;
      } else {
        out.mode = format->rate >= 500 ? kMfm500 : kMfm250;
        // An ID gives the sector length as a power of two times 128: 128 bytes is code 0, 256 is 1
        // and 512 is 2.
        uint8_t size_code = 0;
        while ((128u << size_code) < format->bps) ++size_code;
        // The ID must name the cylinder and head asked for, so a track reached with the wrong step
        // yields no sectors even though it reads well. With id 1 and 9 sectors, numbers 1 to 9
        // pass.
        const auto wanted = [&](const ImdSector& sector) {
          return sector.cylinder == c && sector.head == h && sector.size_code == size_code &&
                 sector.sector >= format->id && sector.sector < format->id + format->sectors;
        };
        // Attempt 0 is the first read, so 3 retries make up to four. Each attempt starts from
        // nothing: sectors found earlier are not carried over.
        for (unsigned attempt = 0;; ++attempt) {
          out.sectors.clear();
          std::set<uint8_t> seen;
          const auto weak = settings.weak.find({c, h});
          const bool weak_now = weak != settings.weak.end() && weak->second > 0;
          // Each attempt uses up one count. With "weak 3.0 5" and 3 retries, a first call misses
          // the sector four times and gives up; the next misses once and finds it on its first
          // retry.
          if (weak_now) --weak->second;
          for (std::size_t i = 0; i < sectors.size(); ++i) {
            if (weak_now && i == 0) continue;
            // The insert runs only for wanted sectors and fails for a number already seen, so the
            // first of two equal IDs is kept and the count cannot exceed the format's.
            if (wanted(sectors[i]) && seen.insert(sectors[i].sector).second) {
              out.sectors.push_back(sectors[i]);
            }
          }
          if (out.sectors.size() == format->sectors || attempt == options.retries) break;
          Say(Track(c, h) + ": " + name + " (" + std::to_string(out.sectors.size()) + "/" +
              std::to_string(format->sectors) + " sectors) from Raw Flux (Retry #" +
              std::to_string(attempt + 1) + ".0)");
        }
        // The lowered weak counts have to outlast this process, since the next call of the command
        // goes on from them.
        SaveSettings(settings);
        expected_total += format->sectors;
      }
      found_total += static_cast<unsigned>(out.sectors.size());
      Say(Track(c, h) + ": " + name + " (" + std::to_string(out.sectors.size()) + "/" +
          std::to_string(format->sectors == 0 ? out.sectors.size() : format->sectors) +
          " sectors) from Raw Flux" + DriveSuffix(c, h, position));
      if (format->sectors != 0 && out.sectors.size() < format->sectors) {
        Say(Track(c, h) + ": Giving up: " + std::to_string(format->sectors - out.sectors.size()) +
            " sectors missing");
      }
      // A track without a single sector is left out of the image altogether, so whoever reads the
      // file must expect gaps.
      if (!out.sectors.empty()) image.tracks.push_back(out);
    }
  }
  testing_support::WriteImdFile(options.file, image);
  if (format->sectors != 0) {
    // Whole percent, rounded down: 719 of 720 is 99%. When no track was selected, 100 stands in
    // and avoids a division by zero.
    Say("Found " + std::to_string(found_total) + " sectors of " + std::to_string(expected_total) +
        " (" + std::to_string(expected_total == 0 ? 100 : found_total * 100 / expected_total) +
        "%)");
  }
  return 0;
}

// Has its own small argument loop because ParseOptions insists on a file, which info does not
// take. An absent adapter is told in the text alone; the status is 0 either way.
int Info(int argc, char** argv) {
  const Settings settings = ReadSettings();
  Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--device" && i + 1 < argc) options.device = argv[++i];
  }
  Say("Host Tools: " + settings.version);
  Say("Device:");
  if (!settings.adapter) {
    Say("  Not found");
  } else {
    Say("  Port:     " + (options.device.empty() ? std::string("/dev/ttyACM0") : options.device));
    Say("  Model:    Greaseweazle V4.1");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("GW_STANDIN_STATE");
  if (folder == nullptr) Fatal("stand-in: GW_STANDIN_STATE is not set");
  state = folder;
  {
    // Logged before the action is looked at, so refused calls show up as well. The block closes
    // the file first because std::exit, which the actions may call, does not destroy local
    // objects, and the line could be lost.
    std::ofstream log(state / "log", std::ios::app);
    for (int i = 1; i < argc; ++i) log << (i > 1 ? " " : "") << argv[i];
    log << "\n";
  }
  // Without arguments the action is empty, matches none below and ends as an invalid one with
  // status 2.
  const std::string action = argc > 1 ? argv[1] : "";
  if (action == "info") return Info(argc, argv);
  if (action == "write") return Write(ParseOptions(action, argc, argv));
  if (action == "read") return Read(ParseOptions(action, argc, argv));
  Say("usage: gw [--time] action [-h] ...");
  Say("gw: error: invalid action: '" + action + "'");
  return 2;
}
