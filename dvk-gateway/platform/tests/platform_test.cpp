// Tests of the platform layer: line settings on a real pty (speed and odd
// parity read back; ptys here drop the parity-enable flag), RS-485 and DTR
// refused by a pty, library loading.
#include <gtest/gtest.h>

#include "dvk_platform.h"
#include "pty/pty_pair.h"

// Checks the rate list, the line settings, the RS-485 request and the library loader through the C
// interface alone. Line settings are tested from two sides: written to a pty and read back, then
// rendered as text without a device, which also shows the flags a pty loses. Each pty test opens
// its own pair and works on the slave end. Fatal assertions guard the steps that later checks
// depend on, such as opening the pty or the library.
TEST(PlatformSerial, SupportedRatesAreTheSixOfTheBoard) {
    for (int rate : {9600, 19200, 38400, 57600, 76800, 115200})
        EXPECT_TRUE(platform_serial_rate_supported(rate)) << rate;
    // 76801 shows that a near miss is not rounded to a supported rate.
    for (int rate : {0, 300, 4800, 76801, 230400})
        EXPECT_FALSE(platform_serial_rate_supported(rate)) << rate;
}

TEST(PlatformSerial, LineSettingsReadBackOnAPty) {
    kestpty::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.open(&error)) << error;
    struct Case {
        int baud;
        char parity;
        bool odd;
    } cases[] = {{76800, 'O', true}, {9600, 'N', false}, {115200, 'E', false}, {38400, 'O', true}};
    // The cases run in turn on one open line, and the rate changes at each step, so a write that
    // had no effect would leave the previous rate to be read back.
    for (const Case &c : cases) {
        ASSERT_EQ(0, platform_serial_set_line(pty.slave_fd(), c.baud, c.parity)) << c.baud;
        // The start values match no case's rate, and -1 counts as odd below, so a read that filled
        // in nothing would fail.
        int ispeed = 0, ospeed = 0, odd = -1;
        ASSERT_EQ(0, platform_serial_get_line(pty.slave_fd(), &ispeed, &ospeed, &odd));
        EXPECT_EQ(c.baud, ispeed);
        EXPECT_EQ(c.baud, ospeed);
        // Only PARODD is read back, so 'E' and 'N' both give false here; the text test below tells
        // them apart.
        EXPECT_EQ(c.odd, odd != 0) << c.baud;
    }
    // The parity is refused before anything is written, so the line keeps the last case's
    // settings.
    EXPECT_EQ(-1, platform_serial_set_line(pty.slave_fd(), 9600, 'X'));
}

TEST(PlatformSerial, LineSettingsAsBuilt) {
    struct Case {
        int baud;
        char parity;
        const char *text;
    } cases[] = {
        {76800, 'O',
         "iflag=0 oflag=0 lflag=0 CS8 CREAD CLOCAL PARENB PARODD speed=BOTHER/76800/76800 vmin=0 "
         "vtime=0"},
        {9600, 'N',
         "iflag=0 oflag=0 lflag=0 CS8 CREAD CLOCAL speed=standard/9600/9600 vmin=0 vtime=0"},
        {19200, 'E',
         "iflag=0 oflag=0 lflag=0 CS8 CREAD CLOCAL PARENB speed=standard/19200/19200 vmin=0 "
         "vtime=0"},
    };
    char text[256];
    for (const Case &c : cases) {
        // The structure is filled with 0xFF bytes before it is built, so a zero in this text
        // proves that the field was set.
        ASSERT_EQ(0, platform_serial_describe_line(c.baud, c.parity, text, sizeof text));
        EXPECT_STREQ(c.text, text) << c.baud;
    }
    EXPECT_EQ(-1, platform_serial_describe_line(9600, 'M', text, sizeof text));
}

TEST(PlatformSerial, PtyRefusesRs485) {
    kestpty::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.open(&error)) << error;
    EXPECT_EQ(-1, platform_serial_set_rs485(pty.slave_fd()));
}

TEST(PlatformLibrary, MissingLibraryGivesTheLoaderText) {
    const char *error = nullptr;
    EXPECT_EQ(nullptr, platform_library_open("/nonexistent/libnothing.so", &error));
    ASSERT_NE(nullptr, error);
    EXPECT_NE(std::string::npos, std::string(error).find("libnothing.so"));
}

TEST(PlatformLibrary, FindsASymbolOfALoadedLibrary) {
    // Passing no error pointer is allowed. The bare name is resolved by the loader's own search,
    // and the handle must be closed once the look-ups are done.
    void *handle = platform_library_open("libc.so.6", nullptr);
    ASSERT_NE(nullptr, handle);
    EXPECT_NE(nullptr, platform_library_symbol(handle, "strlen"));
    EXPECT_EQ(nullptr, platform_library_symbol(handle, "no_such_function_here"));
    platform_library_close(handle);
}
