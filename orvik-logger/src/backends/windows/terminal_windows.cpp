#include <windows.h>
// After windows.h:
#include <io.h>

#include <cstdio>

#include "orvik_logger/sinks.hpp"

namespace orvik_logger {

bool is_terminal(std::FILE* stream) {
    const int descriptor = ::_fileno(stream);
    if (descriptor < 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    // A pipe or a file has no console mode.
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
    // The colours are escape sequences: a console that cannot be told to show them counts as
    // none, so that no escape codes reach it.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace orvik_logger
