#include "grammar/html_tag_table.h"

#include "model/html/tags.h"

namespace zorbel {

std::unique_ptr<RZXMLComplexElement> HTMLTableFactory::operator()(std::string) const {
    return row->create();
}

void FillHTMLTagFactories(HTMLElementFactories& factories) {
    for (const HTMLTagClass& row : HTMLTagClasses())
        factories[std::string(row.tag)] = HTMLTableFactory{&row};
}

HTMLFactoryIndex::HTMLFactoryIndex(const HTMLElementFactories& factories) {
    if (factories.empty()) return;
    // At most a quarter full, so a name of no class (any tag in capitals) mostly
    // ends at an empty slot at once.
    std::size_t size = 1;
    while (size < 4 * factories.size()) size *= 2;
    slots.resize(size);
    mask = size - 1;
    for (const auto& [name, factory] : factories) {
        std::size_t i = Hash(name) & mask;
        while (slots[i].entry.factory) i = (i + 1) & mask;
        const HTMLTableFactory* table = factory.target<HTMLTableFactory>();
        slots[i] = {name, {&factory, table ? table->row : nullptr}};
    }
}

}  // namespace zorbel
