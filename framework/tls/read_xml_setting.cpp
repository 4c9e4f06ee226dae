/*
 * Reads one attribute from an XML file. The file is parsed with a fresh registry that holds only
 * the XML grammar, and the search then narrows in three steps: the first outer element, the single
 * inner element below it, and the first carrier element below that. Any parse exception or missing
 * step gives the default.
 */
#include "framework/tls/read_xml_setting.h"

#include <memory>

#include "framework/storage/stored_markup.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "model/xml/complex_element.h"

std::string RZReadXMLSetting(std::string file, std::string outerTag, std::string innerTag,
                             std::string elementTag, std::string attribute,
                             std::string defaultValue) {
    std::unique_ptr<RZXMLComplexElement> model;
    zorbel::XMLElementList inner;
    try {
        RZDTDRegistry registry;
        zorbel::PutDTD(registry, "XMLdocument", std::make_unique<RZDTD_XML>());
        std::unique_ptr<RZDTDParsedElement> tree;
        model = RZParseDocumentFile(tree, file, kRZParseFileBlock, registry, "XMLdocument",
                                    "Document", kRZDumpNone);
        zorbel::XMLElementList outer;
        if (model) zorbel::CollectByNameDeep(*model, outerTag, outer);
        if (!outer.empty()) zorbel::CollectByNameDeep(*outer.front(), innerTag, inner);
    } catch (...) {
        // A file that does not parse gives the default, without a word.
        inner.clear();
    }
    // Zero inner elements, or two or more, count as not found. A parse that threw has already
    // cleared the list, so it also ends here.
    if (inner.size() != 1) return defaultValue;
    zorbel::XMLElementList carriers;
    zorbel::CollectByNameDeep(*inner.front(), elementTag, carriers);
    if (carriers.empty()) return defaultValue;
    return carriers.front()->GetAttributeValue(attribute, defaultValue);
}
