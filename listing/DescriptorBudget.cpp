/*
 * Turns the job count and the descriptor limit into two caps, and keeps idle descriptors on a
 * stack no higher than the second.
 */
#include "listing/DescriptorBudget.h"

#include <algorithm>
#include <sys/resource.h>
#include <utility>

namespace tamrisk {

DescriptorBudget::DescriptorBudget(unsigned Jobs, std::size_t Limit) {
    // A limit of 256 with 15 jobs gives a share of 32, below 128 and 240, so both caps become 32.
    const std::size_t Share = Limit != NoLimit ? Limit / 8 : MaxFoldersAhead;
    MaxAhead = std::min({MaxFoldersAhead, Share, std::size_t{16} * Jobs});
    MaxSpares = std::min(MaxSparesHeld, Share);
}

std::size_t DescriptorBudget::ProcessLimit() {
    rlimit Limit{};
    return ::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY
               ? static_cast<std::size_t>(Limit.rlim_cur)
               : NoLimit;
}

UniqueFd DescriptorBudget::TakeSpare() {
    if (Spares.empty())
        return UniqueFd();
    UniqueFd Fd = std::move(Spares.back());
    Spares.pop_back();
    return Fd;
}

void DescriptorBudget::GiveBackSpare(UniqueFd Fd) {
    if (Spares.size() < MaxSpares)
        Spares.push_back(std::move(Fd));
}

} // namespace tamrisk
