#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace kestrova {

// A heap block of tile bytes aligned to 64 bytes, so that copies and the compressor work on whole cache
// lines and no two threads writing neighbouring chunks share one. Freed with its owner.
class AlignedBlock {
public:
    static constexpr std::size_t alignment = 64;

    AlignedBlock() = default;

    // Throws std::bad_alloc when the memory cannot be had: the owner decides what a missing frame means.
    explicit AlignedBlock(std::size_t size)
        : data_(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{alignment}))), size_(size) {
    }

    AlignedBlock(AlignedBlock&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    AlignedBlock& operator=(AlignedBlock&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    struct Free {
        void operator()(std::uint8_t* block) const { ::operator delete (block, std::align_val_t{alignment}); }
    };

    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};

} // namespace kestrova
