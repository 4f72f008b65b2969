/*
 * Checks is_terminal against real streams: the slave side of a new pseudo-terminal, a pipe's write
 * end and a temporary file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "orvik_logger/sinks.hpp"

using namespace orvik_logger;

// A pseudo-terminal is a terminal; a pipe and a file are not.
TEST(Terminal, OnlyATerminalIsOne) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::FILE* terminal = std::fopen(::ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(is_terminal(terminal));
    std::fclose(terminal);
    ::close(master);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* pipe = ::fdopen(ends[1], "w");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(is_terminal(pipe));
    // fclose also closes ends[1], which fdopen handed over to the stream, so only the read end is
    // left to close by hand.
    std::fclose(pipe);
    ::close(ends[0]);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(is_terminal(file));
    std::fclose(file);
}
