/*
 * Manages zeroed heap memory whose data starts on a 64-byte boundary inside a larger allocation.
 * Storage is the pointer to free; Start is worked out from it again after each allocation.
 */
#include "rtl/AlignedBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tamrisk {

namespace {

char* Aligned(char* Storage) {
    // Steps up by at most 63 bytes: an address with remainder 16 gains 48, and the outer % turns
    // the 64 of an aligned one into 0.
    const auto At = reinterpret_cast<std::uintptr_t>(Storage);
    return Storage +
           ((AlignedBuffer::Alignment - At % AlignedBuffer::Alignment) % AlignedBuffer::Alignment);
}

} // namespace

AlignedBuffer::AlignedBuffer(std::size_t Size)
    : Storage(static_cast<char*>(std::calloc(Alignment + Size + Slack, 1))) {
    if (Storage == nullptr)
        throw std::bad_alloc();
    Start = Aligned(Storage);
    Bytes = Size;
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& Other) noexcept
    : Storage(std::exchange(Other.Storage, nullptr)), Start(std::exchange(Other.Start, nullptr)),
      Bytes(std::exchange(Other.Bytes, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& Other) noexcept {
    if (this != &Other) {
        std::free(Storage);
        Storage = std::exchange(Other.Storage, nullptr);
        Start = std::exchange(Other.Start, nullptr);
        Bytes = std::exchange(Other.Bytes, 0);
    }
    return *this;
}

AlignedBuffer::~AlignedBuffer() {
    std::free(Storage);
}

void AlignedBuffer::Reserve(std::size_t Size) {
    // The null check makes Reserve(0) allocate on an empty buffer too.
    if (Bytes >= Size && Storage != nullptr)
        return;
    *this = AlignedBuffer(); // the old memory goes first: both at once could be too much
    *this = AlignedBuffer(Size);
}

void AlignedBuffer::Grow(std::size_t Size, std::size_t Kept) {
    // Taken before realloc, as the new block may lie differently against the boundary: data at
    // lead 16 must move if the new lead is 48. Kept must not exceed the old size.
    const auto Lead = static_cast<std::size_t>(Start - Storage);
    char* const Bigger = static_cast<char*>(std::realloc(Storage, Alignment + Size + Slack));
    // A failed realloc leaves the old block and the members as they were.
    if (Bigger == nullptr)
        throw std::bad_alloc();
    Storage = Bigger;
    Start = Aligned(Storage);
    if (Start != Storage + Lead)
        std::memmove(Start, Storage + Lead, Kept);
    std::memset(Start + Size, 0, Slack);
    Bytes = Size;
}

} // namespace tamrisk
