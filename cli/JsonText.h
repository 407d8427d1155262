#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tamrisk {

// Keys keep the order they are set in: a person reads the lines too.
using Json = nlohmann::ordered_json;

// Object[Key] = Bytes, valid UTF-8 with U+FFFD for each bad byte; when any byte was bad, the
// exact bytes also go to Key + "_base64".
void PutBytes(Json& Object, const std::string& Key, std::string_view Bytes);

// The compact text of Value, UTF-8 as it is (no \u escapes but those JSON needs).
std::string DumpJson(const Json& Value);

} // namespace tamrisk
