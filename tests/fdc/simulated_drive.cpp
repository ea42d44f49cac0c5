/*
 * Turns a drive kind and the program's arguments into a run of the real program with a simulated
 * drive A:, described entirely through environment settings. DriveLaunch merges the defaults into
 * the caller's settings, RunOn starts that launch, and AsImage afterwards reads the medium file as
 * a disk image for the layout checks. The paths device_ and medium_ tie them together: successive
 * runs in one test share the same disk, and AsImage shows what the latest run left on it.
 */
#include "fdc/simulated_drive.h"

namespace fdc {

e2e::Launch SimulatedDriveTest::DriveLaunch(const std::string& drive,
                                            std::vector<std::string> arguments, std::string keys,
                                            std::map<std::string, std::string> settings) const {
  // try_emplace leaves an existing key alone, so a value the caller passed wins over the default
  // here.
  settings.try_emplace("FLOPTRAX_DRIVE_A", drive);
  settings.try_emplace("FLOPTRAX_DISK_A", device_.string());
  settings.try_emplace("FDC_SIM_DRIVE", drive);
  settings.try_emplace("FDC_SIM_DEVICE", device_.string());
  settings.try_emplace("FDC_SIM_MEDIUM", medium_.string());
  // The caller's empty value has kept medium_ from being filled in above; erasing it now leaves
  // the variable unset instead of set to nothing.
  if (settings["FDC_SIM_MEDIUM"].empty()) settings.erase("FDC_SIM_MEDIUM");
  settings.try_emplace("LD_PRELOAD", FDC_PRELOAD);
  settings.try_emplace("LSAN_OPTIONS", "print_suppressions=0:suppressions=" FDC_LEAK_SUPPRESSIONS);
  return UserLaunch(std::move(arguments), std::move(keys), std::move(settings));
}

e2e::Outcome SimulatedDriveTest::RunOn(const std::string& drive, std::vector<std::string> arguments,
                                       std::string keys,
                                       std::map<std::string, std::string> settings) const {
  return e2e::RunFloptrax(DriveLaunch(drive, std::move(arguments), std::move(keys), std::move(settings)));
}

testing_support::ImdImage SimulatedDriveTest::AsImage(int step) const {
  testing_support::ImdImage image;
  const auto medium = Medium::Open(medium_);
  // A medium that cannot be opened gives an image without tracks, not an error.
  if (!medium) return image;
  // With a step of 2 the odd positions are skipped, and position 78 becomes cylinder 39.
  for (int position = 0; position < kTrackPositions; position += step) {
    for (int head = 0; head < kHeads; ++head) {
      const TrackRecord& track = medium->Track(position, head);
      if (track.count == 0) continue;
      testing_support::ImdTrack copy{3, static_cast<uint8_t>(position / step),
                                     static_cast<uint8_t>(head), {}};
      for (int i = 0; i < track.count; ++i) {
        const SectorRecord& s = track.sectors[i];
        // The size code sets the data length: code 1 gives 128 << 1 = 256 bytes.
        copy.sectors.push_back({s.cylinder, s.head, s.sector, s.size_code, 1,
                                std::vector<uint8_t>(s.data, s.data + (std::size_t{128} << s.size_code))});
      }
      image.tracks.push_back(std::move(copy));
    }
  }
  return image;
}

}  // namespace fdc
