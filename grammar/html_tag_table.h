// The HTML tag table: for every tag that the HTML object model has a class for, the
// factory that makes a fresh element of that class. The HTML element production owns
// one such table (with the optional-end and void tag sets of html_tag_sets.h); the
// XML element production has an empty one, so every XML tag becomes a generic
// element. An element a factory returns belongs to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RZXMLComplexElement;

namespace zorbel {
struct HTMLTagClass;
}

// Takes a tag name and returns a new element. The factories of the HTML table do not
// read the name: each builds the element of its own tag.
using RZHTMLElementFactory = std::function<std::unique_ptr<RZXMLComplexElement>(std::string)>;

namespace zorbel {

// Tag name (lower case, compared byte for byte) to its factory.
using HTMLElementFactories = std::map<std::string, RZHTMLElementFactory>;

// The factory of one row of the HTML tag classes, as FillHTMLTagFactories puts it
// into a table. Kept as a type of its own so that a table's reader can tell such a
// factory from any other and know, from the row alone, what element it makes.
struct HTMLTableFactory {
    const HTMLTagClass* row;
    std::unique_ptr<RZXMLComplexElement> operator()(std::string) const;
};

// Puts one factory per row of the HTML tag classes into the map (inserting or
// replacing under the tag name).
void FillHTMLTagFactories(HTMLElementFactories& factories);

// The factories of one table found by hashing the name: an element production asks
// for every element it builds, and a search of the map compares whole strings along
// a path of seven nodes. Refers into the table it was made from, which must stay
// unchanged (and in place) while the index is read.
class HTMLFactoryIndex {
  public:
    HTMLFactoryIndex() = default;
    explicit HTMLFactoryIndex(const HTMLElementFactories& factories);

    // What the table holds under a name: the factory (null for none), and when the
    // factory is one of the HTML tag classes' own (HTMLTableFactory), its row.
    struct Entry {
        const RZHTMLElementFactory* factory = nullptr;
        const HTMLTagClass* row = nullptr;
    };

    // The factory the table holds under exactly that name, or null.
    const RZHTMLElementFactory* Find(std::string_view name) const noexcept {
        return Lookup(name).factory;
    }
    Entry Lookup(std::string_view name) const noexcept {
        if (slots.empty()) return {};
        for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (!slot.entry.factory) return {};
            if (slot.name == name) return slot.entry;
        }
    }

  private:
    struct Slot {
        std::string_view name;
        Entry entry;
    };
    // FNV-1a: tag names are short, so every byte is read.
    static std::size_t Hash(std::string_view name) noexcept {
        std::uint32_t h = 2166136261u;
        for (char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
        return h;
    }

    std::vector<Slot> slots;
    std::size_t mask = 0;
};

}  // namespace zorbel
