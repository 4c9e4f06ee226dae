/*
 * Builds, once per process, a table of property and sub-grammar grammars, each already split into
 * parts, with hashed indexes into it, and answers catalogue queries from that table. The
 * CSSCatalogTables constructor fills both maps from the rows, splits every grammar with a lookup
 * that asks the property map, then indexes the map nodes by name. Every RZCSSPropertyCatalog holds
 * a reference to the same static const table, so lookups, property creation and value checks all
 * read shared data. Property objects made here borrow the table's grammar text and parts by
 * reference.
 */
#include "model/css/property_catalog.h"

#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>

namespace {

// One row: the names that share a grammar, then the grammar.
struct GrammarRow {
    // Every name in the list becomes its own map key with its own copy of the grammar, so entries
    // that share a row are independent once built.
    std::initializer_list<std::string_view> names;
    std::string_view grammar;
};

}  // namespace

// One const instance, made by SharedTables, serves every catalogue; nothing writes to it after its
// constructor returns.
struct zorbel::CSSCatalogTables {
    // The parts are left empty at insertion and filled in a second pass, because splitting asks
    // whether names are properties and so needs the whole property map first.
    struct Entry {
        // The text exactly as in its row, for example "time|initial|inherit|" for
        // "animation-delay".
        std::string grammar;
        // Kept beside the grammar text it was split from, so that a property can be lent both by
        // address.
        zorbel::CSSGrammarParts parts;
    };
    using Map = std::map<std::string, Entry, std::less<>>;
    // The entries of a map by hashed name: the renderer asks for a property's
    // entry several times for every declaration it checks, and a search of the
    // map compares names that mostly share their first words ("border-...").
    using Index = std::unordered_map<std::string_view, const Map::value_type*>;
    // Keyed by property name in byte order; PropertyNames returns the keys in this order.
    Map properties;
    // Names that sequences refer to, such as "x-axis" or "bpos-helper"; "%" and "length" are keys
    // here too, and none of these names is a property.
    Map subGrammars;
    // Keys view the map's own key strings and values point at map nodes; std::map nodes do not
    // move, so both stay valid as long as the table.
    Index propertyIndex;
    Index subGrammarIndex;
    // Exact names whose error messages ErrorText replaces; each is also a property in the rows,
    // and CheckProperty does not consult this set.
    std::set<std::string, std::less<>> unfinished;

    CSSCatalogTables();
};

