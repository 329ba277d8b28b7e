/*
 * points_private.h - the constant point table shared by the point
 * database's files: one row per point with its instance in each of the four
 * tables, generated into point_table.cpp by tools/pointgen/pointgen.py.
 */
#ifndef DVK_POINTS_PRIVATE_H
#define DVK_POINTS_PRIVATE_H

#include <stddef.h>
#include <stdint.h>

/* Columns of PointRow::instance. */
enum PointTable {
    kBrannicMTR = 0,
    kTarnelMTR = 1,
    kBrannicFieldServer = 2,
    kTarnelFieldServer = 3,
    kPointTables = 4
};

struct PointRow {
    uint16_t modbusRegister;
    const char *name;
    uint16_t objectType;
    int32_t instance[kPointTables]; /* -1: the table has no such point */
    int32_t units;
    float scale;
    bool computed;
    float minimum;
    float maximum;
    float increment;
};

extern const PointRow kPointRows[];
extern const size_t kPointRowCount;

#endif
