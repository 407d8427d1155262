#pragma once

namespace tamrisk {

struct RunSettings;

inline constexpr int ExitClean = 0;        // the run completed and found nothing
inline constexpr int ExitFindings = 1;     // completed with at least one finding
inline constexpr int ExitIoError = 2;      // an I/O error ended the run
inline constexpr int ExitUsage = 64;       // the command line was wrong
inline constexpr int ExitPipeClosed = 141; // stdout's reader went away; the rest was written

// One run of tamrisk-cli over the site: reads the gate's files, writes every output, says on
// ErrFd what went wrong and what the gate found, and returns the exit status.
int RunSite(const RunSettings& Run, int OutFd, int ErrFd);

} // namespace tamrisk
