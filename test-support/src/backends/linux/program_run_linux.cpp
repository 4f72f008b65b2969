// Starting a program with posix_spawn: its environment built from this process's, its standard
// streams on /dev/null and two files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "nyra_test_support/program_run.hpp"

extern char** environ;

namespace nyra_test_support {

namespace {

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

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // A variable named in the changes is left out here, so it never appears twice. With TZ
        // changed to "UTC", the inherited "TZ=..." is skipped and "TZ=UTC" is added below; with
        // nullopt nothing is added, which removes it.
        if (!environment.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (value) env.push_back(name + "=" + *value);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must be complete by now: adding to it
    // later could move them.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // By convention the first argument is the program itself; posix_spawn below also takes it as
    // the path to start, without searching PATH.
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. The exit code stays -1 here.
    if (started != 0) {
        run.start_error = std::strerror(started);
        return run;
    }
    int status = 0;
    // A signal may interrupt the wait before the program ends; then it is taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one killed by a signal has no exit code and gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the wait, when the program has finished writing.
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace nyra_test_support
