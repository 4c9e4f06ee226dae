// One declaration checked by the CSS catalogue: the input is "name:value" (split
// at the first colon; without one, the whole input is the name and the value is
// empty). The error text is asked for too, as the renderer does on a failed check.
#include <string_view>

#include "fuzz/support.h"
#include "model/css/property_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = rzfuzz::Text(data, size);
    const std::size_t colon = text.find(':');
    const std::string_view all(text);
    const std::string_view name = all.substr(0, colon);
    const std::string_view value =
        colon == std::string::npos ? std::string_view() : all.substr(colon + 1);
    const RZCSSPropertyCatalog& catalog = RZCSSGlobalCatalog();
    if (!catalog.CheckProperty(name, value)) (void)catalog.ErrorText(name, "message");
    return 0;
}
