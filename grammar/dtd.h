// RZDTD, a grammar: a name, the name of its root production and its productions,
// which it owns. RZDTDRegistry maps document kinds ("HTMLdocument", ...) to the
// grammars it owns; RZDeleteDTDRegistry frees them. RZDTDStack (in dtd_element.h)
// is the grammar stack of one parse: the top is the grammar in force.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "grammar/dtd_element.h"

class RZDTDRegistry;

namespace zorbel {

// The order of production names: plain byte order, as std::less<std::string>, but
// compared inline and taking a name as a view, so the lookups a parse makes by the
// million neither build a string nor call memcmp (names are a few bytes long and
// mostly differ early).
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }
};

}  // namespace zorbel

class RZDTD {
  public:
    RZDTD() = default;
    RZDTD(const RZDTD&) = delete;
    RZDTD& operator=(const RZDTD&) = delete;
    virtual ~RZDTD();

    // The production of that exact name, or null; never adds an entry.
    RZDTDElement* Find(std::string_view productionName) const;
    // Registers a production under its own name; a second one of that name
    // replaces (and frees) the first.
    void Add(std::unique_ptr<RZDTDElement> production);

    RZDTDRegistry* registry = nullptr;
    std::string name;
    std::string rootName;
    std::map<std::string, std::unique_ptr<RZDTDElement>, zorbel::NameLess> productions;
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
