#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova {

// Anonymous memory (memfd) mapped here and passable to the X server as a file descriptor, so that it
// can write pictures straight into it.
class SharedMemory {
public:
    // Nothing when the memory cannot be made.
    static std::unique_ptr<SharedMemory> make(std::size_t size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // A new descriptor of the memory, for the receiver to own and close.
    int duplicateDescriptor() const;

private:
    SharedMemory(int fd, std::uint8_t* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kestrova
