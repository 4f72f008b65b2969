#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "private_file.hpp"

namespace orvik_crash::detail {

bool write_private_file(const std::filesystem::path& file, std::string_view content) {
    const auto temp = file.string() + ".tmp";
    // Created with mode 0600, so the file is never readable by others, not even for a moment.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace orvik_crash::detail
