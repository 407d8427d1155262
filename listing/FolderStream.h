#pragma once

#include "rtl/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>

#include <utility>

namespace tamrisk {

// How every folder of the walk is opened.
constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One folder open for reading its entries, closed however its listing ends.
class FolderStream {
public:
    FolderStream() = default;
    // Takes Fd when the stream opens on it; otherwise Fd stays where it was and errno says why.
    explicit FolderStream(UniqueFd& Fd) noexcept : Handle(::fdopendir(Fd.Get())) {
        if (Handle != nullptr)
            Fd.Release();
    }
    FolderStream(FolderStream&& Other) noexcept : Handle(std::exchange(Other.Handle, nullptr)) {}
    FolderStream& operator=(FolderStream&& Other) noexcept {
        if (this != &Other) {
            Close();
            Handle = std::exchange(Other.Handle, nullptr);
        }
        return *this;
    }
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;
    ~FolderStream() { Close(); }

    DIR* Get() const noexcept { return Handle; }
    int Fd() const noexcept { return ::dirfd(Handle); }
    explicit operator bool() const noexcept { return Handle != nullptr; }

    void Close() noexcept {
        if (Handle != nullptr)
            ::closedir(std::exchange(Handle, nullptr));
    }

private:
    DIR* Handle = nullptr;
};

} // namespace tamrisk
