// A style sheet through the parse driver: rules, @media blocks, comments and the
// catalogue checks of the declarations.
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rzfuzz::ParseDocument(rzfuzz::Text(data, size), "CSSdocument", "DocumentCSS");
    return 0;
}
