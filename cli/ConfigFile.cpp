/*
 * Reads a TOML configuration file into a CommandLine by turning each value into the text the
 * command line would carry and handing it to a setter, so ranges and syntax are checked in one
 * place. ReadConfigFile loads the bytes and ApplyConfigText passes them to a ConfigReader, which
 * sends plain keys through TopKey and Value, and per-host tables through Hosts; both ways meet in
 * Values and One. Mistakes in the text come back as a string with file, line and column, ""
 * meaning success, while system errors are raised. The first mistake ends the reading, and options
 * applied before it stay in Given.
 */
#include "cli/ConfigFile.h"

#include "cli/CommandLine.h"
#include "cli/Encoding.h"
#include "cli/ExternalOptions.h"
#include "cli/OptionText.h"
#include "cli/Options.h"
#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>
#include <vector>

namespace tamrisk {

namespace {

// Words a node's type, article included, for the "takes X, not Y" messages. Dates, times and
// date-times share the default.
std::string_view TypeName(const toml::node& Node) {
    switch (Node.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::array:
        return "a list";
    case toml::node_type::table:
        return "a table";
    default:
        return "a date or time";
    }
}

// Reads one configuration file: its name for the messages, its folder for its paths.
class ConfigReader {
public:
    // Folder keeps the last slash: "conf/a.toml" gives "conf/". Without a slash rfind returns
    // npos, npos + 1 wraps to 0 and Folder is empty, which Relative takes as the current folder.
    // Into is held by reference and must outlive the reader.
    ConfigReader(const std::string& Path, CommandLine& Into)
        : Name(PrintedPathText(Path)), Folder(Path.substr(0, Path.rfind('/') + 1)), Given(Into) {}

    std::string Read(std::string_view Text) {
        try {
            const toml::table Top = toml::parse(Text, Name);
            // toml::table iterates in key order, not file order, so of several mistakes the one
            // reported is the first by key name.
            for (auto&& [Key, Node] : Top)
                if (std::string Error = TopKey(Key, Node); !Error.empty())
                    return Error;
            return {};
        } catch (const toml::parse_error& Error) {
            // "Error while parsing key-value pair: cannot redefine ...": the place says the rest.
            std::string_view Why = Error.description();
            // Only the parser's own lead-in is cut, and only when a ": " follows it; another
            // description is kept whole.
            if (const std::size_t Colon = Why.find(": ");
                Why.starts_with("Error while parsing") && Colon != std::string_view::npos)
                Why.remove_prefix(Colon + 2);
            return At(Error.source()) + std::string(Why);
        }
    }

private:
    std::string At(const toml::source_region& Where) const {
        return Name + ":" + std::to_string(Where.begin.line) + ":" +
               std::to_string(Where.begin.column) + ": ";
    }

    // "unknown key" with the nearest of the keys that may stand there.
    std::string Unknown(const toml::key& Key, const std::vector<std::string_view>& Keys) const {
        std::string Error = At(Key.source()) + "unknown key \"" + std::string(Key.str()) + "\"";
        // The suggestion is left out when NearestName gives an empty name.
        if (const std::string_view Near = NearestName(Key.str(), Keys); !Near.empty())
            Error += " (did you mean \"" + std::string(Near) + "\"?)";
        return Error;
    }

    std::string TopKey(const toml::key& Key, const toml::node& Node) {
        // hosts holds tables rather than an option's value, so it is handled before the option
        // table is searched.
        if (Key.str() == "hosts")
            return Hosts(Node);
        const OptionInfo* Option = FindOptionByKey(Key.str());
        if (Option == nullptr) {
            // The candidates are gathered only after a failed lookup. Options with an empty Key
            // are not suggested.
            std::vector<std::string_view> Keys = {"hosts"};
            for (const OptionInfo& Known : OptionTable())
                if (!Known.Key.empty())
                    Keys.push_back(Known.Key);
            return Unknown(Key, Keys);
        }
        return Value(*Option, Key, Node);
    }

