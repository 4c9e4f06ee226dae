/*
 * Gives the hand-written tag classes their constructors and turns the tag table into a constant
 * array of rows, which HTMLTagClasses hands out. The table is expanded three times with different
 * row macros. The first pass defines text and whitespace constants for OWN rows. The second checks
 * at compile time that each class derives from its row's kind. The third builds one row per tag,
 * each with a factory lambda. Each hand-written constructor first sets its content flags from
 * those constants and binds its attribute members into the map, then fills in values, so every
 * member is reachable by name before it has a value.
 */
#include "model/html/tags.h"

#include <type_traits>
#include <utility>

#include "model/html/handler.h"
#include "model/html/text.h"

namespace {

// The flags of a hand-written class's row, so its constructors agree with the
// table; a generated class takes its flags from the row itself.
#define ZORBEL_HTML_ROW_FLAGS_OWN(tag, text, ws) \
    constexpr bool k_##tag##_text = (text) != 0; \
    constexpr bool k_##tag##_ws = (ws) != 0;
// A PLAIN row defines no constants, because its generated class passes the row's flags straight to
// SetContentFlags.
#define ZORBEL_HTML_ROW_FLAGS_PLAIN(tag, text, ws)
// The shape column is pasted onto the helper name, so the row's shape chooses which of the two
// helpers above expands.
#define ZORBEL_HTML_ROW_FLAGS(tag, kind, text, ws, shape, args) \
    ZORBEL_HTML_ROW_FLAGS_##shape(tag, text, ws)
ZORBEL_HTML_TAG_LIST(ZORBEL_HTML_ROW_FLAGS)
#undef ZORBEL_HTML_ROW_FLAGS
#undef ZORBEL_HTML_ROW_FLAGS_PLAIN
#undef ZORBEL_HTML_ROW_FLAGS_OWN

// Every class derives from the kind its row names.
#define ZORBEL_HTML_CHECK_KIND(tag, kind, text, ws, shape, args)                \
    static_assert(std::is_base_of_v<RZHTML_ElementType##kind, RZHTML_##tag##2>, \
                  "class " #tag " does not have the kind of its row");
ZORBEL_HTML_TAG_LIST(ZORBEL_HTML_CHECK_KIND)
#undef ZORBEL_HTML_CHECK_KIND

void SetIfNotEmpty(RZXMLStringRZAttribute& attribute, const std::string& value) {
    if (!value.empty()) attribute.SetValue(value);
}

}  // namespace

// Expands to the two constants of the tag's row, so using it for a tag whose row is PLAIN, or a
// misspelled tag, fails to compile.
#define ZORBEL_HTML_FLAGS_OF(tag) k_##tag##_text, k_##tag##_ws

// Binds both members but sets neither; an unset string attribute is skipped by WriteAttributes, so
// this form writes no href or name until one is set.
RZHTML_a2::RZHTML_a2() : RZHTML_ElementType0("a") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(a));
    BindAttribute("href", &hrefAttribute);
    BindAttribute("name", &nameAttribute);
}

// Delegating first makes the bindings exist, so the href set here is visible through the attribute
// map.
RZHTML_a2::RZHTML_a2(std::string href, std::string linkText) : RZHTML_a2() {
    hrefAttribute.SetValue(href);
    AppendChild(std::make_unique<RZHTML_text2>(std::move(linkText)));
}

RZHTML_a2::~RZHTML_a2() = default;

// idAttribute is not declared in this class and comes from the base kind; onmousedown is always
// bound but only written when draggable, since it stays unset otherwise.
RZHTML_div2::RZHTML_div2(std::string id, bool draggable) : RZHTML_ElementType0("div") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(div));
    BindAttribute("onmousedown", &onmousedownAttribute);
    if (draggable) onmousedownAttribute.SetValue(std::string("lyrax_start_drag(this);"));
    // An empty id leaves idAttribute unset, so no id="" appears in the markup.
    SetIfNotEmpty(idAttribute, id);
}

RZHTML_div2::~RZHTML_div2() = default;

RZHTML_form2::RZHTML_form2(std::string action, std::string method) : RZHTML_ElementType0("form") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(form));
    BindAttribute("method", &methodAttribute);
    BindAttribute("action", &actionAttribute);
    SetIfNotEmpty(actionAttribute, action);
    SetIfNotEmpty(methodAttribute, method);
}

RZHTML_form2::~RZHTML_form2() = default;

RZHTML_iframe2::RZHTML_iframe2(std::string src, std::string width, std::string height,
                               std::string fallbackText)
    : RZHTML_ElementType0("iframe") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(iframe));
    BindAttribute("src", &srcAttribute);
    BindAttribute("width", &widthAttribute);
    BindAttribute("height", &heightAttribute);
    SetIfNotEmpty(srcAttribute, src);
    SetIfNotEmpty(widthAttribute, width);
    SetIfNotEmpty(heightAttribute, height);
    // The text child is appended even when fallbackText is empty, so the iframe always has one
    // child.
    AppendChild(std::make_unique<RZHTML_text2>(std::move(fallbackText)));
}

