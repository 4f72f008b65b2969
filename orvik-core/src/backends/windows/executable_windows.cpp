#include <windows.h>

#include <string>

#include "orvik_core/executable.hpp"

namespace orvik_core {

std::filesystem::path executable_path() {
    // The module file name of the process's executable, in a buffer grown until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return {};  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace orvik_core
