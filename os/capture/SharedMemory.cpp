/*
 * Makes memory that has both a mapping and a descriptor and releases the two together; a step of
 * make that fails closes the descriptor first, so an object exists only with both.
 */
#include "os/capture/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrova {

std::unique_ptr<SharedMemory> SharedMemory::make(std::size_t size) {
    const int fd = ::memfd_create("vessa-picture", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // A new memfd has no bytes, and touching a mapping beyond its end raises SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, static_cast<std::uint8_t*>(mapped), size));
}

SharedMemory::~SharedMemory() {
    ::munmap(data_, size_);
    ::close(fd_);
}

int SharedMemory::duplicateDescriptor() const {
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

} // namespace kestrova