    // [hosts."NAME"]: a table for each host, with the options that may differ from host to host.
    std::string Hosts(const toml::node& Node) {
        const toml::table* Table = Node.as_table();
        if (Table == nullptr)
            return At(Node.source()) + "hosts takes a table for each host, not " +
                   std::string(TypeName(Node));
        std::map<std::string, std::string> Tables; // host -> the table that named it first
        for (auto&& [Host, Settings] : *Table) {
            const std::string Named = "hosts." + Quoted(Host.str());
            const toml::table* PerHost = Settings.as_table();
            if (PerHost == nullptr)
                return At(Settings.source()) + Named + " takes a table, not " +
                       std::string(TypeName(Settings));
            // Hosts are compared by the checker's key, not by spelling, so two tables whose names
            // give one key are caught below.
            const std::string HostKey = external::HostTableKey(Host.str());
            if (HostKey.empty())
                return At(Host.source()) + Named + " is not a host name";
            // Merged, one table's value would silently win over the other's.
            if (const auto [First, New] = Tables.try_emplace(HostKey, Named); !New)
                return At(Host.source()) + Named + " names the same host as " + First->second;
            for (auto&& [Key, Value] : *PerHost) {
                const std::vector<std::string_view>& Keys = external::HostOptionKeys();
                if (std::find(Keys.begin(), Keys.end(), Key.str()) == Keys.end())
                    return Unknown(Key, Keys);
                // The dereference relies on the option table knowing each key of HostOptionKeys; a
                // new per-host key has to be in both.
                const OptionInfo& Option = *FindOptionByKey(Key.str());
                const std::string_view KeyName = Key.str(); // no structured binding in a lambda
                // The option's own Set would change the setting for the whole run, so per-host
                // values go to SetForHost instead.
                const auto Set = [&](std::string_view Text) {
                    return external::SetForHost(Given, HostKey, KeyName, Text);
                };
                // Unlike in Value, nothing is cleared first and Given.Keys is not touched: headers
                // are appended to those Given already holds for the host.
                if (std::string Error = Values(Option, Key, Value, Set); !Error.empty())
                    return Error;
            }
        }
        return {};
    }

    std::string Value(const OptionInfo& Option, const toml::key& Key, const toml::node& Node) {
        // A list starts empty, so the file's values replace what Given held instead of adding to
        // it. An empty list in the file therefore leaves the option with no values.
        if (Option.List)
            Option.Clear(Given);
        const auto Set = [&](std::string_view Text) { return Option.Set(Given, Text); };
        std::string Error = Values(Option, Key, Node, Set);
        // The key counts as given only once its whole value was accepted.
        if (Error.empty())
            Given.Keys.emplace(Option.Key);
        return Error;
    }

    using Setter = std::function<std::string(std::string_view Text)>;

    // The value or values of Option, each handed to Set.
    std::string Values(const OptionInfo& Option, const toml::key& Key, const toml::node& Node,
                       const Setter& Set) {
        // A list written for a single-valued option ends in One's type error.
        if (!Option.List)
            return One(Option, Key, Node, Set);
        if (const toml::array* Items = Node.as_array()) {
            for (const toml::node& Item : *Items)
                if (std::string Error = One(Option, Key, Item, Set); !Error.empty())
                    return Error;
            return {};
        }
        // A lone string stands for a list of one: header = "A: b" does the same as header = ["A:
        // b"].
        if (Node.is_string())
            return One(Option, Key, Node, Set);
        return At(Node.source()) + std::string(Key.str()) +
               " takes a string or a list of strings, not " + std::string(TypeName(Node));
    }

