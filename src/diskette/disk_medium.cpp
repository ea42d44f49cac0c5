#include "diskette/disk_medium.h"

#include <algorithm>
#include <cstring>

namespace diskette {
namespace {

constexpr uint8_t kNoStorage = 0xFF;
// A track holds at most 255 sectors, at places 0 to 254.
constexpr uint8_t kNoPlace = 0xFF;
// A track that outgrows its slots gets at least twice as many, so all the
// slots it is ever given add up to less than three full tracks and the pool
// never runs out.
constexpr std::size_t kSlotsPerTrack = 3 * kMaxSectorsPerTrack;

// One comparison of the bytes with themselves one further on, instead of a
// loop over every byte; most bytes that differ do so at once, so the first
// two are compared before it.
bool AllEqual(std::span<const uint8_t> bytes) {
  return bytes.size() < 2 || (bytes[0] == bytes[1] &&
                              std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

}  // namespace

DiskMedium::DiskMedium()
    : slots_(std::make_unique_for_overwrite<Slot[]>(kTracks * kSlotsPerTrack)),
      first_place_(std::make_unique_for_overwrite<uint8_t[]>(kTracks * kSectorNumbers)),
      data_(std::make_unique_for_overwrite<uint8_t[]>(kMediumDataCapacity)),
      holders_(std::make_unique_for_overwrite<uint32_t[]>(kTracks * kSlotsPerTrack)) {}

void DiskMedium::Clear() {
  tracks_.fill(TrackSlots{});
  slots_used_ = 0;
  data_used_ = 0;
  data_released_ = 0;
}

void DiskMedium::Release(Slot& slot) {
  if (slot.storage_code == kNoStorage) return;
  data_released_ += SectorSizeOf(slot.storage_code);
  slot.storage_code = kNoStorage;
}

std::optional<uint32_t> DiskMedium::Allocate(std::size_t size) {
  if (kMediumDataCapacity - data_used_ < size) {
    if (kMediumDataCapacity - (data_used_ - data_released_) < size) return std::nullopt;
    Compact();
  }
  const auto at = static_cast<uint32_t>(data_used_);
  data_used_ += size;
  return at;
}

// Every slot of a track that holds storage, in the order of its storage in
// the pool, moves its bytes down to the end of the one before: what tracks
// recorded anew gave back is then one free stretch at the pool's end.
void DiskMedium::Compact() {
  std::size_t holders = 0;
  for (const TrackSlots& track : tracks_) {
    for (std::size_t i = 0; i < track.capacity; ++i) {
      if (slots_[track.first + i].storage_code != kNoStorage) {
        holders_[holders++] = static_cast<uint32_t>(track.first + i);
      }
    }
  }
  std::sort(&holders_[0], &holders_[0] + holders, [&](uint32_t a, uint32_t b) {
    return slots_[a].storage < slots_[b].storage;
  });
  std::size_t at = 0;
  for (std::size_t k = 0; k < holders; ++k) {
    Slot& slot = slots_[holders_[k]];
    const std::size_t size = SectorSizeOf(slot.storage_code);
    if (slot.storage != at) std::memmove(&data_[at], &data_[slot.storage], size);
    slot.storage = static_cast<uint32_t>(at);
    at += size;
  }
  data_used_ = at;
  data_released_ = 0;
}

DiskMedium::TrackSlots& DiskMedium::Renew(uint8_t cylinder, uint8_t head, Recording recording,
                                          uint8_t size_code, std::size_t count) {
  TrackSlots& slots = tracks_[TrackIndex(cylinder, head)];
  // A slot keeps storage that fits its new sector, to be reused as the track
  // is written again; the rest goes back to the pool.
  for (std::size_t i = 0; i < slots.capacity; ++i) {
    Slot& slot = slots_[slots.first + i];
    if (i >= count || slot.storage_code != size_code) Release(slot);
  }
  if (count > slots.capacity) {
    // New slots take over the old ones' storage.
    const auto capacity = static_cast<uint8_t>(std::max<std::size_t>(
        count, std::min(kMaxSectorsPerTrack, 2 * std::size_t{slots.capacity})));
    const Slot* const old_slots = &slots_[slots.first];
    Slot* const new_slots = &slots_[slots_used_];
    for (std::size_t i = 0; i < capacity; ++i) {
      new_slots[i].storage_code = i < slots.capacity ? old_slots[i].storage_code : kNoStorage;
      new_slots[i].storage = i < slots.capacity ? old_slots[i].storage : 0;
    }
    slots.first = static_cast<uint32_t>(slots_used_);
    slots.capacity = capacity;
    slots_used_ += capacity;
  }
  slots.track = Track{.recorded = true,
                      .recording = recording,
                      .size_code = size_code,
                      .count = static_cast<uint8_t>(count)};
  return slots;
}

void DiskMedium::IndexNumbers(std::size_t track) {
  const TrackSlots& slots = tracks_[track];
  uint8_t* const places = &first_place_[track * kSectorNumbers];
  std::memset(places, kNoPlace, kSectorNumbers);
  // From the last to the first, so that the first of equal numbers stays.
  for (std::size_t i = slots.track.count; i-- > 0;) {
    places[slots_[slots.first + i].record.sector] = static_cast<uint8_t>(i);
  }
}

void DiskMedium::Record(uint8_t cylinder, uint8_t head, Recording recording, uint8_t size_code,
                        std::span<const SectorRecord> sectors) {
  const TrackSlots& slots = Renew(cylinder, head, recording, size_code, sectors.size());
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    Slot& slot = slots_[slots.first + i];
    slot.record = sectors[i];
    slot.uniform = true;
    slot.fill = 0;
  }
  IndexNumbers(TrackIndex(cylinder, head));
}

void DiskMedium::Format(uint8_t cylinder, uint8_t head, Recording recording,
                        std::span<const SectorId> ids, uint8_t size_code, uint8_t fill) {
  const TrackSlots& slots = Renew(cylinder, head, recording, size_code, ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Slot& slot = slots_[slots.first + i];
    slot.record = SectorRecord{.cylinder = ids[i].cylinder,
                               .head = ids[i].head,
                               .sector = ids[i].sector,
                               .size_code = ids[i].size_code.value_or(size_code),
                               .deleted = false,
                               .data_error = false,
                               .no_data = false};
    slot.uniform = true;
    slot.fill = fill;
  }
  IndexNumbers(TrackIndex(cylinder, head));
}

bool DiskMedium::Store(Slot& slot, std::span<const uint8_t> bytes) {
  if (AllEqual(bytes)) {
    slot.uniform = true;
    slot.fill = bytes[0];
    return true;
  }
  const uint8_t size_code = slot.record.size_code;
  if (slot.storage_code != size_code) {
    // Storage of another size holds none of the sector's bytes.
    Release(slot);
    const std::optional<uint32_t> at = Allocate(bytes.size());
    if (!at) return false;
    slot.storage_code = size_code;
    slot.storage = *at;
  }
  std::memcpy(&data_[slot.storage], bytes.data(), bytes.size());
  slot.uniform = false;
  return true;
}

bool DiskMedium::SetData(uint8_t cylinder, uint8_t head, std::size_t index,
                         std::span<const uint8_t> bytes) {
  return Store(SlotAt(cylinder, head, index), bytes);
}

void DiskMedium::SetFill(uint8_t cylinder, uint8_t head, std::size_t index, uint8_t fill) {
  Slot& slot = SlotAt(cylinder, head, index);
  slot.uniform = true;
  slot.fill = fill;
}

bool DiskMedium::Write(uint8_t cylinder, uint8_t head, std::size_t index,
                       std::span<const uint8_t> bytes) {
  Slot& slot = SlotAt(cylinder, head, index);
  if (!Store(slot, bytes)) return false;
  slot.record.deleted = false;
  slot.record.data_error = false;
  slot.record.no_data = false;
  return true;
}

std::size_t DiskMedium::StorageFor(std::span<const uint8_t> bytes) {
  return AllEqual(bytes) ? 0 : bytes.size();
}

std::optional<std::size_t> DiskMedium::Find(uint8_t cylinder, uint8_t head, const SectorId& id,
                                            uint8_t size_code) const {
  const std::size_t track = TrackIndex(cylinder, head);
  const TrackSlots& slots = tracks_[track];
  if (slots.track.count == 0) return std::nullopt;
  const uint8_t first = first_place_[track * kSectorNumbers + id.sector];
  if (first == kNoPlace) return std::nullopt;
  // Sectors before the first of its number have other numbers.
  for (std::size_t i = first; i < slots.track.count; ++i) {
    const SectorRecord& record = slots_[slots.first + i].record;
    if (record.sector == id.sector && record.cylinder == id.cylinder && record.head == id.head &&
        record.size_code == size_code) {
      return i;
    }
  }
  return std::nullopt;
}

machine::RecordedLayout DiskMedium::RecordedLayout() const {
  machine::RecordedLayout layout;
  std::optional<std::size_t> first;
  std::optional<std::size_t> first_on_head1;
  for (std::size_t index = 0; index < kTracks; ++index) {
    const Track& track = tracks_[index].track;
    if (!track.recorded || track.count == 0) continue;
    layout.cylinders = std::max(layout.cylinders, static_cast<uint16_t>(index / kHeads + 1));
    layout.heads = std::max(layout.heads, static_cast<uint16_t>(index % kHeads + 1));
    if (!first) first = index;
    if (index % kHeads == 1 && !first_on_head1) first_on_head1 = index;
  }
  if (first) {
    const Track& track = tracks_[*first].track;
    layout.sectors_per_track = track.count;
    if (track.recording.encoding == Encoding::Mfm) layout.rate = track.recording.rate;
  }
  if (first_on_head1) {
    const auto cylinder = static_cast<uint8_t>(*first_on_head1 / kHeads);
    layout.head1_count = tracks_[*first_on_head1].track.count;
    for (std::size_t i = 0; i < layout.head1_count; ++i) {
      layout.head1_sectors[i] = SectorAt(cylinder, 1, i).sector;
    }
  }
  return layout;
}

}  // namespace diskette
