#include "orvik_http/loopback.hpp"

#include <gtest/gtest.h>

TEST(LoopbackHost, OnlyLoopbackNamesAndAddresses) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"[::1]", true},
        {"127.0.0.1", true},
        {"127.255.3.4", true},
        {"128.0.0.1", false},
        {"127.0.0", false},
        {"127.0.0.1.5", false},
        {"127.0.0.256", false},
        {"127.0.0.x", false},
        {"localhost.evil.example", false},
        {"[::2]", false},
        {"", false},
        {"127..0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvik_http::is_loopback_host(c.host), c.loopback) << c.host;
}
