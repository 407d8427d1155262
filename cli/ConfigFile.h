#pragma once

#include <string>
#include <string_view>

namespace tamrisk {

struct CommandLine;

// Read from the current folder when it exists and no --config or --no-config is given.
inline constexpr std::string_view DefaultConfigFile = "tamrisk.toml";

// Reads the options of the configuration file Path into Given. A missing file is not read unless
// Required; a file that cannot be read (or is a folder) raises IoError about Path. Returns the
// usage error "FILE:LINE:COLUMN: ...", or "".
std::string ReadConfigFile(const std::string& Path, bool Required, CommandLine& Given);

// The options of Text, a configuration file named Path (its folder is where its paths start),
// into Given; the usage error, or "".
std::string ApplyConfigText(std::string_view Text, const std::string& Path, CommandLine& Given);

} // namespace tamrisk
