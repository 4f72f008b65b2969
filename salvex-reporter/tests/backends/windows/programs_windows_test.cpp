// Starting programs on Windows: the command line's quoting read back by the system's own parser,
// the job that takes the processes a program started with it, and the DirectX diagnostic tool
// itself as the archive runs it (Wine ships one that writes the XML report).

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/portable.hpp>
#include <orvik_core/executable.hpp>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>

#include "backends/windows/command_line.hpp"
#include "run_program.hpp"
#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {
namespace {

namespace fs = std::filesystem;
using detail::command_line;
using detail::quote_argument;

// What the system's parser makes of a command line.
std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; parts != nullptr && i < count; ++i) out.emplace_back(parts[i]);
    ::LocalFree(parts);
    return out;
}

TEST(CommandLine, QuotingReadsBackUnchanged) {
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    const Case cases[] = {
        {L"/dontskip", L"/dontskip"},
        {L"/whql:off", L"/whql:off"},
        {L"C:\\Users\\op\\dxdiag.xml", L"C:\\Users\\op\\dxdiag.xml"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        // A trailing backslash would escape the closing quote: doubled.
        {L"C:\\Users\\Jane Doe\\", L"\"C:\\Users\\Jane Doe\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        // Backslashes before a quote: doubled, and one more for the quote.
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        // Backslashes elsewhere stand for themselves.
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"C:\\Users\\J\u00f6rg \u4e2d\\dxdiag.xml",
         L"\"C:\\Users\\J\u00f6rg \u4e2d\\dxdiag.xml\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(detail::narrow(c.argument));
        EXPECT_EQ(quote_argument(c.argument), c.quoted);
        const auto parts = split(L"program.exe " + quote_argument(c.argument) + L" next");
        EXPECT_EQ(parts, (std::vector<std::wstring>{L"program.exe", c.argument, L"next"}));
    }
}

TEST(CommandLine, ProgramNameWithBlanksIsQuotedWhole) {
    const std::wstring program = L"C:\\Program Files\\Tool\\fake report.exe";
    const std::vector<std::wstring> arguments{L"/x", L"C:\\Users\\Jane Doe\\dxdiag.xml"};
    const std::wstring line = command_line(program, arguments);
    EXPECT_EQ(line,
              L"\"C:\\Program Files\\Tool\\fake report.exe\" /x \"C:\\Users\\Jane "
              L"Doe\\dxdiag.xml\"");
    EXPECT_EQ(split(line), (std::vector<std::wstring>{program, arguments[0], arguments[1]}));
}

// What the program started is in its job: when the program has ended, the job is closed and
// nothing it left running survives it.
TEST(Programs, WhatTheProgramStartedEndsWithIt) {
    nyra_test_support::TempDir tmp{"salvex-job"};
    const fs::path pid_file = tmp.path() / "copy.pid";
    const auto exit = detail::run_program(
        (orvik_core::executable_path().parent_path() / SALVEX_FAKE_PROGRAM).string(),
        {"spawn", detail::utf8_path(pid_file)}, std::nullopt, kReportProgramTimeout);
    ASSERT_TRUE(exit.has_value()) << exit.error();
    EXPECT_TRUE(exit->success) << exit->status;
    EXPECT_EQ(exit->status, "exit code: 0");
    const auto pid_text = orvik_core::read_whole_file(pid_file, 64);
    ASSERT_TRUE(pid_text.has_value());
    const auto pid = static_cast<DWORD>(std::stoul(*pid_text));
    ASSERT_NE(pid, 0u);
    // Gone already, or ending: the wait returns as soon as it has ended.
    const HANDLE copy = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (copy != nullptr) {
        const DWORD waited = ::WaitForSingleObject(copy, 60000);
        if (waited != WAIT_OBJECT_0) ::TerminateProcess(copy, 1);  // leave nothing behind
        ::CloseHandle(copy);
        EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0))
            << "the started copy outlived the program";
    }
}

// The platform's hardware report as the archive takes it: the system's "dxdiag" (found in the
// system folder, not the current one) writes its XML into a home folder whose path has blanks
// and letters outside ASCII.
TEST(Programs, DxdiagWritesTheReportIntoTheArchive) {
    nyra_test_support::TempDir tmp{"salvex-dxdiag"};
    orvik_core::KnownFolders folders;
    folders.local_app_data = tmp.path() / "local";
    folders.roaming_app_data = tmp.path() / "roaming";
    folders.user_profile = tmp.path() / fs::path(u8"Jane D\u00f6e \u4e2d");
    fs::create_directories(folders.user_profile);

    ReportSources sources;
    sources.folders = folders;
    ASSERT_EQ(sources.program.program, "dxdiag");
    ASSERT_EQ(sources.program.display_name, "OsSystemProfile (dxdiag)");
    orvik_logger::ScopedCapture capture;
    auto archive = generate_report(orvik_identity::AppIdentity::NyraIntegrity, sources);
    ASSERT_TRUE(archive.has_value()) << to_string(archive.error());
    if (capture.contains_text("could not start dxdiag"))
        GTEST_SKIP() << "this system has no dxdiag";

    EXPECT_TRUE(capture.contains("salvex_reporter::diagnostics::os_system_profile",
                                 orvik_logger::Level::Info,
                                 "dxdiag succeeded with status: exit code: 0"));
    int error = 0;
    zip_t* zip = zip_open(detail::utf8_path(*archive).c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr) << error;
    zip_stat_t stat;
    zip_stat_init(&stat);
    ASSERT_EQ(zip_stat_index(zip, 0, 0, &stat), 0);
    EXPECT_STREQ(stat.name, "dxdiag.xml");
    std::string head(std::min<zip_uint64_t>(stat.size, 64), '\0');
    zip_file_t* file = zip_fopen_index(zip, 0, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, head.data(), head.size()), static_cast<zip_int64_t>(head.size()));
    zip_fclose(file);
    zip_discard(zip);
    // The XML report, whichever declaration it starts with.
    EXPECT_NE(head.find("<DxDiag>"), std::string::npos) << head;
    EXPECT_FALSE(fs::exists(folders.user_profile / "dxdiag.xml"));
}

}  // namespace
}  // namespace salvex_reporter
