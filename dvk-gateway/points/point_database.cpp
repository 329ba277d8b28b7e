/*
 * point_database.cpp - CPointDatabase: the points of one table by name, and
 * the linear lookups by BACnet object and by Modbus register (at most 62
 * points). In the MTR tables a point's instance is its register less its
 * type's base; the Field Server tables number the points across all types.
 */
#include "dvk_points.h"
#include "points_private.h"

CPointDatabase g_PointDatabase;

bool CPointDatabase::Init(uint16_t deviceType, uint16_t tableVersion) {
    if (deviceType > 1 || tableVersion > 1) return false;
    static const PointTable kTables[2][2] = {{kTarnelMTR, kTarnelFieldServer},
                                             {kBrannicMTR, kBrannicFieldServer}};
    PointTable table = kTables[deviceType][tableVersion];
    for (size_t i = 0; i < kPointRowCount; ++i) {
        const PointRow &row = kPointRows[i];
        if (row.instance[table] < 0) continue;
        points[row.name] = std::make_unique<CDataPoint>(
            row.objectType, static_cast<uint32_t>(row.instance[table]), row.modbusRegister,
            row.computed, row.units, row.minimum, row.maximum, row.increment, row.scale);
    }
    return true;
}

CDataPoint *CPointDatabase::FindByObject(uint16_t objectType, uint32_t objectInstance) const {
    for (const auto &entry : points)
        if (entry.second->objectType == objectType &&
            entry.second->objectInstance == objectInstance)
            return entry.second.get();
    return nullptr;
}

CDataPoint *CPointDatabase::FindByModbusRegister(uint16_t modbusRegister) const {
    for (const auto &entry : points)
        if (entry.second->modbusRegister == modbusRegister) return entry.second.get();
    return nullptr;
}

std::string CPointDatabase::GetNameByObject(uint16_t objectType, uint32_t objectInstance) const {
    for (const auto &entry : points)
        if (entry.second->objectType == objectType &&
            entry.second->objectInstance == objectInstance)
            return entry.first;
    return std::string();
}

std::string CPointDatabase::GetNameByModbusRegister(uint16_t modbusRegister) const {
    for (const auto &entry : points)
        if (entry.second->modbusRegister == modbusRegister) return entry.first;
    return std::string();
}

CDataPoint *CPointDatabase::FindByName(const std::string &name) const {
    auto found = points.find(name);
    return found != points.end() ? found->second.get() : nullptr;
}

float *CPointDatabase::FindValueByName(const std::string &name) const {
    CDataPoint *point = FindByName(name);
    return point != nullptr ? &point->value : nullptr;
}