    // One value of Option, as the command line would give it.
    std::string One(const OptionInfo& Option, const toml::key& Key, const toml::node& Node,
                    const Setter& Set) {
        // Stays unset when the TOML type is wrong, which keeps that case apart from an empty
        // string.
        std::optional<std::string> Text;
        std::string_view Wanted = "a string";
        if (Option.Kind == OptionKind::Flag) {
            Wanted = "true or false";
            // value_exact converts nothing, so 1 does not pass for true here, nor 5.0 for a number
            // below.
            if (const auto Flag = Node.value_exact<bool>())
                Text = *Flag ? "true" : "false";
        } else if (Option.Type == ValueType::Number) {
            Wanted = "a number";
            // The number becomes text again so that the setter checks its range: timeout = 5000
            // turns into "5000", which SetTimeout refuses because its limit is 3600.
            if (const auto Number = Node.value_exact<std::int64_t>())
                Text = std::to_string(*Number);
        } else if (const auto String = Node.value_exact<std::string>()) {
            if (String->empty() && Option.Type == ValueType::Path)
                return At(Node.source()) + std::string(Key.str()) + " needs a file";
            Text = Relative(Option, *String);
        }
        if (!Text)
            return At(Node.source()) + std::string(Key.str()) + " takes " + std::string(Wanted) +
                   ", not " + std::string(TypeName(Node));
        std::string Error = Set(*Text);
        // Setters word their errors for the command line, so "--timeout needs a number" becomes
        // "timeout needs a number".
        if (Error.starts_with("--" + std::string(Option.Name)))
            Error.erase(0, 2); // the key, as the file names it
        if (!Error.empty())
            return At(Node.source()) + Error;
        return {};
    }

    // A path of the file starts at the file's folder.
    std::string Relative(const OptionInfo& Option, const std::string& Value) const {
        // Where the path begins in Value: 0 for a path option, just after the "=" for a format.
        // With Folder "conf/", "NAME=out.txt" has its "=" at 4, Start becomes 5 and the result is
        // "NAME=conf/out.txt".
        std::size_t Start = 0;
        if (Option.Type == ValueType::Format) {
            Start = Value.find('=');
            // A format without a file has no path to move and goes to the setter unchanged. The
            // size test also keeps Value[Start] below inside the text.
            if (Start == std::string::npos || Start + 1 == Value.size())
                return Value;
            ++Start;
        } else if (Option.Type != ValueType::Path) {
            return Value;
        }
        // A path option's Value is not empty here, because One has already refused an empty one.
        if (Value[Start] == '/' || Folder.empty())
            return Value;
        return Value.substr(0, Start) + Folder + Value.substr(Start);
    }

    std::string Name;
    std::string Folder; // "" or ending in "/"
    CommandLine& Given;
};

} // namespace

std::string ApplyConfigText(std::string_view Text, const std::string& Path, CommandLine& Given) {
    return ConfigReader(Path, Given).Read(Text);
}

std::string ReadConfigFile(const std::string& Path, bool Required, CommandLine& Given) {
    const UniqueFd File(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!File) {
        // Only ENOENT counts as a missing file: one that exists but cannot be opened raises even
        // when it is not Required.
        if (errno == ENOENT && !Required)
            return {};
        RaiseIoError(errno, Path);
    }
    struct stat Info {};
    if (::fstat(File.Get(), &Info) != 0)
        RaiseIoError(errno, Path);
    // Opening a folder read-only succeeds, so it has to be refused separately.
    if (S_ISDIR(Info.st_mode))
        RaiseIoError(EISDIR, Path);
    std::string Text;
    char Block[65536];
    // Reads until read returns 0 instead of relying on the size from fstat, which says nothing
    // useful for a pipe. A read interrupted by a signal is repeated.
    for (;;) {
        const ssize_t Count = ::read(File.Get(), Block, sizeof Block);
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
            RaiseIoError(errno, Path);
        if (Count == 0)
            break;
        Text.append(Block, static_cast<std::size_t>(Count));
    }
    return ApplyConfigText(Text, Path, Given);
}

} // namespace tamrisk
