// Small byte, bit and address functions of the BACnet stack.
//
// Big-endian field readers and writers, bit tests, the virtual network's
// MAC address of a device, the maximum-APDU code table and the bit-list text
// parser.  They record nothing in the error container; failure is 0.
#ifndef DVKBACNET_CODEC_BYTES_H
#define DVKBACNET_CODEC_BYTES_H

#include <cstdint>

namespace DVKBACnetAPI {

// Big-endian 16-bit value; 2, or 0 for a null pointer or size below 2.
unsigned ExtractShortFromBuffer(uint16_t* value, const unsigned char* octets, unsigned size);

// True when bit `bit` of value is set; false for bit numbers 32 and above.
bool GetBits(uint32_t value, unsigned bit);

// value with bit `bit` set (state true) or cleared; bits 8 and above leave
// it unchanged.
uint8_t SetBits(uint8_t value, unsigned bit, bool state);

// Writes value big-endian: 1 octet up to 254, 2 up to 65534, a zero octet and
// 3 octets up to 16777214, a zero octet and 4 octets above; 4294967295 writes
// nothing.  Returns the octets written, 0 when nothing was written.  flag is
// ignored.
unsigned short SetUINT(unsigned char* buffer, unsigned short size, uint32_t value, bool flag);

// Largest device instance (ASHRAE 135 clause 12.11.1: 4194303 is reserved).
constexpr uint32_t kMaxDeviceInstanceForSADR = 4194302;

// The device's MAC address on the virtual network: the instance
// little-endian in the fewest octets (1 below 256, 2 below 65536, else 3).
// Returns the octets written; 0 for a null out pointer or an instance above
// kMaxDeviceInstanceForSADR.  out must hold 3 octets.
unsigned ConvertDeviceIDToSADR(uint32_t instance, unsigned char* out);

// Maximum APDU length accepted for a 4-bit code (ASHRAE 135 clause 20.1.2.5):
// 50, 128, 206, 480, 1024, 1476 for 0 to 5; 0 otherwise.
unsigned short GetMaxAPDULengthFromBYTE(uint8_t code);

// Reverses [first, end) in place.
void ReverseBytes(unsigned char* first, unsigned char* end);

// Parses "(T,F,T)" or "T,F,T": at most count elements, an element is true
// exactly when it equals "T".  Returns the number stored.
unsigned ConvertBitstringToBoolArray(const char* text, bool* out, unsigned count);

}  // namespace DVKBACnetAPI

#endif
