/*
 * dvk_app.h - the gateway application's core, shared by the protocol sides
 * and the program: the settings store, the device type and table version,
 * the text and number conversions, the REST documents of the parameter
 * server (GET "/device" and "/parameters"), the initial settings, the poll
 * that refreshes every point and the reaction to settings changes.
 * Single thread.
 */
#ifndef DVK_APP_H
#define DVK_APP_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "dvk_json.h"

/* ---- settings store ---- */

using SettingsMap = std::map<std::string, std::string>;
extern SettingsMap g_Settings;
/* The stored text of the key; an absent key is inserted with an empty value. */
std::string &GetSettingValue(const std::string &key);

extern bool g_BACnetIPEnabled;
extern bool g_MSTPEnabled;
extern bool g_BACnetIPMode;
/* Seconds since 1970 at which the next poll is due. */
extern uint32_t g_NextPollTime;

/* "/dev/ttymxc1", or $DVK_SERIAL_PORT. */
const char *GetSerialDevicePath();
/* 60, or $DVK_POLL_SECONDS when it is a positive number. */
uint32_t GetPollSeconds();

/* ---- device type and table version ---- */

enum DeviceType : uint16_t { TarnelBIC939 = 0, BrannicBIC939 = 1, DeviceTypeUnknown = 0xFFFF };
enum TableVersion : uint16_t { MTR = 0, FieldServer = 1, TableVersionUnknown = 0xFFFF };

uint16_t GetDeviceType(const std::string &family, const std::string &model);
uint16_t GetTableVersion(const std::string &text);
std::string GetDeviceTypeName(uint16_t type);
std::string GetTableVersionName(uint16_t version);
std::string GetObjectTypeName(uint16_t type);

/* Parity letter of a "bas-parity" text: 'N', 'E', 'O', or 0 when unknown. */
char ParityLetter(const std::string &text);

/* ---- conversions ---- */

float CelsiusToFahrenheit(float x);
float FahrenheitToCelsius(float x);
float CelsiusDiffToFahrenheit(float x);
std::string FloatToString(float x);
std::string IntToString(int32_t x);
std::string UnsignedToString(uint32_t x);
int32_t StringToInt(const std::string &text);
uint32_t StringToUnsigned(const std::string &text);
uint16_t StringToUInt16(const std::string &text);
float StringToFloat(const std::string &text);

/* ---- REST documents ---- */

/* "http://localhost:5050" followed by the path. */
std::string RestUrl(const char *path);
bool GetJSONDocFromWeb(const std::string &url, rapidjson::Document &doc);
const rapidjson::Value *FindParameterByName(const std::string &name, const rapidjson::Value &doc);
std::string GetValueFromJSON(const rapidjson::Value &element, const char *member);
/* False for a parameter element served without a value: "value" null
 * (the server has none) or missing. */
bool HasParameterValue(const rapidjson::Value &element);
/* True for a parameter element the server marks "is_stale": true, its
 * last value served while the controller no longer gives it. The other
 * elements with "is_unknown" true (a value the server's tables do not
 * know) carry no such member. */
bool IsStaleParameter(const rapidjson::Value &element);

/* One element of a set list: the parameter name and its value as JSON text. */
struct ParameterValue {
    std::string name;
    std::string json;
};
/* POSTs the set list to "/parameters", each element written as
 * {"name" : "<name>", "value" : <json>}; true for HTTP 200. */
bool PostParameterValues(const std::vector<ParameterValue> &values);

/* ---- start-up and poll ---- */

bool GetSettings();
/* Refreshes every point from "/parameters". A point the poll brings no
 * current value for gets reliability communication-failure: served without
 * one (its value then reads as an empty text does), served stale (it takes
 * the last value served), or the GET failed or gave no array (every point
 * keeps its value). Any other point gets no-fault-detected. "coils" and "configuration" hold values
 * of the gateway's own and are never marked. */
void PollForValues();
/* The value text of a computed point; *known (when given) becomes false
 * when a parameter it is made of was served without a value. */
std::string GetComputedPointValue(const std::string &name, const rapidjson::Value &doc,
                                  bool *known = nullptr);

/* What a settings comparison asks of the program. */
enum class SettingsReaction { None, Restart };
/* Compares and stores the settings of the document (the change table);
 * gives Restart when the process should end with status 0. */
SettingsReaction DetectSettingsChanges(const rapidjson::Value &doc);
/* Called with the baud rate after the serial port was reopened for a new
 * baud rate or parity; none by default. */
extern void (*g_SerialReopened)(int baud);
/* DetectSettingsChanges, then ends the process with status 0 on Restart. */
void CheckForSettingsUpdate(const rapidjson::Value &doc);

#endif
