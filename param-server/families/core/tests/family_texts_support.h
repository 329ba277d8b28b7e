// Shared pieces of the families' text tests: the lockout and block texts a
// device must hold, read from a test's own file of texts written out from
// the controller documentation (SET CODE MESSAGE [DESCRIPTION], tab-
// separated, '#' comments), the texts a device holds, and the codes where
// the two differ.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"

namespace familytexts {

// Code -> message, or message and description.
using Texts = std::map<int, std::vector<std::string>>;

// The texts of one set of the file; fails the test when the set is absent.
inline Texts expected(const char *path, const std::string &set) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    Texts out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) f.push_back(field);
        EXPECT_TRUE(f.size() == 3 || f.size() == 4) << line;
        if (f.size() < 3 || f[0] != set) continue;
        out[std::stoi(f[1])] = std::vector<std::string>(f.begin() + 2, f.end());
    }
    EXPECT_FALSE(out.empty()) << "no set " << set << " in " << path;
    return out;
}

// Every text of one of the device's error tables.
inline Texts held(const device_t *dev, error_type_t type) {
    Texts out;
    for (const error_message_t *e = dev->error_messages[type]; e != nullptr;
         e = static_cast<const error_message_t *>(e->hh.next)) {
        std::vector<std::string> texts{e->message != nullptr ? e->message : "(no message)"};
        if (e->description != nullptr) texts.emplace_back(e->description);
        out[e->code] = texts;
    }
    return out;
}

// One line per code whose texts differ, empty when none does.
inline std::vector<std::string> differences(const Texts &want, const Texts &got) {
    auto show = [](const Texts &t, int code) {
        auto it = t.find(code);
        if (it == t.end()) return std::string("(none)");
        std::string s;
        for (const std::string &text : it->second) s += "\"" + text + "\" ";
        return s;
    };
    std::map<int, bool> codes;
    for (const auto &e : want) codes[e.first] = true;
    for (const auto &e : got) codes[e.first] = true;
    std::vector<std::string> out;
    for (const auto &c : codes) {
        auto w = want.find(c.first), g = got.find(c.first);
        if (w != want.end() && g != got.end() && w->second == g->second) continue;
        out.push_back(std::to_string(c.first) + ": want " + show(want, c.first) + "got " +
                      show(got, c.first));
    }
    return out;
}

}  // namespace familytexts
