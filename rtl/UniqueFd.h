#pragma once

#include <unistd.h>

#include <cerrno>

#include <utility>

namespace tamrisk {

// Owns one open descriptor and closes it when it goes. A descriptor that must be closed with its
// error seen (a written file) is closed by Close(); the destructor ignores the error.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int Fd) : Descriptor(Fd) {}
    UniqueFd(UniqueFd&& Other) noexcept : Descriptor(Other.Release()) {}
    UniqueFd& operator=(UniqueFd&& Other) noexcept {
        if (this != &Other)
            Reset(Other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return Descriptor; }
    explicit operator bool() const { return Descriptor >= 0; }

    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(Descriptor, -1); }

    // Closes what is held (if anything) and holds Fd instead.
    void Reset(int Fd = -1) {
        if (Descriptor >= 0)
            ::close(Descriptor);
        Descriptor = Fd;
    }

    // Closes what is held; false with errno set when close failed. EINTR counts as closed: on
    // Linux the descriptor is gone either way, and closing it again could close another's.
    bool Close() {
        const int Fd = Release();
        return Fd < 0 || ::close(Fd) == 0 || errno == EINTR;
    }

private:
    int Descriptor = -1;
};

} // namespace tamrisk
