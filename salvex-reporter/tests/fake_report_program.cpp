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

#include "fake_report_program/platform.hpp"

namespace {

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
    const auto args = fake_report_program::arguments(argc, argv);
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
        const long pid = fake_report_program::start_hanging_copy(args[0]);
        if (pid == 0) return 4;
        std::ofstream out(std::filesystem::path(std::u8string(args[2].begin(), args[2].end())));
        out << pid;
        return out ? 0 : 3;
    }
    return 2;
}
