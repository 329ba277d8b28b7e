// Runs one fuzz target's entry, LLVMFuzzerTestOneInput, in the ordinary
// suite without libFuzzer: on the empty input (the one libFuzzer always
// tries first), on each of the 256 one-octet inputs and on every file of
// the target's committed corpus (KEST_FUZZ_CORPUS). The harness traps or
// aborts on a broken rule; the handler below names the input first.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

char g_input[512];

void NameInput(int sig) {
    static const char kText[] = "fuzz entry failed on input: ";
    (void)!write(2, kText, sizeof kText - 1);
    (void)!write(2, g_input, strlen(g_input));
    (void)!write(2, "\n", 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

void RunEntry(const std::string& name, const std::vector<uint8_t>& input) {
    snprintf(g_input, sizeof g_input, "%s", name.c_str());
    // An exact-size heap copy, as libFuzzer hands it, so a read past the
    // input shows under ASan.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    std::copy(input.begin(), input.end(), copy.get());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.empty() ? nullptr : copy.get(), input.size()), 0)
        << name;
}

class FuzzEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGTRAP}) signal(sig, NameInput);
    }
};

TEST_F(FuzzEntry, EmptyInput) { RunEntry("empty", {}); }

TEST_F(FuzzEntry, EveryOneOctetInput) {
    for (unsigned octet = 0; octet < 256; ++octet)
        RunEntry("one octet " + std::to_string(octet), {static_cast<uint8_t>(octet)});
}

TEST_F(FuzzEntry, EveryCorpusFile) {
    const std::string dir = KEST_FUZZ_CORPUS;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> files;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
    ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        RunEntry(file, input);
    }
}

}  // namespace
