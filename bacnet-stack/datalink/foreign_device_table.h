// The foreign-device table of a BACnet broadcast management device (ASHRAE
// 135 Annex J.5.2): registered B/IP addresses with their time-to-live and
// remaining time.  Nothing in the gateway registers devices (it is no BBMD);
// the table feeds BACnetVirtualLinkLayer::SetReadForeignDeviceTable.
// Times are seconds since 1970 as the host gives them; host thread only.
#ifndef DVKBACNET_DATALINK_FOREIGN_DEVICE_TABLE_H
#define DVKBACNET_DATALINK_FOREIGN_DEVICE_TABLE_H

#include <cstdint>
#include <vector>

namespace DVKBACnetAPI {

// Grace period added to each time-to-live (ASHRAE 135 Annex J.5.2.3).
constexpr unsigned kForeignDeviceGraceSeconds = 30;
// Entries one Read-Foreign-Device-Table-Ack of a 1497-octet datagram holds.
constexpr unsigned kMaxForeignDevices = 149;
// Octets of one Read-Foreign-Device-Table-Ack entry (Annex J.2.8).
constexpr unsigned kForeignDeviceEntryLength = 10;

struct ForeignDeviceTableEntry {
    unsigned char address[6];
    uint16_t timeToLive;
    uint16_t remainingTime;
    int64_t registrationTime;
};

class CBACnetForeignDeviceTable {
  public:
    CBACnetForeignDeviceTable();
    ~CBACnetForeignDeviceTable();

    // A known address is refreshed; a new one appended while the table has
    // room.  1 when registered; 0 for a null address, a length of 0 or above
    // 6, or a full table.
    int RegisterForeignDevice(const unsigned char* address, unsigned short addressLength,
                              unsigned short timeToLive, int64_t now);
    // Removes the first entry whose first length address octets match.
    int DeleteForeignDeviceTableEntry(const unsigned char* address, unsigned short length);
    // Recomputes every remaining time and drops the entries run out.
    void ManageForeignDeviceTable(int64_t now);
    // 10-octet Read-FDT-Ack entries that fit; the octets written.
    unsigned short ReadForeignDeviceTable(unsigned char* buffer, unsigned short size) const;
    // The 6-octet address of entry index; null beyond the end.
    const unsigned char* GetForeignDeviceConnectionString(unsigned index) const;
    unsigned GetCount() const;

  private:
    std::vector<ForeignDeviceTableEntry> entries_;
};

}  // namespace DVKBACnetAPI

#endif
