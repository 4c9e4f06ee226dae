// An HTML page through the parse driver: tag table, optional end tags, repairs,
// and the CSS and JavaScript grammars for style and script bodies.
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rzfuzz::ParseDocument(rzfuzz::Text(data, size), "HTMLdocument", "Document");
    return 0;
}
