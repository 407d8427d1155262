#pragma once

#include <string>

namespace tamrisk {

struct CommandLine;
struct RunSettings;

// --print-config: the settings of Run as a tamrisk.toml. A key that Given holds (set by the file
// or the command line) is a line; every other is a comment with the default the run takes.
std::string PrintedConfig(const CommandLine& Given, const RunSettings& Run);

} // namespace tamrisk
