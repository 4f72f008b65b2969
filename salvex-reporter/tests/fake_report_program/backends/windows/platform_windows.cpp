/*
 * Rebuilds the arguments as UTF-8 from the wide command line, and starts a further copy of the
 * running executable with CreateProcessW, handing back its process id.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>

#include "fake_report_program/platform.hpp"

namespace fake_report_program {

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // Given the length -1, the size counts the terminating null: "hang" gives 5, so the string
        // is made 4 long.
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    ::LocalFree(wide);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return out;
}

long start_hanging_copy(const std::string&) {
    wchar_t file[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, file, MAX_PATH) == 0) return 0;
    // The quotes keep a path with blanks together as one argument; CreateProcessW may write into
    // the line, so it gets a mutable buffer.
    std::wstring line = L"\"" + std::wstring(file) + L"\" hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(file, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info))
        return 0;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

}  // namespace fake_report_program
