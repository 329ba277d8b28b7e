/*
 * netns_main.cpp - main of the gateway's network tests: moves the test
 * process into a network namespace of its own (loopback up) before any
 * test runs, so every socket, the REST stand-in and the gateways started
 * as children stay private to it.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include "gateway_test_support.h"

int main(int argc, char **argv) {
    std::string why;
    if (!dvk_test::EnterPrivateNetwork(&why)) {
        fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