RZHTML_iframe2::~RZHTML_iframe2() = default;

RZHTML_img2::RZHTML_img2(std::string src, std::string alt, std::string title)
    : RZHTML_ElementType2("img") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(img));
    BindAttribute("src", &srcAttribute);
    BindAttribute("alt", &altAttribute);
    BindAttribute("title", &titleAttribute);
    SetIfNotEmpty(srcAttribute, src);
    SetIfNotEmpty(altAttribute, alt);
    SetIfNotEmpty(titleAttribute, title);
}

RZHTML_img2::~RZHTML_img2() = default;

RZHTML_link2::RZHTML_link2(std::string href) : RZHTML_ElementType2("link") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(link));
    BindAttribute("type", &typeAttribute);
    BindAttribute("rel", &relAttribute);
    BindAttribute("href", &hrefAttribute);
    // Every link2 writes type="text/css" and rel="stylesheet"; only href depends on the argument.
    typeAttribute.SetValue(std::string("text/css"));
    relAttribute.SetValue(std::string("stylesheet"));
    SetIfNotEmpty(hrefAttribute, href);
}

RZHTML_link2::~RZHTML_link2() = default;

RZHTML_meta2::RZHTML_meta2(std::string attributeText) : RZHTML_ElementType2("meta") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(meta));
    // SetAttributeFromText splits at the first "=" and drops one quote character on each side of
    // the value, so name="x" sets name to x; text without "=" sets nothing.
    if (!attributeText.empty()) SetAttributeFromText(attributeText);
}

RZHTML_option2::RZHTML_option2(std::string value, std::string text, bool selected)
    : RZHTML_ElementType1("option") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(option));
    BindAttribute("value", &valueAttribute);
    // Because the binding is skipped when false, HasAttribute("selected") reports false for an
    // unselected option.
    if (selected) {
        BindAttribute("selected", &selectedAttribute);
        selectedAttribute.Set(true);
    }
    // The value is set even when empty, so value="" is written in that case.
    valueAttribute.SetValue(value);
    AppendChild(std::make_unique<RZHTML_text2>(std::move(text)));
}

RZHTML_option2::~RZHTML_option2() = default;

RZHTML_script2::RZHTML_script2() : RZHTML_ElementType0("script") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(script));
    BindAttribute("src", &srcAttribute);
    BindAttribute("type", &typeAttribute);
    typeAttribute.SetValue(std::string("text/javascript"));
}

RZHTML_script2::RZHTML_script2(std::string src, std::string code) : RZHTML_script2() {
    SetIfNotEmpty(srcAttribute, src);
    // The code is held by an RZJavaScriptHandler child rather than a text node.
    if (!code.empty()) AppendChild(std::make_unique<RZJavaScriptHandler>(std::move(code)));
}

RZHTML_script2::~RZHTML_script2() = default;

RZHTML_select2::RZHTML_select2(std::string id, std::string nameText)
    : RZHTML_ElementType0("select") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(select));
    SetAttribute("name", nameText);
    SetIfNotEmpty(idAttribute, id);
}

RZHTML_style2::RZHTML_style2() : RZHTML_ElementType0("style") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(style));
    BindAttribute("src", &srcAttribute);
    BindAttribute("type", &typeAttribute);
    // src is bound but nothing here sets it, so a fresh style2 writes only its type.
    typeAttribute.SetValue(std::string("text/css"));
}

RZHTML_style2::~RZHTML_style2() = default;

RZHTML_title2::RZHTML_title2() : RZHTML_ElementType0("title") {
    SetContentFlags(ZORBEL_HTML_FLAGS_OF(title));
}

RZHTML_title2::RZHTML_title2(std::string text) : RZHTML_title2() {
    AppendChild(std::make_unique<RZHTML_text2>(std::move(text)));
}

#undef ZORBEL_HTML_FLAGS_OF

namespace {

// Each row becomes an HTMLTagClass whose lambda captures nothing and therefore converts to the
// plain function pointer in create. The row's args are pasted in as make_unique's argument list,
// which selects the constructor the row names.
#define ZORBEL_HTML_TAG_ROW(tag, kind, text, ws, shape, args)               \
    zorbel::HTMLTagClass{#tag, kind, (text) != 0, (ws) != 0,                \
                         []() -> std::unique_ptr<RZHTML_BaseElement2> {     \
                             return std::make_unique<RZHTML_##tag##2> args; \
                         }},
// The array keeps the table's row order.
constexpr zorbel::HTMLTagClass kTagClasses[] = {ZORBEL_HTML_TAG_LIST(ZORBEL_HTML_TAG_ROW)};
#undef ZORBEL_HTML_TAG_ROW

}  // namespace

namespace zorbel {

// The span views a static array, so it stays valid for the life of the program.
std::span<const HTMLTagClass> HTMLTagClasses() { return kTagClasses; }

}  // namespace zorbel
