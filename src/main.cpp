// floptrax: Atari ATR images to and from floppy disks. Here the parts meet:
// the run time of the diskette side starts, the layers' blocks are laid out
// in real-mode memory, and the driver learns of the drives through what main
// hands it.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "diskette/disk_choice.h"
#include "diskette/greaseweazle_formats.h"
#include "diskette/run_time.h"
#include "driver/driver.h"
#include "floppy/floppy.h"
#include "machine/console.h"
#include "machine/run_refusal.h"
#include "machine/standard_descriptors.h"
#include "machine/termination.h"

namespace {

driver::DiskKind KindOf(diskette::DiskKind kind) {
  switch (kind) {
    case diskette::DiskKind::File: return driver::DiskKind::File;
    case diskette::DiskKind::FloppyDrive: return driver::DiskKind::RealDrive;
    case diskette::DiskKind::Greaseweazle: return driver::DiskKind::Greaseweazle;
    case diskette::DiskKind::None: break;
  }
  return driver::DiskKind::None;
}

driver::PcDrives DrivesOf(const diskette::DisketteSettings& settings) {
  driver::PcDrives drives;
  for (std::size_t i = 0; i < settings.drives.size(); ++i) {
    const diskette::DriveSettings& drive = settings.drives[i];
    const diskette::DiskNature disk = diskette::WhatDiskIs(drive);
    drives.drives[i] = {drive.present, drive.drive_type,  drive.kind_set,
                        KindOf(disk.kind), drive.shown_disk, disk.exists};
  }
  drives.recorded_layout = [](uint8_t drive) -> std::optional<driver::RecordedLayout> {
    const auto recorded = diskette::RecordedDiskLayout(drive);
    if (!recorded) return std::nullopt;
    driver::RecordedLayout layout;
    layout.cylinders = recorded->cylinders;
    layout.heads = recorded->heads;
    layout.sectors_per_track = recorded->sectors_per_track;
    layout.rate = recorded->rate;
    static_assert(driver::kMostRecordedSectors == diskette::kMaxSectorsPerTrack);
    std::copy(recorded->head1_sectors.begin(), recorded->head1_sectors.end(),
              layout.head1_sectors.begin());
    layout.head1_count = recorded->head1_count;
    layout.written_cylinders = recorded->written_cylinders;
    layout.written_heads = recorded->written_heads;
    return layout;
  };
  drives.save_disks = diskette::SaveDisks;
  drives.disk_at = [](const std::string& name) { return diskette::DriveDiskAt(name); };
  return drives;
}

diskette::AtariFormat FormatOf(const floppy::DiskConfig& config) {
  return {config.tracks_per_side, config.sides, config.sectors_per_track};
}

// A Greaseweazle drive moves whole disks, so it must know the Atari type's
// tracks and where each Atari sector lies: the floppy module's to tell.
void LendAtariView() {
  diskette::AtariView view;
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    view.formats.push_back(FormatOf(floppy::DiskConfigOf(type)));
  }
  view.in_force = [] {
    return diskette::AtariFormat{floppy::GetTracksPerSide(), floppy::GetSides(),
                                 floppy::GetSectorsPerTrack()};
  };
  view.place = [](uint8_t cylinder, uint8_t head,
                  uint8_t sector) -> std::optional<diskette::AtariPlace> {
    const uint16_t sectors = floppy::GetSectorsPerTrack();
    if (sector < 1 || sector > sectors || cylinder >= floppy::GetTracksPerSide() ||
        head >= floppy::GetSides()) {
      return std::nullopt;
    }
    const uint16_t atari_sector = floppy::AtariSectorOf(sector, cylinder, head);
    return diskette::AtariPlace{static_cast<uint16_t>((atari_sector - 1) / sectors), atari_sector};
  };
  diskette::LendAtariView(std::move(view));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything is opened, so that no file takes a standard number.
  if (!machine::OpenStandardDescriptors()) {
    machine::ReportProblem("cannot open /dev/null in place of a closed standard descriptor");
    return machine::kExitRefused;
  }
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  std::string problem;
  const diskette::DisketteSettings* settings = diskette::StartRunTime(problem);
  if (settings == nullptr) machine::Halt(driver::RunWithRefusedSetting(arguments, problem));
  const driver::PcDrives drives = DrivesOf(*settings);
  LendAtariView();
  // The memory's layout: the floppy module's blocks, then the track buffer.
  floppy::ReserveFloppyMemory();
  driver::ReserveTrackBuffer();
  int status = machine::kExitDone;
  try {
    status = driver::RunFloptrax(arguments, drives);
  } catch (const machine::RunRefused& refusal) {
    machine::ReportProblem(refusal.what());
    status = machine::kExitRefused;
  }
  machine::Halt(status);
}
