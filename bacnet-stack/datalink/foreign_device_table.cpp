// CBACnetForeignDeviceTable (foreign_device_table.h).
#include "datalink/foreign_device_table.h"

#include <cstring>

#include "datalink/link_private.h"

namespace DVKBACnetAPI {

namespace {

// Keeps registered B/IP addresses in a vector, in the order they first arrived, and ages them
// against times the caller passes in. The remaining time is a stored figure that only registration
// and ManageForeignDeviceTable recompute, so that method has to run before a read or a count, or
// entries already run out still show. RemainingTime clamps to the 16 bits of the wire field: a
// time-to-live of 65535 plus 30 seconds of grace gives 65565, stored as 65535.
uint16_t RemainingTime(int64_t seconds) {
    if (seconds <= 0) return 0;
    return seconds > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(seconds);
}

}  // namespace

CBACnetForeignDeviceTable::CBACnetForeignDeviceTable() = default;
CBACnetForeignDeviceTable::~CBACnetForeignDeviceTable() = default;

int CBACnetForeignDeviceTable::RegisterForeignDevice(const unsigned char* address,
                                                     unsigned short addressLength,
                                                     unsigned short timeToLive, int64_t now) {
    if (address == nullptr || addressLength == 0 || addressLength > 6) return 0;
    ForeignDeviceTableEntry entry{};
    // entry starts zeroed, so an address shorter than 6 octets is padded with zeros and the
    // full-length comparison below stays defined.
    memcpy(entry.address, address, addressLength);
    entry.timeToLive = timeToLive;
    entry.remainingTime = RemainingTime(int64_t{timeToLive} + kForeignDeviceGraceSeconds);
    entry.registrationTime = now;
    for (ForeignDeviceTableEntry& known : entries_) {
        if (memcmp(known.address, entry.address, sizeof entry.address) == 0) {
            known = entry;  // re-registration refreshes
            return 1;
        }
    }
    // Tested after the search, so a full table still refreshes a known address and turns away new
    // ones.
    if (entries_.size() >= kMaxForeignDevices) return 0;
    entries_.push_back(entry);
    return 1;
}

int CBACnetForeignDeviceTable::DeleteForeignDeviceTableEntry(const unsigned char* address,
                                                             unsigned short length) {
    if (address == nullptr || length == 0 || length > 6) return 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (memcmp(it->address, address, length) == 0) {
            entries_.erase(it);
            return 1;
        }
    }
    return 0;
}

void CBACnetForeignDeviceTable::ManageForeignDeviceTable(int64_t now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Counted from the registration time, so uneven calls add no drift: a time-to-live of 60
        // leaves 40 after 50 seconds and is dropped at 90.
        const int64_t left =
            int64_t{it->timeToLive} + kForeignDeviceGraceSeconds - (now - it->registrationTime);
        if (left <= 0) {
            it = entries_.erase(it);
        } else {
            it->remainingTime = RemainingTime(left);
            ++it;
        }
    }
}

unsigned short CBACnetForeignDeviceTable::ReadForeignDeviceTable(unsigned char* buffer,
                                                                 unsigned short size) const {
    if (buffer == nullptr || size == 0) return 0;
    unsigned used = 0;
    for (const ForeignDeviceTableEntry& e : entries_) {
        // used never exceeds size, so the difference cannot wrap; a 25-octet buffer takes two
        // entries.
        if (size - used < kForeignDeviceEntryLength) break;
        unsigned char* p = buffer + used;
        memcpy(p, e.address, 6);
        link::PutBig16(p + 6, e.timeToLive);
        link::PutBig16(p + 8, e.remainingTime);
        used += kForeignDeviceEntryLength;
    }
    return static_cast<unsigned short>(used);
}

const unsigned char* CBACnetForeignDeviceTable::GetForeignDeviceConnectionString(
    unsigned index) const {
    // The pointer leads into the vector: a later registration or removal can invalidate it.
    return index < entries_.size() ? entries_[index].address : nullptr;
}

unsigned CBACnetForeignDeviceTable::GetCount() const {
    return static_cast<unsigned>(entries_.size());
}

}  // namespace DVKBACnetAPI
