#include "model/html/doctype.h"

#include <algorithm>

#include "grammar/parsed_element.h"

namespace {
// "<!DOCTYPE " before the text, ">" after it.
constexpr std::uint64_t kDoctypeOpenLength = 10;
constexpr std::uint64_t kDoctypeCloseLength = 1;
}  // namespace

RZHTML_Doctype2::RZHTML_Doctype2() : RZXMLComplexElement("HTMLDoctype", false) {}

bool RZHTML_Doctype2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    out << "<!DOCTYPE " << text << ">\n";
    out.flush();
    return false;
}

void RZHTML_Doctype2::SetFromParse(const std::string& source, const RZDTDParsedElement* node) {
    if (node == nullptr) return;
    // The span may be shorter than the markup around the text (a bare "<!DOCTYPE>")
    // or reach past the source; both give the part that exists, maybe nothing.
    std::uint64_t size = source.size();
    std::uint64_t begin = std::min(node->posstart + kDoctypeOpenLength, size);
    std::uint64_t end =
        node->posend >= kDoctypeCloseLength ? node->posend - kDoctypeCloseLength : 0;
    end = std::min(end, size);
    text = end > begin ? source.substr(begin, end - begin) : std::string();
}
