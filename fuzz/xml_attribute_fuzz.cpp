// Attribute texts (name="value", one per line) given to an HTML element whose map
// holds the typed members id, class and style besides a bool, a number and a date
// attribute; new names become generic attributes. Then the element is written as
// markup and as script.
#include <memory>

#include "fuzz/support.h"
#include "model/html/base_element.h"
#include "model/xml/datum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = rzfuzz::Text(data, size);
    RZHTML_ElementType0 element("div");
    try {
        element.RegisterAttribute("checked", std::make_unique<RZXMLBoolRZAttribute>());
        element.RegisterAttribute("size", std::make_unique<RZXMLDoubleRZAttribute>());
        element.RegisterAttribute("date", std::make_unique<RZDatum>());
    } catch (int) {
        return 0;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        element.SetAttributeFromText(text.substr(start, end - start));
        start = end + 1;
    }
    std::ostringstream out;
    element.Write(out);
    out << element.ToJavaScript();
    (void)element.GetAttributeValue("style", "");
    return 0;
}
