#include "rtl/ProcessLimits.h"

#include <sys/resource.h>

namespace tamrisk {

void RaiseOpenFileLimit() noexcept {
    rlimit Files{};
    if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
        Files.rlim_cur = Files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Files); // no worse off than before if refused
    }
}

} // namespace tamrisk
