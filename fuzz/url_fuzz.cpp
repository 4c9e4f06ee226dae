// Document addresses: any text either parses or throws RZException; a parsed
// record holds no control byte, and an authority address has a host and a port
// a socket can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exception.h"
#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

bool Clean(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        RZURL url(text, RZ_PROTOCOL_IN);
        for (const std::string* part : {&url.scheme, &url.user, &url.password, &url.host, &url.port,
                                        &url.path, &url.query, &url.fragment}) {
            Check(Clean(*part));
        }
        const bool authority = url.kind == RZ_PROTOCOL_HTTP || url.kind == RZ_PROTOCOL_HTTPS ||
                               url.kind == RZ_PROTOCOL_LYRAX || url.kind == RZ_PROTOCOL_LYRAXS;
        if (authority) {
            Check(!url.host.empty());
            // The port is kept as written; leading zeros may make it long.
            Check(!url.port.empty());
            const unsigned long port = std::strtoul(url.port.c_str(), nullptr, 10);
            Check(port >= 1 && port <= 65535);
            Check(url.path.empty() || url.path[0] == '/');
        }
        RZURL copy;
        copy = url;
        Check(copy.host == url.host && copy.kind == url.kind);
    } catch (const RZException&) {
    }
    return 0;
}
