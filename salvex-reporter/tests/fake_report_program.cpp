// Stands in for the platform's hardware-report program in the tests of the diagnostics archive.
// Its first argument says what it does:
//   stdout ARGS...     writes every argument (the first included) on a line of its own to its
//                      standard output
//   file ARGS... PATH  writes the same lines, without PATH, into the file PATH
//   exit CODE [TEXT]   writes TEXT to its standard output and ends with CODE
//   nothing            ends at once, successfully, writing nothing
//   hang               does not end by itself
//   spawn PIDFILE      starts another copy of itself with "hang", writes that copy's process id
//                      into PIDFILE and ends, successfully, leaving the copy running
// Anything else ends with 2. Arguments are read as Unicode on every platform (on Windows from
// the command line as the C runtime splits it), and written as UTF-8 without line-end
// translation.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::vector<std::string> arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    ::LocalFree(wide);
    ::_setmode(::_fileno(stdout), _O_BINARY);
#else
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

// Starts this program again with the one argument "hang"; its process id, or 0.
long start_hanging_copy([[maybe_unused]] const std::string& self) {
#ifdef _WIN32
    wchar_t file[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, file, MAX_PATH) == 0) return 0;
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
#else
    std::string hang = "hang";
    std::string program = self;
    char* argv[] = {program.data(), hang.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    return static_cast<long>(pid);
#endif
}

[[noreturn]] void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string lines(const std::vector<std::string>& args, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += args[i] + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "stdout") {
        const std::string text = lines(args, 1, args.size());
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (mode == "file" && args.size() >= 3) {
        const std::u8string name(args.back().begin(), args.back().end());
        std::ofstream out(std::filesystem::path(name), std::ios::binary | std::ios::trunc);
        out << lines(args, 1, args.size() - 1);
        return out ? 0 : 3;
    }
    if (mode == "exit" && args.size() >= 3) {
        if (args.size() >= 4) std::fwrite(args[3].data(), 1, args[3].size(), stdout);
        return std::atoi(args[2].c_str());
    }
    if (mode == "nothing") return 0;
    if (mode == "hang") hang();
    if (mode == "spawn" && args.size() >= 3) {
        const long pid = start_hanging_copy(args[0]);
        if (pid == 0) return 4;
        std::ofstream out(std::filesystem::path(std::u8string(args[2].begin(), args[2].end())));
        out << pid;
        return out ? 0 : 3;
    }
    return 2;
}
