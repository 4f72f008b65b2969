// Starting a program with CreateProcessW: its command line quoted for the C runtime's parser,
// its environment block built from this process's, its standard streams on the null device and
// two files.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>

#include "nyra_test_support/program_run.hpp"

namespace nyra_test_support {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument as the C runtime splits a command line: quoted when it holds a space, a tab or a
// quote, or is empty; backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring upper(std::wstring s) {
    std::ranges::transform(s, s.begin(), [](wchar_t c) { return std::towupper(c); });
    return s;
}

// This process's environment with the changes applied, as a block CreateProcessW takes: sorted
// by name without regard to case, each "name=value" ending in a NUL, one more NUL at the end.
std::wstring environment_block(const EnvironmentChanges& changes) {
    std::map<std::wstring, std::wstring> entries;  // upper-case name -> "name=value"
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            const std::wstring entry = e;
            // Names of the drives' current folders start with '='.
            const auto eq = entry.find(L'=', 1);
            entries[upper(entry.substr(0, eq))] = entry;
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const auto key = upper(wide(name));
        if (value)
            entries[key] = wide(name) + L"=" + wide(*value);
        else
            entries.erase(key);
    }
    std::wstring block;
    for (const auto& [key, entry] : entries) block += entry + L'\0';
    return block + L'\0';
}

HANDLE inheritable(const std::filesystem::path& file, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(file.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const EnvironmentChanges& environment,
                       const std::filesystem::path& scratch) {
    const auto out = scratch / "stdout";
    const auto err = scratch / "stderr";
    ProgramRun run;

    std::wstring line = quoted(program.wstring());
    for (const auto& a : arguments) line += L" " + quoted(wide(a));
    std::wstring env = environment_block(environment);

    HANDLE in_h = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out_h = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err_h = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    const auto close_all = [&] {
        for (HANDLE h : {in_h, out_h, err_h})
            if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    };
    if (in_h == INVALID_HANDLE_VALUE || out_h == INVALID_HANDLE_VALUE ||
        err_h == INVALID_HANDLE_VALUE) {
        run.start_error = "cannot open the standard streams' files (error " +
                          std::to_string(::GetLastError()) + ")";
        close_all();
        return run;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_h;
    si.hStdOutput = out_h;
    si.hStdError = err_h;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                          nullptr, &si, &pi);
    const DWORD start_error = ::GetLastError();
    close_all();
    if (!started) {
        run.start_error = "CreateProcessW failed (error " + std::to_string(start_error) + ")";
        return run;
    }
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(pi.hProcess, &code)) run.exit_code = static_cast<int>(code);
    ::CloseHandle(pi.hProcess);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace nyra_test_support
