#include "os/process/ProcessImage.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::ProcessImage {

std::string replace(const std::filesystem::path& executable, char* const* arguments) {
    // Descriptors made without close-on-exec (asio's sockets among them) must not live on in the new image,
    // where nothing knows of them: a socket kept open there would hold the old connection for good.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), arguments);
    return std::strerror(errno);
}

bool isExecutable(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

} // namespace kestrova::ProcessImage
