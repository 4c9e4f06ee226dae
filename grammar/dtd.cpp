/*
 * Lookup and ownership: a grammar holds its productions by unique_ptr under their names, and a
 * registry deletes its raw grammar pointers.
 */
#include "grammar/dtd.h"

RZDTD::~RZDTD() = default;

RZDTDElement* RZDTD::Find(std::string_view productionName) const {
    auto it = productions.find(productionName);
    return it == productions.end() ? nullptr : it->second.get();
}

void RZDTD::Add(std::unique_ptr<RZDTDElement> production) {
    // The key is copied before the move, because production is empty afterwards.
    std::string key = production->name;
    productions[key] = std::move(production);
}

RZDTDRegistry::~RZDTDRegistry() { RZDeleteDTDRegistry(*this); }

RZDTD* RZDTDRegistry::Find(const std::string& kind) const {
    auto it = find(kind);
    return it == end() ? nullptr : it->second;
}

void RZDeleteDTDRegistry(RZDTDRegistry& registry) {
    for (auto& entry : registry) delete entry.second;
    registry.clear();
}
