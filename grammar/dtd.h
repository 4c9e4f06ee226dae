// RZDTD, a grammar: a name, the name of its root production and its productions,
// which it owns. RZDTDRegistry maps document kinds ("HTMLdocument", ...) to the
// grammars it owns; RZDeleteDTDRegistry frees them. RZDTDStack (in dtd_element.h)
// is the grammar stack of one parse: the top is the grammar in force.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "grammar/dtd_element.h"

class RZDTDRegistry;

class RZDTD {
public:
    RZDTD() = default;
    RZDTD(const RZDTD&) = delete;
    RZDTD& operator=(const RZDTD&) = delete;
    virtual ~RZDTD();

    // The production of that exact name, or null; never adds an entry.
    RZDTDElement* Find(const std::string& productionName) const;
    // Registers a production under its own name; a second one of that name
    // replaces (and frees) the first.
    void Add(std::unique_ptr<RZDTDElement> production);

    RZDTDRegistry* registry = nullptr;
    std::string name;
    std::string rootName;
    std::map<std::string, std::unique_ptr<RZDTDElement>> productions;
};

class RZDTDRegistry : public std::map<std::string, RZDTD*> {
public:
    RZDTDRegistry() = default;
    RZDTDRegistry(const RZDTDRegistry&) = delete;
    RZDTDRegistry& operator=(const RZDTDRegistry&) = delete;
    // Frees whatever grammars are still held.
    ~RZDTDRegistry();

    // The grammar of that kind, or null; never adds an entry.
    RZDTD* Find(const std::string& kind) const;
};

// Deletes every grammar of the registry and empties it.
void RZDeleteDTDRegistry(RZDTDRegistry& registry);
