#include "cli/JsonText.h"

#include "cli/Encoding.h"

namespace tamrisk {

void PutBytes(Json& Object, const std::string& Key, std::string_view Bytes) {
    if (IsValidUtf8(Bytes)) {
        Object[Key] = std::string(Bytes);
        return;
    }
    Object[Key] = Utf8Replaced(Bytes);
    Object[Key + "_base64"] = Base64(Bytes);
}

std::string DumpJson(const Json& Value) {
    // Every string was made valid UTF-8 before; the handler only keeps a slip from throwing.
    return Value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tamrisk
