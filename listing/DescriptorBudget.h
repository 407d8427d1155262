#pragma once

#include "listing/EnteringRule.h"
#include "rtl/UniqueFd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrisk {

// The descriptors that the parallel walk holds beyond what the serial walk holds (one for each
// folder on the current path): folders opened ahead of the caller, and spare stand-ins kept for
// reuse. Both give way where the serial walk opens a folder and descriptors run out, so that the
// error comes where the serial walk meets it. What is opened ahead is counted under the walk's lock;
// the spares are the caller's alone.
class DescriptorBudget {
public:
    static constexpr std::size_t MaxFoldersAhead = 128; // descriptors and folder buffers
    static constexpr std::size_t MaxSparesHeld = 64;
    static constexpr std::size_t NoLimit = SIZE_MAX;

    // Limit: the soft limit on open descriptors, or NoLimit. Ahead of the caller goes at most an
    // eighth of it (the rest stays the serial walk's), and some 16 folders a job.
    DescriptorBudget(unsigned Jobs, std::size_t Limit);
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // This process's soft limit on open descriptors, NoLimit for none (or unknown).
    static std::size_t ProcessLimit();

    std::size_t FoldersAheadAllowed() const noexcept { return MaxAhead; }
    std::size_t SparesAllowed() const noexcept { return MaxSpares; }

    // Folders opened (or being opened) ahead, not yet reached by the caller or closed.
    bool HasRoomAhead() const noexcept { return OpenAhead < MaxAhead; }
    bool AnyOpenAhead() const noexcept { return OpenAhead > 0; }
    void CountOpenedAhead() noexcept { ++OpenAhead; }
    // One of them no longer counts (closed, not opened after all, or reached by the caller); true
    // when that made room for one more.
    bool CountReleasedAhead() noexcept { return OpenAhead-- == MaxAhead; }

    // A spare, or an empty one. A stand-in the caller no longer needs is kept for the next folder it
    // reaches instead of closed: copying and closing one for every folder took some 15% of the
    // caller's samples at 15 jobs, much of it on the descriptor table's lock, which the workers'
    // opens and closes share.
    UniqueFd TakeSpare();
    // Keeps Fd as a spare while there is room, else closes it.
    void GiveBackSpare(UniqueFd Fd);
    void CloseSpares() noexcept { Spares.clear(); }

    // Where the serial walk opens a folder: Open(), a descriptor or -1 with errno set. When
    // descriptors run out the spares go first, and then (GiveUpAhead) the folders opened ahead, and
    // the open is tried again after each. It is tried even when nothing was open ahead: a worker may
    // have closed the folder it was opening just after the open failed, and the serial walk would not
    // have failed there.
    template <typename OpenFn, typename GiveUpFn>
    UniqueFd OpenAsTheSerialWalk(const OpenFn& Open, const GiveUpFn& GiveUpAhead) {
        UniqueFd Fd(Open());
        if (!Fd && IsExhaustion(errno) && !Spares.empty()) {
            CloseSpares();
            Fd.Reset(Open());
        }
        if (!Fd && IsExhaustion(errno)) {
            GiveUpAhead();
            Fd.Reset(Open());
        }
        return Fd;
    }

private:
    std::size_t MaxAhead = 0;
    std::size_t MaxSpares = 0;
    std::size_t OpenAhead = 0; // under the walk's lock
    std::vector<UniqueFd> Spares;
};

} // namespace tamrisk
