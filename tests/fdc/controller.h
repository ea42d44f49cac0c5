// A PC floppy drive behind a uPD765-style controller, as the kernel's raw
// command interface (FDRAWCMD) reaches it: READ DATA, WRITE DATA, FORMAT
// TRACK, READ ID, SEEK and RECALIBRATE, with the result bytes the controller
// gives, on a Medium of tracks per track position and head.
//
// The drive keeps a clock of simulated time. The disk turns at the drive's
// speed; a command starts a turnaround after the one before it ended (the
// kernel's and the controller's share), moves the head first when it asks
// for a seek, waits until the address field it needs comes under the head
// and transfers at the track's data rate; a format runs from one index hole
// to the next. Nothing here reads the wall clock.
#pragma once

#include <linux/fd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fdc/medium.h"

namespace fdc {

struct DriveKind {
  std::string_view name;  // as FLOPTRAX_DRIVE_A names it
  int positions;          // track positions the head reaches
  int rpm;
  uint8_t rates;  // bit per RateCode the drive records and reads
};

// 360k, 1.2M, 720k, 1.44M; nullopt for another name.
std::optional<DriveKind> DriveKindNamed(std::string_view name);

struct Timing {
  int64_t turnaround_ns = 500'000;
  int64_t step_ns = 3'000'000;
  int64_t settle_ns = 15'000'000;
};

// A place on the medium whose data field never holds what is written there.
struct Spot {
  int position, head;
  uint8_t sector;
};

class Controller {
 public:
  // Without a medium the drive has no disk.
  Controller(const DriveKind& kind, Medium* medium, bool write_protected, std::vector<Spot> bad_spots,
             Timing timing);

  // The kernel's FDSETPRM: 0, or EINVAL for a geometry the kernel refuses.
  int SetGeometry(const floppy_struct& geometry);
  // The kernel's FDRAWCMD: 0 with the result bytes in `command`, or the
  // errno the kernel gives for a command it does not take.
  int Execute(floppy_raw_cmd& command);

  // After the first transfer that reaches `spot`, its track is recorded at
  // `rate`, its sectors kept: another disk of the same data, put in at
  // another rate.
  void ChangeRateAfter(const Spot& spot, uint8_t rate) { rate_change_ = {spot, rate}; }

  int64_t now_ns() const { return now_; }
  int64_t seek_ns() const { return seeking_; }  // of it spent stepping and settling
  // READ DATA and WRITE DATA commands that ended abnormally.
  unsigned failed_transfers() const { return failed_transfers_; }

 private:
  struct Found {
    SectorRecord* sector;
    int64_t id_time;  // when its ID field starts under the head
  };

  int64_t Revolution() const;
  int64_t ByteTime(uint8_t rate) const;
  int64_t NextIndex() const;
  bool Readable(const TrackRecord& track, uint8_t rate, bool mfm) const;
  // The next address field after now that `wanted` accepts, within two index
  // holes; nullopt when none passed.
  template <typename Wanted>
  std::optional<Found> Search(TrackRecord& track, uint8_t rate, Wanted wanted) const;
  void MoveHead(int position);
  bool BadSpot(int head, uint8_t sector) const;

  void Transfer(floppy_raw_cmd& command, bool write);
  void ReadId(floppy_raw_cmd& command);
  void Format(floppy_raw_cmd& command);
  void Reply(floppy_raw_cmd& command, uint8_t st0, uint8_t st1, uint8_t st2, const uint8_t* chrn);

  DriveKind kind_;
  Medium* medium_;
  bool write_protected_;
  std::vector<Spot> bad_spots_;
  Timing timing_;
  int64_t now_ = 0;
  int64_t seeking_ = 0;
  int position_ = 0;
  bool started_ = false;
  unsigned failed_transfers_ = 0;
  struct RateChange {
    Spot spot;
    uint8_t rate;
  };
  std::optional<RateChange> rate_change_;
};

}  // namespace fdc
