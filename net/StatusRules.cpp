/*
 * Parses status rules into closed number ranges and looks a status up in them. Add turns each item
 * of a comma list into one range and appends them in the order given; ActionFor depends on that
 * order.
 */
#include "net/StatusRules.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tamrisk::net {
namespace {

int ParseCode(std::string_view Text, std::string_view Value) {
    int Code = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Code);
    // The length and the lower bound together leave 100 to 999: "0404" is too long, while "099"
    // and "-50" come out below 100.
    if (Text.size() != 3 || Error != std::errc() || End != Text.data() + Text.size() || Code < 100)
        throw std::invalid_argument("not a status code: " + std::string(Text) + " in " +
                                    std::string(Value));
    return Code;
}

StatusAction ParseAction(std::string_view Text, std::string_view Value) {
    if (Text == "ok")
        return StatusAction::Ok;
    if (Text == "warn")
        return StatusAction::Warn;
    if (Text == "error")
        return StatusAction::Error;
    if (Text == "skip")
        return StatusAction::Skip;
    throw std::invalid_argument("expected ok, warn, error or skip after ':' in " +
                                std::string(Value));
}

} // namespace

void StatusRules::Add(std::string_view Value) {
    // With a second colon, as in "404:ok:warn", the codes become "404:ok", which ParseCode
    // refuses.
    const auto Colon = Value.rfind(':');
    if (Colon == std::string_view::npos)
        throw std::invalid_argument("expected CODES:ACTION: " + std::string(Value));
    const StatusAction Action = ParseAction(Value.substr(Colon + 1), Value);
    std::string_view Codes = Value.substr(0, Colon);
    // Gathered apart, so that a bad item throws before Rules is touched: "404,abc:ok" adds
    // nothing.
    std::vector<Rule> Added;
    for (;;) {
        const auto Comma = Codes.find(',');
        const std::string_view Item = Codes.substr(0, Comma);
        if (Item.size() == 3 && Item[1] == 'x' && Item[2] == 'x' && Item[0] >= '1' &&
            Item[0] <= '9') {
            // "5xx" gives 500 and so the range 500 to 599.
            const int Hundred = (Item[0] - '0') * 100;
            Added.push_back({Hundred, Hundred + 99, Action});
        } else if (const auto Dash = Item.find('-'); Dash != std::string_view::npos) {
            const int Low = ParseCode(Item.substr(0, Dash), Value);
            const int High = ParseCode(Item.substr(Dash + 1), Value);
            if (High < Low)
                throw std::invalid_argument("an empty range: " + std::string(Item));
            Added.push_back({Low, High, Action});
        } else {
            const int Code = ParseCode(Item, Value);
            Added.push_back({Code, Code, Action});
        }
        if (Comma == std::string_view::npos)
            break;
        // After a trailing comma an empty item is left, which ParseCode refuses on the next round.
        Codes.remove_prefix(Comma + 1);
    }
    Rules.insert(Rules.end(), Added.begin(), Added.end());
}

std::optional<StatusAction> StatusRules::ActionFor(int Status) const {
    // Searched from the newest rule back: after "4xx:error" and then "404:ok", 404 gives Ok and
    // 403 gives Error.
    for (auto It = Rules.rbegin(); It != Rules.rend(); ++It)
        if (Status >= It->Low && Status <= It->High)
            return It->Action;
    return std::nullopt;
}

} // namespace tamrisk::net
