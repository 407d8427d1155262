/*
 * Walks the option table in its order and turns each distinct key into one line, with its value as
 * the run resolved it.
 */
#include "cli/PrintConfig.h"

#include "cli/CommandLine.h"
#include "cli/ExternalOptions.h"
#include "cli/Options.h"
#include "cli/Settings.h"

#include <set>

namespace tamrisk {

std::string PrintedConfig(const CommandLine& Given, const RunSettings& Run) {
    std::string Out = "# tamrisk-cli " TAMRISK_VERSION ": the settings of this run; a comment "
                      "line is a default\n";
    std::set<std::string_view> Done; // --report and --listing share their key
    for (const OptionInfo& Option : OptionTable()) {
        // An option without a key has no line.
        if (Option.Key.empty() || !Done.insert(Option.Key).second)
            continue;
        if (!Given.Keys.contains(Option.Key))
            Out += "# ";
        Out += std::string(Option.Key) + " = " + Option.Show(Run, Run.CurrentFolder) + "\n";
    }
    // Host tables go last: in TOML a key after a table's header belongs to that table.
    return Out + external::ShowHostTables(Run);
}

} // namespace tamrisk
