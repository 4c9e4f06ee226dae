// An XML document through the parse driver: the markup productions without any
// HTML tag knowledge.
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rzfuzz::ParseDocument(rzfuzz::Text(data, size), "XMLdocument", "Document");
    return 0;
}