// Three passes in a fixed order: insert every row, split every grammar, then index the finished
// maps. Splitting before all properties were inserted would let isProperty miss names from later
// rows, and indexing earlier would leave names out of the indexes.
zorbel::CSSCatalogTables::CSSCatalogTables() {
    // Grammar language: alternatives each ended by "|"; a keyword, a type word
    // ("number", "length", "%", "time", "color", "url", "font", ...), a sequence of
    // names separated by blanks ("/" joins two names), or a property name.
    const GrammarRow propertyRows[] = {
        {{"align-content"},
         "stretch|center|flex-start|flex-end|space-between|space-around|initial|inherit|"},
        {{"align-items"}, "stretch|center|flex-start|flex-end|baseline|initial|inherit|"},
        {{"align-self"}, "auto|stretch|center|flex-start|flex-end|baseline|initial|inherit|"},
        {{"animation"},
         "animation-name animation-duration animation-timing-function animation-delay "
         "animation-iteration-count animation-direction animation-fill-mode animation-play-state|"},
        {{"animation-delay", "animation-duration", "transition-delay", "transition-duration"},
         "time|initial|inherit|"},
        {{"animation-direction"}, "normal|reverse|alternate|alternate-reverse|initial|inherit|"},
        {{"animation-fill-mode"}, "none|forwards|backwards|both|initial|inherit|"},
        {{"animation-iteration-count"}, "number|infinite|initial|inherit|"},
        {{"animation-name"}, "keyframename|none|initial|inherit|"},
        {{"animation-play-state"}, "paused|running|initial|inherit|"},
        {{"animation-timing-function"},
         "linear|ease|ease-in|ease-out|cubic-bezier(n,n,n,n)|initial|inherit|"},
        {{"backface-visibility"}, "visible|hidden|initial|inherit|"},
        {{"background"},
         "background-color background-position/background-size background-repeat background-origin "
         "background-clip background-attachment background-image|initial|inherit|"},
        {{"background-attachment"}, "scroll|fixed|local|initial|inherit|"},
        {{"background-clip"}, "border-box|padding-box|content-box|initial|inherit|"},
        {{"background-color", "border-bottom-color", "border-color", "border-left-color",
          "border-right-color", "border-top-color"},
         "color|transparent|initial|inherit|"},
        {{"background-image"}, "url|none|initial|inherit|"},
        {{"background-origin"}, "padding-box|border-box|content-box|initial|inherit|"},
        {{"background-position"}, "bpos-helper bpos-helper|%|length|initial|inherit|"},
        {{"background-repeat"}, "repeat|repeat-x|repeat-y|no-repeat|initial|inherit|"},
        {{"background-size"}, "auto|length|cover|contain|initial|inherit|"},
        {{"border"}, "border-width border-style border-color|initial|inherit|number|"},
        {{"border-bottom", "border-left", "border-right", "border-top"},
         "border-width border-style border-color|initial|inherit|"},
        {{"border-bottom-left-radius", "border-bottom-right-radius", "border-top-left-radius",
          "border-top-right-radius", "min-height", "min-width", "padding-bottom", "padding-left",
          "padding-right", "padding-top"},
         "length|%|initial|inherit|"},
        {{"border-bottom-style", "border-left-style", "border-right-style", "border-style",
          "border-top-style", "column-rule-style", "outline-style"},
         "none|hidden|dotted|dashed|solid|double|groove|ridge|inset|outset|initial|inherit|"},
        {{"border-bottom-width", "border-left-width", "border-right-width", "border-top-width",
          "border-width", "column-rule-width", "outline-width"},
         "medium|thin|thick|length|initial|inherit|"},
        {{"border-collapse"}, "separate|collapse|initial|inherit|"},
        {{"border-image"},
         "border-image-source border-image-slice border-image-width border-image-outset "
         "border-image-repeat|initial|inherit|"},
        {{"border-image-outset"}, "length|number|initial|inherit|"},
        {{"border-image-repeat"}, "stretch|repeat|round|initial|inherit|"},
        {{"border-image-slice"}, "number|%|fill|initial|inherit|"},
        {{"border-image-source"}, "none|image|initial|inherit|"},
        {{"border-image-width"}, "number|%|auto|initial|inherit|"},
        {{"border-radius"}, "1-4 length|1-4 %|length|%|initial|inherit|"},
        {{"border-spacing", "outline-offset", "text-indent"}, "length|initial|inherit|"},
        {{"bottom", "column-width", "height", "left", "right", "top"},
         "auto|length|initial|inherit|"},
        {{"box-shadow"}, "none|h-shadow v-shadow blur spread color|inset|initial|inherit|"},
        {{"box-sizing"}, "content-box|border-box|initial|inherit|"},
        {{"caption-side"}, "top|bottom|initial|inherit|"},
        {{"clear"}, "none|left|right|both|initial|inherit|"},
        {{"clip"}, "auto|shape|initial|inherit|"},
        {{"color", "column-rule-color", "text-decoration-color"}, "color|initial|inherit|"},
        {{"column-count", "flex-basis"}, "number|auto|initial|inherit|"},
        {{"column-fill"}, "balance|auto|initial|inherit|"},
        {{"column-gap"}, "length|normal|initial|inherit|"},
        {{"column-rule"}, "column-rule-width column-rule-style column-rule-color|initial|inherit|"},
        {{"column-span"}, "1|all|initial|inherit|"},
        {{"columns"}, "auto|column-width column-count|initial|inherit|"},
        {{"content"},
         "normal|none|counter|attr|string|open-quote|close-quote|no-open-quote|no-close-quote|url|"
         "initial|inherit|"},
        {{"counter-increment", "counter-reset"}, "none|name number|initial|inherit|"},
        {{"cursor"},
         "alias|all-scroll|auto|cell|context-menu|col-resize|copy|crosshair|default|e-resize|ew-"
         "resize|grab|grabbing|help|move|n-resize|ne-resize|nesw-resize|ns-resize|nw-resize|nwse-"
         "resize|no-drop|none|not-allowed|pointer|progress|row-resize|s-resize|se-resize|sw-resize|"
         "text|URL|vertical-text|w-resize|wait|zoom-in|zoom-out|initial|inherit|"},
        {{"direction"}, "ltr|rtl|initial|inherit|"},
        {{"display"},
         "inline|block|flex|inline-block|inline-flex|inline-table|list-item|run-in|table|table-"
         "caption|table-column-group|table-header-group|table-footer-group|table-row-group|table-"
         "cell|table-column|table-row|none|initial|inherit|"},
        {{"empty-cells"}, "show|hide|initial|inherit|"},
        {{"flex"}, "flex-grow flex-shrink flex-basis|auto|initial|inherit|"},
        {{"flex-direction"}, "row|row-reverse|column|column-reverse|initial|inherit|"},
        {{"flex-flow"}, "flex-direction flex-wrap|initial|inherit|"},
        {{"flex-grow", "flex-shrink", "opacity", "order"}, "number|initial|inherit|"},
        {{"flex-wrap"}, "nowrap|wrap|wrap-reverse|initial|inherit|"},
        {{"float"}, "none|left|right|initial|inherit|"},
        {{"font"},
         "font-style font-variant font-weight "
         "font-size/"
         "line-height|caption|icon|menu|message-box|small-caption|status-bar|initial|inherit|"},
        {{"font-family"}, "font|initial|inherit|"},
        {{"font-size"},
         "medium|xx-small|x-small|small|large|x-large|xx-large|smaller|larger|length|%|initial|"
         "inherit|"},
        {{"font-size-adjust"}, "number|none|initial|inherit|"},
        {{"font-stretch"},
         "ultra-condensed|extra-condensed|condensed|semi-condensed|normal|semi-expanded|expanded|"
         "extra-expanded|ultra-expanded|initial|inherit|"},
        {{"font-style"}, "normal|italic|oblique|initial|inherit|"},
        {{"font-variant"}, "normal|small-caps|initial|inherit|"},
        {{"font-weight"}, "normal|bold|bolder|lighter|number|initial|inherit|"},
        {{"hanging-punctuation"}, "none|first|last|allow-end|force-end|initial|inherit|"},
        {{"icon"}, "auto|URL|initial|inherit|"},
        {{"justify-content"},
         "flex-start|flex-end|center|space-between|space-around|initial|inherit|"},
        {{"letter-spacing", "word-spacing"}, "normal|length|initial|inherit|"},
        {{"line-height"}, "normal|number|length|initial|inherit|"},
        {{"list-style"},
         "list-style-type list-style-position list-style-image|initial|inherit|none|"},
        {{"list-style-image"}, "none|url|initial|inherit|"},
        {{"list-style-position"}, "inside|outside|initial|inherit|"},
        {{"list-style-type"},
         "disc|armenian|circle|cjk-ideographic|decimal|decimal-leading-zero|georgian|hebrew|"
         "hiragana|hiragana-iroha|katakana|katakana-iroha|lower-alpha|lower-greek|lower-latin|"
         "lower-roman|none|square|upper-alpha|upper-latin|upper-roman|initial|inherit|"},
        {{"margin"}, "length|1-4 length|auto|%|initial|inherit|"},
        {{"margin-bottom", "margin-left", "margin-right", "margin-top"},
         "length|auto|%|initial|inherit|"},
        {{"max-height", "max-width"}, "none|length|%|initial|inherit|"},
        {{"nav-down", "nav-left", "nav-right", "nav-up"}, "auto|id|target-name|initial|inherit|"},
        {{"nav-index", "z-index"}, "auto|number|initial|inherit|"},
        {{"outline"}, "outline-color outline-style outline-width|initial|inherit|"},
        {{"outline-color"}, "invert|color|initial|inherit|"},
        {{"overflow", "overflow-x", "overflow-y"}, "visible|hidden|scroll|auto|initial|inherit|"},
        {{"padding"}, "length|1-4 length|initial|inherit|"},
        {{"page-break-after", "page-break-before"},
         "auto|always|avoid|left|right|initial|inherit|"},
        {{"page-break-inside"}, "auto|avoid|initial|inherit|"},
        {{"perspective"}, "length|none|"},
        {{"perspective-origin"}, "x-axis y-axis|initial|inherit|"},
        {{"position"}, "static|absolute|fixed|relative|initial|inherit|"},
        {{"quotes"}, "none|string|initial|inherit|"},
        {{"resize"}, "none|both|horizontal|vertical|initial|inherit|"},
        {{"tab-size"}, "number|length|initial|inherit|"},
        {{"table-layout"}, "auto|fixed|initial|inherit|"},
        {{"text-align"}, "left|right|center|justify|initial|inherit|"},
        {{"text-align-last"}, "auto|left|right|center|justify|start|end|initial|inherit|"},
        {{"text-decoration", "text-decoration-line"},
         "none|underline|overline|line-through|initial|inherit|"},
        {{"text-decoration-style"}, "solid|double|dotted|dashed|wavy|initial|inherit|"},
        {{"text-justify"},
         "auto|inter-word|inter-ideograph|inter-cluster|distribute|kashida|trim|initial|inherit|"},
        {{"text-overflow"}, "clip|ellipsis|string|initial|inherit|"},
        {{"text-shadow"}, "h-shadow v-shadow blur-radius color|none|initial|inherit|"},
        {{"text-transform"}, "none|capitalize|uppercase|lowercase|initial|inherit|"},
        {{"transform"}, "none|transform-functions|initial|inherit|"},
        {{"transform-origin"}, "x-axis y-axis z-axis|initial|inherit|"},
        {{"transform-style"}, "flat|preserve-3d|initial|inherit|"},
        {{"transition"},
         "transition-property transition-duration transition-timing-function "
         "transition-delay|initial|inherit|"},
        {{"transition-property"}, "none|all|property|initial|inherit|"},
        {{"transition-timing-function"},
         "ease|linear|ease-in|ease-out|ease-in-out|cubic-bezier(n,n,n,n)|initial|inherit|"},
        {{"unicode-bidi"}, "normal|embed|bidi-override|initial|inherit|"},
        {{"vertical-align"},
         "baseline|length|sub|super|top|text-top|middle|bottom|text-bottom|initial|inherit|"},
        {{"visibility"}, "visible|hidden|collapse|initial|inherit|"},
        {{"white-space"}, "normal|nowrap|pre|pre-line|pre-wrap|initial|inherit|"},
        {{"width"}, "auto|length|%|initial|inherit|"},
        {{"word-break"}, "normal|break-all|keep-all|initial|inherit|"},
        {{"word-wrap"}, "normal|break-word|initial|inherit|"},
    };
    // Named by the sequences above; reached only through CreateGrammar.
    const GrammarRow subGrammarRows[] = {
        {{"blur", "blur-radius", "h-shadow", "spread", "v-shadow", "z-axis", "length"}, "length|"},
        {{"x-axis"}, "length|%|left|center|right|"},
        {{"y-axis"}, "length|%|top|center|bottom|"},
        {{"bpos-helper"}, "top|left|right|bottom|center|length|%|"},
        {{"verbpos"}, "top|left|right|bottom|center|"},
        {{"%"}, "%|"},
    };
    // emplace keeps the first entry for a key, so a name listed in two rows would keep the grammar
    // of the earlier row.
    for (const GrammarRow& row : propertyRows)
        for (std::string_view n : row.names)
            properties.emplace(std::string(n), Entry{std::string(row.grammar), {}});
    // Kept in a separate map; lookups that accept either kind search the property map first, so a
    // property would shadow a sub-grammar of the same name.
    for (const GrammarRow& row : subGrammarRows)
        for (std::string_view n : row.names)
            subGrammars.emplace(std::string(n), Entry{std::string(row.grammar), {}});
    unfinished = {"animation", "background", "border-top", "box-shadow", "transition"};

    // Split every grammar once, as a property owned by a catalogue would split it:
    // the set of property names is the same for every catalogue.
    auto isProperty = [this](std::string_view n) { return properties.find(n) != properties.end(); };
    // Both maps are split with one lookup that asks only the property map, so a sub-grammar name
    // such as "x-axis" inside a grammar is never reported as a property by isProperty.
    for (Map* table : {&properties, &subGrammars})
        for (auto& [n, entry] : *table)
            entry.parts = zorbel::CSSGrammarParts::Split(entry.grammar, isProperty);
    // Built from the complete maps; each index key views the map key, so no name is copied a
    // second time.
    for (const auto& item : properties) propertyIndex.emplace(item.first, &item);
    for (const auto& item : subGrammars) subGrammarIndex.emplace(item.first, &item);
}

