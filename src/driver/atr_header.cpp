// The 16-byte ATR header: testing it before an image goes to disk, building
// it for an image read from disk, and where each sector lies behind it.
#include "driver/atr_header.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/quoted_name.h"
#include "machine/console.h"
#include "machine/system_error.h"

namespace driver {
namespace {

constexpr uint32_t kParagraphSize = 16;
constexpr uint64_t kMaxImageSectors = 0xFFFF;
constexpr uint32_t kShortBootShortfall = kShortBootSectors * (kAtariSectorBytes - kShortBootBytes);
constexpr uint16_t kSingleDensity = 128;

// The sizes of the Atari disks as raw images (.XFD and the like), their
// sectors with nothing in front: the 720 and 1040 sectors of 128 bytes of the
// 810 and 1050 drives, and the double-density disks of the drive types, with
// short or full boot sectors.
bool IsRawDiskSize(uint64_t length) {
  constexpr uint64_t kSingleDensityDisks[] = {720, 1040};
  constexpr uint64_t kDoubleDensityDisks[] = {720, 1440, 2880, 5760};
  for (const uint64_t sectors : kSingleDensityDisks) {
    if (length == sectors * kSingleDensity) return true;
  }
  for (const uint64_t sectors : kDoubleDensityDisks) {
    if (length == sectors * kAtariSectorBytes ||
        length == sectors * kAtariSectorBytes - kShortBootShortfall) {
      return true;
    }
  }
  return false;
}

// What a file that is no ATR image is, told by its first bytes as the tools
// that make such files write them, with what to do; nothing when they tell
// nothing.
std::optional<std::string> OtherFormat(const AtrHeader& header, const std::string& name) {
  if (header[0] == 0x1F && header[1] == 0x8B) {
    return " is compressed with gzip: unpack it first (gunzip -k, or gzip -dc into a new "
           "name) and write the ATR image inside";
  }
  // A disk, not an image: the drives take it, through their settings.
  if (header[0] == 'I' && header[1] == 'M' && header[2] == 'D' && header[3] == ' ') {
    return " is an ImageDisk file, a disk rather than an image: name it in FLOPTRAX_DISK_A or "
           "FLOPTRAX_DISK_B, the disk of the drive, and an ATR image on the command line "
           "(FLOPTRAX_DISK_A=" +
           name + " floptrax -r COPY.ATR reads it into COPY.ATR)";
  }
  if (header[0] == 'A' && header[1] == 'T' && header[2] == '8' && header[3] == 'X') {
    return " is an ATX image, a copy-protected single or enhanced density disk, which a PC "
           "floppy controller cannot write";
  }
  // A Disk Communicator file begins with its pass: F9h for a disk in more
  // than one file, FAh for a whole one.
  if (header[0] == 0xF9 || header[0] == 0xFA) {
    return " is a DCM (Disk Communicator) file: convert it to an ATR image first";
  }
  return std::nullopt;
}

uint16_t WordAt(const AtrHeader& header, std::size_t offset) {
  return static_cast<uint16_t>(header[offset] | (header[offset + 1] << 8));
}

void PutWord(AtrHeader& header, std::size_t offset, uint16_t value) {
  header[offset] = static_cast<uint8_t>(value & 0xFF);
  header[offset + 1] = static_cast<uint8_t>(value >> 8);
}

struct ImageSize {
  uint64_t sectors;
  bool short_boot_sectors;
};

// The sectors behind a header of that many paragraphs, in the layout the
// size tells; nothing when it fits neither layout.
std::optional<ImageSize> SizeOf(uint64_t paragraphs) {
  const uint64_t data_size = paragraphs * kParagraphSize;
  if (data_size % kAtariSectorBytes == kShortBootBytes && data_size > kShortBootShortfall) {
    return ImageSize{(data_size + kShortBootShortfall) / kAtariSectorBytes, true};
  }
  if (data_size % kAtariSectorBytes == 0) return ImageSize{data_size / kAtariSectorBytes, false};
  return std::nullopt;
}

// Why a size entry is refused, from the whole 32-bit size: the layouts it
// misses, or the sectors beyond what a 16-bit sector number reaches; and the
// file's own length beside it, which tells a broken header from a cut file.
std::string SizeEntryFault(const std::string& name, uint64_t paragraphs, uint64_t file_length) {
  const uint64_t data_size = paragraphs * kParagraphSize;
  const std::optional<ImageSize> size = SizeOf(paragraphs);
  std::string fault = "the header of " + name + " gives a size of " + std::to_string(data_size) + " bytes, ";
  if (!size) {
    fault += "which no image of 256-byte sectors has: that is a multiple of 256, or " +
             std::to_string(kShortBootShortfall) + " bytes less (three boot sectors of 128 bytes)";
  } else {
    fault += std::to_string(size->sectors) + " sectors, more than the " + std::to_string(kMaxImageSectors) +
             " an ATR image can hold";
  }
  const uint64_t behind = file_length > kAtrHeaderSize ? file_length - kAtrHeaderSize : 0;
  return fault + "; the file holds " + std::to_string(behind) + " bytes behind its header";
}

bool Refuse(const char* before, const std::string& name, const char* after) {
  machine::WriteText(before);
  WriteQuoted(name);
  machine::WriteLine(after);
  return false;
}

void WriteHeaderDump(machine::FileHandle file, const std::string& name, const AtrHeader& header) {
  machine::WriteText("ATR-Header of ");
  WriteQuoted(name);
  machine::WriteLine(" :");
  for (const uint8_t byte : header) {
    machine::WriteHexByte(byte);
    machine::WriteChar(' ');
  }
  machine::WriteLine();
  machine::WriteText("File size: ");
  machine::WriteText(std::to_string(machine::FileLength(file)));
  machine::WriteLine();
}

}  // namespace

bool ReadAtrHeader(machine::FileHandle file, const std::string& name, uint16_t& image_sectors,
                   bool& short_boot_sectors) {
  AtrHeader header{};
  if (const uint32_t got = machine::ReadFile(file, header.data(), kAtrHeaderSize);
      got < kAtrHeaderSize) {
    const int error = errno;
    Refuse("error reading header of ATR-file ", name, "");
    machine::ReportProblem(error != 0 ? machine::SystemError("cannot read " + name, error)
                                      : name + " is " + std::to_string(got) +
                                            " bytes long, shorter than the " +
                                            std::to_string(kAtrHeaderSize) +
                                            " bytes of an ATR header");
    return false;
  }
  if (run_settings.verbose) WriteHeaderDump(file, name, header);
  if (WordAt(header, 0) != kAtrMagic) {
    Refuse("", name, " is not a valid ATR-file!");
    // A raw disk's first byte is that of its boot sector, which may be
    // anything: its size tells it first.
    if (IsRawDiskSize(machine::FileLength(file))) {
      machine::ReportProblem(name + " looks like a raw disk image without an ATR header");
    } else if (const std::optional<std::string> other = OtherFormat(header, name)) {
      machine::ReportProblem(name + *other);
    }
    return false;
  }
  if (WordAt(header, 4) != kAtariSectorBytes) {
    Refuse("", name, " is not a double density ATR-file!");
    if (WordAt(header, 4) == kSingleDensity) {
      machine::ReportProblem(name +
                             " has 128-byte sectors, the single or enhanced density of the 810 "
                             "and 1050 drives; Floptrax writes double-density images (256-byte "
                             "sectors) only");
    }
    return false;
  }
  // In 64 bits, so that no paragraph count overflows; images of more sectors
  // than a 16-bit sector number reaches are refused like any other bad size.
  const uint64_t low = WordAt(header, 2);
  const uint64_t paragraphs = (uint64_t{WordAt(header, 6)} << 16) | low;
  std::optional<ImageSize> size = SizeOf(paragraphs);
  // A widespread variant keeps a checksum from byte 7 on, and only byte 6 as
  // the high part of the size: so much only a size too large to be one tells.
  if (size && size->sectors > kMaxImageSectors) size = SizeOf((uint64_t{header[6]} << 16) | low);
  if (!size || size->sectors > kMaxImageSectors) {
    Refuse("invalid size entry in ATR-file ", name, "");
    machine::ReportProblem(SizeEntryFault(name, paragraphs, machine::FileLength(file)));
    return false;
  }
  short_boot_sectors = size->short_boot_sectors;
  const uint64_t sectors = size->sectors;
  image_sectors = static_cast<uint16_t>(sectors);
  if (run_settings.verbose) {
    machine::WriteText("Sectors: ");
    machine::WriteNumber(image_sectors);
    machine::WriteLine();
    machine::WriteLine();
    machine::WriteLine();
  }
  return true;
}

AtrHeader BuildAtrHeader(uint16_t sectors) {
  const uint32_t data_size = uint32_t{kAtariSectorBytes} * sectors - kShortBootShortfall;
  const uint32_t paragraphs = data_size / kParagraphSize;
  AtrHeader header{};
  PutWord(header, 0, kAtrMagic);
  PutWord(header, 2, static_cast<uint16_t>(paragraphs & 0xFFFF));
  PutWord(header, 4, kAtariSectorBytes);
  PutWord(header, 6, static_cast<uint16_t>(paragraphs >> 16));
  return header;
}

bool StoreAtrHeader(machine::FileHandle file, uint16_t sectors) {
  const AtrHeader header = BuildAtrHeader(sectors);
  return machine::WriteFile(file, header.data(), kAtrHeaderSize);
}

bool BeginsAsAReadImage(std::span<const uint8_t> start, uint64_t size) {
  if (start.size() < kAtrHeaderSize) return false;
  const auto word = [&](std::size_t at) {
    return static_cast<uint32_t>(start[at] | start[at + 1] << 8);
  };
  const uint64_t data_size = uint64_t{kParagraphSize} * (word(2) | word(6) << 16);
  const uint64_t sectors = (data_size + kShortBootShortfall) / kAtariSectorBytes;
  if (sectors == 0 || sectors > kMaxImageSectors) return false;
  const AtrHeader header = BuildAtrHeader(static_cast<uint16_t>(sectors));
  return std::equal(header.begin(), header.end(), start.begin()) &&
         size <= kAtrHeaderSize + data_size;
}

bool HasPackedBootSectors(machine::FileHandle file, const std::string& name,
                          uint16_t image_sectors) {
  // File offsets 16 to 783: the three boot sectors in either reading.
  constexpr uint32_t kPackedEnd = kAtrHeaderSize + kShortBootSectors * kAtariSectorBytes;
  constexpr uint32_t kPaddingStart = kAtrHeaderSize + kShortBootSectors * kShortBootBytes;
  constexpr uint32_t kSecondHalf = kAtrHeaderSize + kShortBootBytes;
  if (image_sectors < kShortBootSectors) return false;
  std::array<uint8_t, kPackedEnd> bytes{};
  machine::SeekFile(file, kAtrHeaderSize);
  const uint32_t wanted = kPackedEnd - kAtrHeaderSize;
  if (machine::ReadFile(file, bytes.data() + kAtrHeaderSize, wanted) < wanted) return false;
  const auto zero = [&](uint32_t from, uint32_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](uint8_t b) { return b == 0; });
  };
  // SIO2PC keeps the 128 bytes of each boot sector one behind the other and
  // pads them with 384 zeros to the full layout's size; no padding, no
  // packing.
  if (!zero(kPaddingStart, kPackedEnd)) return false;
  // Packed, the first sector's second half is boot sector 2; in the full
  // layout it is the part of sector 1 that no Atari drive transfers, which
  // the tools leave zero. Only data there tells packing from a full image
  // whose sector 3 and second halves are zero.
  if (!zero(kSecondHalf, kSecondHalf + kShortBootBytes)) {
    machine::ReportProblem(name +
                           " keeps its boot sectors as 3 x 128 bytes followed by 384 zero bytes, "
                           "the layout SIO2PC writes; sectors 1 to 3 are written from there");
    return true;
  }
  // Where the readings differ (the bytes from 272 on are sector 2, or
  // packed sector 3), the user learns which one was taken.
  if (!zero(kSecondHalf + kShortBootBytes, kPaddingStart)) {
    machine::ReportProblem(name +
                           ": bytes 400 to 783 are zero, as in the layout SIO2PC writes, but so "
                           "is the second half of sector 1, where SIO2PC keeps boot sector 2: "
                           "its boot sectors are taken as 256 bytes each");
  }
  return false;
}

uint32_t SectorOffset(uint16_t sector, bool short_boot_sectors) {
  if (!short_boot_sectors) return kAtrHeaderSize + uint32_t{kAtariSectorBytes} * (sector - 1u);
  if (sector <= kShortBootSectors) return kAtrHeaderSize + kShortBootBytes * (sector - 1u);
  return kAtrHeaderSize + kShortBootSectors * kShortBootBytes +
         uint32_t{kAtariSectorBytes} * (sector - kShortBootSectors - 1u);
}

uint32_t SectorLength(uint16_t sector, bool short_boot_sectors) {
  return short_boot_sectors && sector <= kShortBootSectors ? kShortBootBytes : kAtariSectorBytes;
}

}  // namespace driver
