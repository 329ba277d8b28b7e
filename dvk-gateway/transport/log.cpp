/*
 * log.cpp - the gateway log: one line "[<seconds since 1970>]<text>" per
 * message on standard output, optionally appended to "log.txt" and, for
 * errors, "error.txt". Single thread.
 */
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "dvk_transport.h"

int g_LogThreshold = 100;
bool g_LogToFile = true;

static const size_t kMaxLine = 1024;

static void AppendToFile(const char *path, const std::string &line) {
    FILE *file = fopen(path, "a");
    if (file == NULL) return;
    fputs(line.c_str(), file);
    fclose(file);
}

// Prints the line (which ends with its line end) in one write and appends
// it to the log files when they are on.
static void EmitLine(int level, const std::string &line) {
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
    if (g_LogToFile) {
        AppendToFile("log.txt", line);
        if (level < 2) AppendToFile("error.txt", line);
    }
}

static void VPrintMessage(int level, const char *format, va_list args) {
    if (level > g_LogThreshold || format == NULL) return;
    char buffer[kMaxLine];
    int prefix = snprintf(buffer, sizeof buffer, "[%lu]", static_cast<unsigned long>(time(NULL)));
    if (prefix < 0) return;
    vsnprintf(buffer + prefix, sizeof buffer - static_cast<size_t>(prefix), format, args);
    std::string line(buffer);
    line += '\n';
    EmitLine(level, line);
}

void PrintMessage(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    VPrintMessage(level, format, args);
    va_end(args);
}

void PrintError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VPrintMessage(Error, format, args);
    va_end(args);
}

void PrintHexDump(const char *prefix, int level, const uint8_t *data, size_t length) {
    if (data == NULL || length == 0 || level > g_LogThreshold) return;
    char head[64];
    snprintf(head, sizeof head, "[%lu]", static_cast<unsigned long>(time(NULL)));
    std::string line(head);
    line += prefix != NULL ? prefix : "";
    line += "length=[" + std::to_string(length) + "], ";
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 0x0F];
        line += ' ';
    }
    line += '\n';
    EmitLine(level, line);
}
