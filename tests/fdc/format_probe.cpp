// Formats cylinder 0, head 0 of the floppy drive named by its one argument
// through the diskette side's real-drive path, with 256-byte sectors in the
// parameters and address fields of which the first two ask for 512: the
// exit status is the format's status. Run with the simulated drive loaded.
#include <cstdint>

#include "diskette/floppy_drive.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 100;
  diskette::FloppyDrive drive(argv[1], false);
  diskette::TrackParameters parameters;
  parameters.size_code = 1;
  const diskette::SectorId ids[] = {{0, 0, 1, 2}, {0, 0, 2, 2}, {0, 0, 3}};
  const uint8_t status = drive.Format(0, 0, ids, parameters, diskette::DataRate::Kbps500);
  drive.Save();
  return status;
}
