// The in-memory slave stack harness and the frame case files (modbus_harness.h).
#include "modbus_harness.h"

#include <kestutil.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace modbus_harness {

namespace {

// Replaces the transport with queues in memory and reads the frame case files. RunStack fills
// g_reads and clears the rest, then Loop draws from Receive and writes to Send, and the collected
// g_sent is returned. These variables are shared by all runs, so two runs must not overlap.
std::deque<Bytes> g_reads;
Bytes g_sent;
int g_closes = 0;

// Several answers are joined without a mark between them.
int Send(const uint8_t *data, uint16_t length) {
    g_sent.insert(g_sent.end(), data, data + length);
    return 1;
}

// Hands out at most one queued read per call, so a frame split in a case stays split. What exceeds
// size waits at the front for the next call.
int Receive(uint8_t *buffer, uint16_t size) {
    if (g_reads.empty()) return 0;
    Bytes &next = g_reads.front();
    size_t n = next.size() < size ? next.size() : size;
    std::copy(next.begin(), next.begin() + static_cast<long>(n), buffer);
    next.erase(next.begin(), next.begin() + static_cast<long>(n));
    if (next.empty()) g_reads.pop_front();
    return static_cast<int>(n);
}

void Close() { ++g_closes; }

}  // namespace

// Each byte must be its own token: "0103" would be cut to the single byte 03. A token that does
// not start as a number makes stoul throw.
Bytes Hex(const std::string &text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "+crc") {
            uint16_t crc = kest_modbus_crc16(bytes.data(), bytes.size());
            bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
            bytes.push_back(static_cast<uint8_t>(crc >> 8));
        } else {
            bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        }
    }
    return bytes;
}

std::string ToHex(const Bytes &bytes) {
    std::string text;
    // Two digits, a space and the terminator.
    char two[4];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    // Drops the last space; "none" is the word the case files use for no answer.
    return text.empty() ? "none" : text.substr(0, text.size() - 1);
}

std::vector<FrameCase> LoadCases(const std::string &file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::vector<FrameCase> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so a failure names the line as an editor shows it.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        FrameCase c;
        std::string mode;
        fields >> c.name >> mode;
        c.file = file;
        c.line = number;
        // Any word other than "tcp" selects RTU.
        c.mode = mode == "tcp" ? TCP : RTU;
        std::string rest;
        std::getline(fields, rest);
        size_t arrow = rest.find("->");
        if (arrow == std::string::npos)
            throw std::runtime_error(file + ":" + std::to_string(number) + ": no ->");
        std::string request = rest.substr(0, arrow);
        std::string answer = rest.substr(arrow + 2);
        size_t start = 0;
        // Each part between bars becomes one read; without a bar the whole request is one.
        for (;;) {
            size_t bar = request.find('|', start);
            c.reads.push_back(Hex(
                request.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        if (answer.find("none") == std::string::npos) c.answer = Hex(answer);
        cases.push_back(c);
    }
    return cases;
}

Bytes RunStack(int32_t mode, const std::vector<Bytes> &reads, int *closes) {
    CModbusStack stack;
    // Init resets the stack, so the callbacks below are set after it.
    if (stack.Init(mode, Send, Receive, GetTimeSeconds) != 1)
        throw std::runtime_error("Init refused the mode");
    stack.read = GetModbusValue;
    stack.write = SetModbusValue;
    if (mode == RTU)
        stack.acceptUnit = ModbusAcceptRTUUnit;
    else
        stack.closeClient = Close;
    g_reads.assign(reads.begin(), reads.end());
    g_sent.clear();
    g_closes = 0;
    // One Loop per read, then one more for anything still buffered.
    for (size_t i = 0; i <= reads.size(); ++i) stack.Loop();
    if (closes != nullptr) *closes = g_closes;
    return g_sent;
}

}  // namespace modbus_harness
