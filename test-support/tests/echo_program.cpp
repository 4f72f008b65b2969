// Started by the process-runner tests: writes each argument on a line of its own to standard
// output, the variable NYRA_ECHO_VARIABLE (or "<unset>") to standard error, and exits with the
// code its first argument names.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
    const char* value = std::getenv("NYRA_ECHO_VARIABLE");
    std::fprintf(stderr, "%s", value != nullptr ? value : "<unset>");
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
