/*
 * Asks isatty about the stream's descriptor; a stream without a descriptor is no terminal.
 */
#include <unistd.h>

#include <cstdio>

#include "orvik_logger/sinks.hpp"

namespace orvik_logger {

bool is_terminal(std::FILE* stream) {
    const int descriptor = ::fileno(stream);
    return descriptor >= 0 && ::isatty(descriptor) != 0;
}

}  // namespace orvik_logger
