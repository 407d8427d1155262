#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tamrisk::net {

// What a status is taken for, by the user's choice.
enum class StatusAction { Ok, Warn, Error, Skip };

// The user's "CODES:ACTION" rules: CODES a comma list of "404", "4xx" or "500-599", ACTION one of
// ok, warn, error, skip. The last rule given that matches a status wins.
class StatusRules {
public:
    // Throws std::invalid_argument saying what is wrong with Value.
    void Add(std::string_view Value);

    std::optional<StatusAction> ActionFor(int Status) const;

private:
    struct Rule {
        int Low;
        int High;
        StatusAction Action;
    };
    std::vector<Rule> Rules;
};

} // namespace tamrisk::net
