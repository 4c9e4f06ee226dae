// The text of an HTML style attribute: split into declarations, each made a
// property of the global catalogue, then written back.
#include "fuzz/support.h"
#include "model/html/style_attribute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = rzfuzz::Text(data, size);
    RZStyleAttribute style;
    try {
        style.SetValue(text);
    } catch (const RZException&) {
        // A declaration that is not "name:value"; those before it stay.
    }
    std::ostringstream out;
    style.Write(out);
    (void)style.IsSet();
    // The C-text setter stops at the first NUL, as a C string does.
    RZStyleAttribute again;
    try {
        again.SetValue(text.c_str());
    } catch (const RZException&) {
    }
    again.Write(out);
    return 0;
}
