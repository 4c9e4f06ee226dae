// zorbel::CSSChecker: the CSS checks of the annotated view. The parse-tree renderer
// hands it the CSS nodes it meets (property names and value sets of style sheets,
// the values of style attributes); the checker tests them against the CSS property
// catalogue, writes their tokens with the class its verdict gives, and records each
// failure on the node and under the node's line in the writer's errorsByLine. The
// document text, the nodes and the writer belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "grammar/annotated_document_writer.h"
#include "grammar/parsed_element.h"
#include "model/css/property_catalog.h"

namespace zorbel {

// The class of error tokens, which the renderer writes too.
inline constexpr std::string_view kErrorTokenClass = "lyraxERROR";

class CSSChecker {
  public:
    // Tokens and line errors go to the writer; text is the whole document, which
    // the nodes' offsets point into.
    CSSChecker(const std::string& text, RZAnnotatedDocumentWriter& writer);
    CSSChecker(const CSSChecker&) = delete;
    CSSChecker& operator=(const CSSChecker&) = delete;

    // A property name of a style sheet, its token t. An unknown name is an error
    // token, but does not make the document faulty on its own.
    void PropertyName(RZDTDParsedElement& node, std::string_view t);
    // A value set, before its values are written: tested against the last property
    // name written (none when there is none), the verdict kept in the writer's
    // cssValueValid for the set's values.
    void ValueSet(const RZDTDParsedElement& set, std::optional<std::string_view> property);
    // One value of a value set, its token t, written as the set's verdict says.
    void Value(RZDTDParsedElement& node, std::string_view t);
    // A value set's verdict covers its own values only.
    void EndValueSet() { writer.cssValueValid = false; }
    // The value of a style attribute, its token t (normally ="decl; decl"), each
    // declaration tested on its own. False when a declaration failed.
    bool StyleAttribute(RZDTDParsedElement& node, std::string_view t);

  private:
    void Token(std::uint32_t classId, std::string_view raw, std::string_view title = {}) {
        writer.WriteDocumentToken(classId, raw, title);
    }
    // Gives the node the error text for the name and enters it under the node's
    // line; returns the text.
    std::string_view Fail(RZDTDParsedElement& node, std::string_view name);
    std::int64_t LineOf(std::uint64_t offset);
    std::string_view QuotedWordsJoined(std::string_view value);

    const std::string& text;
    RZAnnotatedDocumentWriter& writer;
    // The catalogue only refers to the process-wide tables, so one per render
    // answers exactly as a fresh one per check would.
    RZCSSPropertyCatalog catalog;
    const std::uint32_t errorClass;
    const std::uint32_t propertyClass;
    const std::uint32_t valueClass;
    const std::uint32_t attributeValueClass;
    // Line feeds before lineCursor; the index is built only if a line behind the
    // cursor is asked for.
    std::size_t lineCursor = 0;
    std::int64_t feedsBeforeCursor = 0;
    std::optional<LineIndex> lines;
    // Reused buffers, so that a check costs no allocation of its own.
    std::string values;
    std::string styleValue;
};

}  // namespace zorbel
