#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kestrova {

// Whole messages on their way to the network. Taken over from a std::vector without a copy, or made at
// its final size without clearing it, for a large message whose maker writes every byte itself: a 5K
// frame is about 15 MB, and clearing it first costs about half as much again as filling it. Move-only,
// so that a frame is never copied by accident between the packer and the socket.
class MessageBytes {
public:
    MessageBytes() = default;
    // Implicit, so that every sender of a small message keeps building a std::vector.
    MessageBytes(std::vector<std::uint8_t> bytes) : vector_(std::move(bytes)) {}
    MessageBytes(std::initializer_list<std::uint8_t> bytes) : vector_(bytes) {}

    // `size` bytes of no particular value, each to be written before the buffer is sent. Throws
    // std::bad_alloc when the memory cannot be had.
    static MessageBytes forOverwrite(std::size_t size) {
        MessageBytes bytes;
        bytes.block_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        bytes.blockSize_ = size;
        return bytes;
    }

    MessageBytes(MessageBytes&&) noexcept = default;
    MessageBytes& operator=(MessageBytes&&) noexcept = default;

    std::uint8_t* data() { return block_ ? block_.get() : vector_.data(); }
    const std::uint8_t* data() const { return block_ ? block_.get() : vector_.data(); }
    std::size_t size() const { return block_ ? blockSize_ : vector_.size(); }
    bool empty() const { return size() == 0; }

    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size(); }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }

    // The bytes as a std::vector, for a reader that wants one: free when they came from a vector, one
    // copy when they were made for overwriting. Only of a buffer given up, never behind its owner's back.
    operator std::vector<std::uint8_t>() && {
        if (block_) {
            return std::vector<std::uint8_t>(begin(), end());
        }
        return std::move(vector_);
    }

    friend bool operator==(const MessageBytes& bytes, std::span<const std::uint8_t> other) {
        return std::ranges::equal(bytes, other);
    }

private:
    std::vector<std::uint8_t> vector_;      // when taken over from a vector
    std::unique_ptr<std::uint8_t[]> block_; // when made for overwriting
    std::size_t blockSize_ = 0;
};

} // namespace kestrova
