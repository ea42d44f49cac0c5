// The one way to the BIOS: a register record handed to BiosInterrupt. Behind
// it stands whichever BiosService is installed: the diskette service over
// libdsk in the program, a recording double in tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

struct BiosRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
  friend bool operator==(const BiosRegisters&, const BiosRegisters&) = default;
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint8_t kDisketteInterrupt = 0x13;

// Functions of the diskette service, in AH.
constexpr uint8_t kResetDiskSystem = 0x00;
constexpr uint8_t kReadSectors = 0x02;
constexpr uint8_t kWriteSectors = 0x03;
constexpr uint8_t kVerifySectors = 0x04;
constexpr uint8_t kFormatTrack = 0x05;
constexpr uint8_t kGetDriveParameters = 0x08;
constexpr uint8_t kSetDiskTypeForFormat = 0x17;

// Function 05h takes one address field per sector at ES:BX: C, H, R, N.
constexpr std::size_t kAddressFieldSize = 4;

// The drive number in DL: 0 is drive A:, 1 drive B:.
constexpr char DriveLetter(uint8_t drive) { return static_cast<char>('A' + drive); }

// BIOS diskette status codes, in AH after a call of the diskette service.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadCommand = 0x01;
constexpr uint8_t kStatusAddressMarkNotFound = 0x02;
constexpr uint8_t kStatusWriteProtected = 0x03;
constexpr uint8_t kStatusSectorNotFound = 0x04;
constexpr uint8_t kStatusDiskChanged = 0x06;
constexpr uint8_t kStatusDmaOverrun = 0x08;
// A disk file that cannot be read as an ImageDisk file is media the drive
// cannot use: "unsupported track or invalid media".
constexpr uint8_t kStatusInvalidMedia = 0x0C;
constexpr uint8_t kStatusCrcError = 0x10;
constexpr uint8_t kStatusControllerFailure = 0x20;
constexpr uint8_t kStatusSeekFailed = 0x40;
constexpr uint8_t kStatusTimeout = 0x80;  // also: no disk in the drive

// BIOS drive-type codes, in BL after function 08h.
constexpr uint8_t kDrive360k = 1;
constexpr uint8_t kDrive1200k = 2;
constexpr uint8_t kDrive720k = 3;
constexpr uint8_t kDrive1440k = 4;
constexpr uint8_t kDrive2880k = 6;
// The codes take the low four bits of BL.
constexpr uint8_t kHighestDriveTypeCode = 15;

constexpr uint8_t LowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint8_t HighByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr void SetLowByte(uint16_t& word, uint8_t value) {
  word = static_cast<uint16_t>((word & 0xFF00) | value);
}
constexpr void SetHighByte(uint16_t& word, uint8_t value) {
  word = static_cast<uint16_t>((word & 0x00FF) | (value << 8));
}

class BiosService {
 public:
  virtual ~BiosService() = default;
  // Works on the loaded registers as the interrupt handler would.
  virtual void Interrupt(BiosRegisters& cpu, uint8_t interrupt) = 0;
};

// Makes `service` the one behind BiosInterrupt (nullptr: none) and hands
// back the one installed before.
BiosService* InstallBiosService(BiosService* service);

// Loads all ten registers from the record, raises the interrupt and stores
// them back. Without a service the call fails with carry set and AH = 01h.
// A user break that arrived before or during the call ends the program here.
void BiosInterrupt(BiosRegisters& registers, uint8_t interrupt);

}  // namespace machine
