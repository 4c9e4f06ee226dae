#include "grammar/html_tag_table.h"

#include "model/html/tags.h"

void RZFillHTMLTagFactories(RZHTMLElementFactories& factories) {
    for (const RZHTMLTagClass& row : RZHTMLTagClasses()) {
        auto create = row.create;
        factories[std::string(row.tag)] =
            [create](std::string) -> std::unique_ptr<RZXMLComplexElement> { return create(); };
    }
}
