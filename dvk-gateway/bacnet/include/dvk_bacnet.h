/*
 * dvk_bacnet.h - the gateway's binding to the BACnet stack library
 * (libDVKBACnetAPI_Android_Release), opened at run time: loading the
 * library and looking up its functions, registering the value callbacks
 * and the datagram senders, setting up the BACnet device with one object
 * per point, feeding BACnet/IP datagrams and MS/TP frames to the stack,
 * and answering the stack's reads and writes from the point database and
 * the parameter server. Every call into the stack and every callback out
 * of it runs on the gateway's single thread.
 */
#ifndef DVK_BACNET_H
#define DVK_BACNET_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "bacnet_api.h"
#include "dvk_mstp.h"

/* "/system/bin/libDVKBACnetAPI_Android_Release.so", or $DVK_BACNET_LIBRARY. */
const char *GetBACnetLibraryPath();

/* Opens the library and looks up its functions in order; the first one
 * missing fails the load (the handle stays open). */
bool LoadBACnetAPI();
/* The stack's version, valid after LoadBACnetAPI. */
void GetBACnetAPIVersion(unsigned *major, unsigned *minor, unsigned *patch, unsigned *build);
/* The eight property callbacks and SendUDPMessage as the sender. */
bool RegisterBACnetCallbacks();
/* UDP socket, network, device, objects, writable present-values, I-Am. */
bool SetupBACnetDevice();
/* The MS/TP node on the open serial port: started at "bas-address", its
 * timing from the baud rate (again whenever the port is reopened). */
bool SetupMSTPNode(int baud);

/* The BACnet step of a main-loop pass: MS/TP, BACnet/IP, the stack's tick. */
void ServiceBACnet();
void ServiceBACnetIP();
void ServiceMSTP();
void SelectBACnetIPSender();
/* After a poll: every point handed to the stack's COV check, which
 * notifies a subscriber of a new present-value or status-flags. */
void UpdateBACnetCOV();

/* ---- the stack's callbacks ---- */

bool SendUDPMessage(void *context, const unsigned char *destination,
                    unsigned char destinationLength, unsigned char *message, unsigned short length,
                    bool broadcast);
bool SendMSTPMessage(void *context, const unsigned char *destination,
                     unsigned char destinationLength, unsigned char *message, unsigned short length,
                     bool broadcast);
void RecvMSTPMessage(const uint8_t *data, uint16_t length, uint8_t source);

bool GetPropertyReal(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, float *value);
bool GetPropertyEnum(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, unsigned *value);
bool GetPropertyUInt(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, unsigned *value);
bool GetPropertyBool(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, bool *value);
bool GetPropertyCharString(unsigned objectType, unsigned objectInstance, unsigned property,
                           unsigned deviceInstance, char *text, unsigned short *length);
bool GetPropertyBitString(unsigned objectType, unsigned objectInstance, unsigned property,
                          unsigned deviceInstance, unsigned char *bits, unsigned short *count);
bool SetPropertyReal(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, unsigned char priority, unsigned *errorCode,
                     float value);
bool SetPropertyEnum(unsigned objectType, unsigned objectInstance, unsigned property,
                     unsigned deviceInstance, unsigned char priority, unsigned *errorCode,
                     unsigned value);
bool WriteBinaryValueToWeb(unsigned objectType, unsigned objectInstance, unsigned *errorCode,
                           unsigned value);

/* ---- MS/TP glue: the CMSTP callbacks ---- */

bool SendByte(const uint8_t *data, uint16_t length);
bool RecvByte(uint8_t *byte);
void SleepMilliseconds(float milliseconds);
/* The silence timer's base and its reading in true milliseconds on the
 * monotonic clock: setting the time of day moves neither. */
void ResetMSTPTimer();
float GetMSTPTimer();
void MSTPStubCallback();
/* Milliseconds since the time of day, rounded: (s × 1000) + (µs / 1000) + 0.5. */
float GetElapsedMilliseconds(const struct timeval &since);

/* Max-APDU length the device announces on each link (what the 1497-byte
 * datagram and the MS/TP frame buffers carry, ASHRAE 135 clause 20.1.2.5). */
enum : unsigned { kMaxAPDUBACnetIP = 1476, kMaxAPDUMSTP = 480 };

extern CMSTP g_MSTP;
extern struct timespec g_MSTPTimerBase;

#endif