namespace {

// A function-local static: built by the first call, with C++ guaranteeing a single construction
// even under concurrent first calls, and destroyed at program exit.
const zorbel::CSSCatalogTables& SharedTables() {
    static const zorbel::CSSCatalogTables tables;
    return tables;
}

// Returns the whole map node, so CreateProperty and CreateGrammar can pass the stored key as the
// name; null for an unknown name.
const zorbel::CSSCatalogTables::Map::value_type* FindItem(
    const zorbel::CSSCatalogTables::Index& index, std::string_view name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// The entry alone, for callers that need only the grammar or the parts.
const zorbel::CSSCatalogTables::Entry* Find(const zorbel::CSSCatalogTables::Index& index,
                                            std::string_view name) {
    const zorbel::CSSCatalogTables::Map::value_type* item = FindItem(index, name);
    return item == nullptr ? nullptr : &item->second;
}

// The views point into the table's key strings, so they stay valid after the catalogue that asked
// is gone. Order follows the map: "align-content" comes before "align-items".
std::vector<std::string_view> KeysOf(const zorbel::CSSCatalogTables::Map& map) {
    std::vector<std::string_view> keys;
    for (const auto& item : map) keys.emplace_back(item.first);
    return keys;
}

}  // namespace

// Only binds the shared table; the first catalogue made in the process pays for building it.
RZCSSPropertyCatalog::RZCSSPropertyCatalog() : tables(SharedTables()) {}

// Searches properties only: IsProperty("x-axis") is false although "x-axis" has a sub-grammar.
bool RZCSSPropertyCatalog::IsProperty(std::string_view name) const {
    return Find(tables.propertyIndex, name) != nullptr;
}

// The new property gets this catalogue as owner and the table's grammar text and split parts by
// address, so it splits nothing itself; it must be deleted before this catalogue.
std::unique_ptr<RZCSSBaseclassProperty> RZCSSPropertyCatalog::CreateProperty(
    std::string_view name) const {
    // One hashed lookup; the map node's key, not the caller's view, becomes the name, so the
    // caller's text may go once the call returns.
    const zorbel::CSSCatalogTables::Map::value_type* item = FindItem(tables.propertyIndex, name);
    if (item == nullptr) return nullptr;
    return std::make_unique<RZCSSBaseclassProperty>(this, item->first, item->second.grammar,
                                                    &item->second.parts);
}

// Property first, then sub-grammar: CreateGrammar("x-axis") makes an object whose grammar is
// "length|%|left|center|right|", while CreateProperty("x-axis") gives null.
std::unique_ptr<RZCSSBaseclassProperty> RZCSSPropertyCatalog::CreateGrammar(
    std::string_view name) const {
    if (auto property = CreateProperty(name)) return property;
    const zorbel::CSSCatalogTables::Map::value_type* item = FindItem(tables.subGrammarIndex, name);
    if (item == nullptr) return nullptr;
    return std::make_unique<RZCSSBaseclassProperty>(this, item->first, item->second.grammar,
                                                    &item->second.parts);
}

// Checks against the shared split parts directly, making no property object; a sub-grammar name
// counts as unknown here, so CheckProperty("x-axis", "left") is false.
bool RZCSSPropertyCatalog::CheckProperty(std::string_view name,
                                         std::string_view value) const noexcept {
    const zorbel::CSSCatalogTables::Entry* entry = Find(tables.propertyIndex, name);
    return entry != nullptr && RZCSSBaseclassProperty::CheckAgainst(entry->parts, this, value);
}

// Both tests ignore the message. The unfinished set needs an exact name, while the prefixes are
// substring searches anywhere in the name, so "-moz-" in the middle counts as well as at the
// start. For "border-top" or "-webkit-transform" the future text comes back; for "colour" the
// message is returned as given.
std::string RZCSSPropertyCatalog::ErrorText(std::string_view name, std::string message) const {
    // Vendor-prefixed names are never properties here; their messages are softened.
    if (tables.unfinished.find(name) != tables.unfinished.end() ||
        name.find("-webkit-") != std::string_view::npos ||
        name.find("-moz-") != std::string_view::npos || name.find("-o-") != std::string_view::npos)
        return std::string(kRZCSSFutureText);
    return message;
}

// Same precedence as CreateGrammar; the pointer is into the static table, so it outlives this
// catalogue.
const zorbel::CSSGrammarParts* RZCSSPropertyCatalog::FindGrammarParts(std::string_view name) const {
    const zorbel::CSSCatalogTables::Entry* entry = Find(tables.propertyIndex, name);
    if (entry == nullptr) entry = Find(tables.subGrammarIndex, name);
    return entry == nullptr ? nullptr : &entry->parts;
}

// A property shadows a sub-grammar here as well. The view points into the static table; an unknown
// name gives a default, empty view.
std::string_view RZCSSPropertyCatalog::GrammarOf(std::string_view name) const {
    const zorbel::CSSCatalogTables::Entry* entry = Find(tables.propertyIndex, name);
    if (entry == nullptr) entry = Find(tables.subGrammarIndex, name);
    return entry == nullptr ? std::string_view() : std::string_view(entry->grammar);
}

// Views into the map keys, in byte-wise key order.
std::vector<std::string_view> RZCSSPropertyCatalog::PropertyNames() const {
    return KeysOf(tables.properties);
}

// Sub-grammar names such as "%" and "bpos-helper", in key order.
std::vector<std::string_view> RZCSSPropertyCatalog::SubGrammarNames() const {
    return KeysOf(tables.subGrammars);
}

// Copies the views in the set's sorted order: "animation", "background", "border-top",
// "box-shadow", "transition".
std::vector<std::string_view> RZCSSPropertyCatalog::UnfinishedNames() const {
    return std::vector<std::string_view>(tables.unfinished.begin(), tables.unfinished.end());
}

// Constructed on the first call; properties it creates point back to it, and it lives until static
// destruction at exit.
const RZCSSPropertyCatalog& RZCSSGlobalCatalog() {
    static const RZCSSPropertyCatalog catalog;
    return catalog;
}
