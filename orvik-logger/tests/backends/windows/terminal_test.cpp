#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "orvik_logger/sinks.hpp"

using namespace orvik_logger;

// A pipe and a file have no console mode: no colours go to them.
TEST(Terminal, APipeOrAFileIsNoConsole) {
    int ends[2];
    ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
    std::FILE* pipe = ::_fdopen(ends[1], "w");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(is_terminal(pipe));
    std::fclose(pipe);
    ::_close(ends[0]);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(is_terminal(file));
    std::fclose(file);
}
