#include "os/dnssd/ServiceName.h"

#include "core/messages/Utf8.h"

namespace kestrova::ServiceName {

std::string fitting(std::string_view name) {
    std::string text = Utf8::repair(name);
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // A continuation byte (10xxxxxx) at the cut means the character began earlier: step back to its start.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    text.resize(cut);
    return text;
}

} // namespace kestrova::ServiceName
