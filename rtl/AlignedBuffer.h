#pragma once

#include <cstddef>

namespace tamrisk {

// Memory that blocks of a file are read into: Size() bytes from Data() on, which starts on a cache
// line, and Slack bytes behind them that may always be read and written. The page scanner loads 16
// bytes at a time and runs on past the data's end into them, so a block filled to its last byte
// is still read inside the allocation. The slack is zero whenever the size changes; the bytes of a
// new buffer are zero too, those that Grow adds are not (realloc's pages stay untouched until
// read into). Moves, never copies.
class AlignedBuffer {
public:
    // The kernel copies into a buffer that starts a few bytes past a page edge several times slower
    // than into one on a cache line.
    static constexpr std::size_t Alignment = 64;
    static constexpr std::size_t Slack = 128;

    AlignedBuffer() noexcept = default;
    explicit AlignedBuffer(std::size_t Size);
    AlignedBuffer(AlignedBuffer&& Other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& Other) noexcept;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer();

    char* Data() const noexcept { return Start; }
    std::size_t Size() const noexcept { return Bytes; }

    // At least Size bytes: a smaller buffer is replaced by a new one (its bytes are lost), a
    // larger one stays as it is. For memory that readers coming one after another share.
    void Reserve(std::size_t Size);

    // Size bytes (more than now), the first Kept as they were. realloc moves a large block by
    // remapping its pages, so a buffer that keeps growing costs about its own size.
    void Grow(std::size_t Size, std::size_t Kept);

private:
    char* Storage = nullptr; // as allocated, Alignment + Bytes + Slack bytes
    char* Start = nullptr;   // its first byte on a cache line
    std::size_t Bytes = 0;
};

} // namespace tamrisk
