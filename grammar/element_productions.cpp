#include "grammar/element_productions.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "grammar/char_set.h"
#include "grammar/html_tag_sets.h"
#include "grammar/parse_context.h"

namespace {

constexpr zorbel::CharSet kTagNameStops(" />\r\n\t");

const zorbel::ProductionName kAttribute("Attribute");
const zorbel::ProductionName kSpace("S");
const zorbel::ProductionName kTagClose("TagClose");

bool IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// The production that made the element's node, which knows its optional and void
// tags: the one the node's grammar holds under the node's name.
RZDTDElement* MadeBy(const std::string& text, const RZDTDParsedElement* node) {
    return zorbel::ParseContext::Lookup(text, node->grammar, node->name.view());
}

bool AsksOptionalEndTag(const std::string& text, const RZDTDParsedElement* node,
                        std::string_view tag) {
    RZDTDElement* production = MadeBy(text, node);
    return production && production->IsOptionalEndTag(tag);
}

bool AsksVoidTag(const std::string& text, const RZDTDParsedElement* node, std::string_view tag) {
    RZDTDElement* production = MadeBy(text, node);
    return production && production->IsVoidTag(tag);
}

zorbel::HTMLElementFactories HTMLTagFactories() {
    zorbel::HTMLElementFactories factories;
    zorbel::FillHTMLTagFactories(factories);
    return factories;
}

// Tag names are a few bytes long and compared at every tag: byte by byte here
// rather than through a call of memcmp.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Exact membership in a tag set; a handful of names, most told apart by length and
// first letter, the rest compared byte by byte (asked at every tag close).
template <std::size_t N>
bool IsOneOf(const std::array<std::string_view, N>& tags, std::string_view tag) {
    if (tag.empty()) return false;
    for (std::string_view t : tags) {
        if (t.size() != tag.size() || t[0] != tag[0]) continue;
        std::size_t i = 1;
        while (i < t.size() && t[i] == tag[i]) ++i;
        if (i == t.size()) return true;
    }
    return false;
}

void AppendLineLink(std::string& out, std::int64_t line) {
    char digits[24];
    const std::string_view n(
        digits,
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, line).ptr - digits));
    out.append(" <a href=\"#aroundline")
        .append(n)
        .append("\">around line ")
        .append(n)
        .append("</a>");
}

// One warning gathered in one string: the parse of a page with many repairs makes
// thousands of them.
class Message {
  public:
    explicit Message(const std::string& text_) : text(text_) { out.reserve(160); }
    Message& operator<<(std::string_view part) {
        out.append(part);
        return *this;
    }
    // Tag names and end-tag texts come from the document and end up in the
    // checker's page, so they are escaped here; the links are our own markup.
    Message& Escaped(std::string_view part) {
        zorbel::AppendEscapedHTML(out, part, zorbel::HTMLEscapeSet::kMarkupBrackets);
        return *this;
    }
    Message& LinkTo(std::uint64_t offset) {
        AppendLineLink(out, zorbel::ParseContext::LineOf(text, offset));
        return *this;
    }
    std::string Take() { return std::move(out); }

  private:
    const std::string& text;
    std::string out;
};

// A start tag of the same optional-end tag closes the open element.
std::string RepairByStartTag(const std::string& text, const RZDTDParsedElement& open,
                             std::string_view newTag) {
    Message m(text);
    m << "trying repair allowed open tag (open new one without closing old one) ";
    m.Escaped(open.tag()).LinkTo(open.posstart) << " vs ";
    m.Escaped(newTag).LinkTo(open.current) << "\n";
    return m.Take();
}

// An end tag of another element closes the open optional-end element.
std::string RepairByEndTag(const std::string& text, const RZDTDParsedElement& open,
                           std::string_view endText) {
    Message m(text);
    m << "trying repair allowed open tag ";
    m.Escaped(open.tag()).LinkTo(open.posstart) << " vs ";
    m.Escaped(endText).LinkTo(open.current) << "\n";
    return m.Take();
}

std::string ForbiddenClosingTag(const std::string& text, std::string_view endText,
                                std::uint64_t close) {
    Message m(text);
    m << "WARNING: found forbidden closing tag ";
    m.Escaped(endText).LinkTo(close) << "\n";
    return m.Take();
}

std::string WrongClosingTag(const std::string& text, const RZDTDParsedElement& open,
                            std::string_view endText, std::uint64_t close) {
    Message m(text);
    m << "WARNING: closing wrong tag (" << (AsksOptionalEndTag(text, &open, open.tag()) ? "1" : "0")
      << "); originally ";
    m.Escaped(open.tag()).LinkTo(open.posstart) << " vs ";
    m.Escaped(endText).LinkTo(close) << "\n";
    return m.Take();
}

}  // namespace

std::string zorbel::LineLink(std::int64_t line) {
    std::string link;
    AppendLineLink(link, line);
    return link;
}

RZDTDElement_ElementXML::RZDTDElement_ElementXML()
    : RZDTDElement_ElementXML(zorbel::HTMLElementFactories()) {}

RZDTDElement_ElementXML::RZDTDElement_ElementXML(zorbel::HTMLElementFactories factories)
    : RZDTDElement("Element"), tagFactories(std::move(factories)), factoryIndex(tagFactories) {}

RZDTDParsedElement* RZDTDElement_ElementXML::Parse(const std::string& text,
                                                   RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c + 1 >= text.size() || text[c] != '<') return nullptr;
    if (IsLetter(text[c + 1]) && zorbel::ParseContext::Find(text, ">", c) != std::string::npos)
        return work.Keep(StartTag(text, work.get(), stack));
    return work.Keep(EndTag(text, work.get(), stack));
}

RZDTDParsedElement* RZDTDElement_ElementXML::StartTag(const std::string& text,
                                                      RZDTDParsedElement* open, RZDTDStack& stack) {
    std::uint64_t c = open->current;
    // A ">" follows, so the name ends before the end of the text.
    std::size_t e = kTagNameStops.FirstIn(text, c + 1);
    std::string tag = zorbel::AsciiLower(std::string_view(text).substr(c + 1, e - c - 1));

    if (open->parent && SameName(open->tag(), tag) && AsksOptionalEndTag(text, open, tag)) {
        open->SetWarning(RepairByStartTag(text, *open, tag));
        open = CloseImplicitly(open, stack, open->current, open->tag());
    }

    RZDTDParsedElement* element = AttachNode(NewNode(open, stack, e), e, 1);
    // Its marker is its tag (node_notes.h).
    element->SetTag(tag);

    RZDTD* grammar = zorbel::TopGrammar(stack);
    RZDTDElement* const attribute =
        zorbel::ParseContext::Lookup(text, grammar, kAttribute).production;
    for (;;) {
        std::uint64_t before = element->current;
        if (!zorbel::CallProduction(attribute, text, element, stack)) break;
        if (element->current == before) break;  // an attribute always reads something
    }
    zorbel::CallProduction(grammar, kSpace, text, element, stack);
    // Without a tag close the element stays in the tree, open, and nothing matched.
    return zorbel::CallProduction(grammar, kTagClose, text, element, stack);
}

RZDTDParsedElement* RZDTDElement_ElementXML::EndTag(const std::string& text,
                                                    RZDTDParsedElement* open, RZDTDStack& stack) {
    std::uint64_t c = open->current;
    // Parse has seen the "<" and a byte after it.
    if (text[c + 1] != '/' || c + 2 >= text.size() || !IsLetter(text[c + 2])) return nullptr;
    std::size_t e = zorbel::ParseContext::Find(text, ">", c);
    if (e == std::string::npos) return nullptr;
    std::string endText = "/" + zorbel::AsciiLower(std::string_view(text).substr(c + 2, e - c - 2));
    const std::string_view endName = std::string_view(endText).substr(1);

    if (open->parent && !SameName(open->tag(), endName) &&
        AsksOptionalEndTag(text, open, open->tag())) {
        open->SetWarning(RepairByEndTag(text, *open, endText));
        open = CloseImplicitly(open, stack, open->current, open->tag());
    }

    RZDTDParsedElement* next;
    if (open->parent && SameName(open->tag(), endName)) {
        next = AddNode(open, stack, e + 1, -1);
        next->SetMarker(endText);
    } else if (AsksVoidTag(text, open, endName)) {
        next = AddNode(open, stack, e + 1, 0);
        open->SetWarning(ForbiddenClosingTag(text, endText, e));
        next->SetMarker("Error");
    } else {
        next = AddNode(open, stack, e + 1, 0);
        open->SetWarning(WrongClosingTag(text, *open, endText, e));
        next->SetMarker(endText);
    }
    return next;
}

RZDTDElement_ElementHTML::RZDTDElement_ElementHTML()
    : RZDTDElement_ElementXML(HTMLTagFactories()),
      optionalEndTags(zorbel::kHTMLOptionalEndTags.begin(), zorbel::kHTMLOptionalEndTags.end()),
      voidTags(zorbel::kHTMLVoidTags.begin(), zorbel::kHTMLVoidTags.end()) {}

bool RZDTDElement_ElementHTML::IsOptionalEndTag(std::string_view tag) {
    return IsOneOf(zorbel::kHTMLOptionalEndTags, tag);
}

bool RZDTDElement_ElementHTML::IsVoidTag(std::string_view tag) {
    return IsOneOf(zorbel::kHTMLVoidTags, tag);
}

RZDTDElement_TagCloseHTML::RZDTDElement_TagCloseHTML() : RZDTDElement("TagClose") {}

RZDTDParsedElement* RZDTDElement_TagCloseHTML::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* element = work.get();
    std::uint64_t c = element->current;
    if (c >= text.size()) return nullptr;
    if (text[c] == '>') {
        // A void element has no content: its ">" already closes it.
        int mode = AsksVoidTag(text, element, element->marker()) ? -1 : 0;
        return work.Keep(AddNode(element, stack, c + 1, mode));
    }
    if (text[c] == '/' && c + 1 < text.size() && text[c + 1] == '>')
        return work.Keep(AddNode(element, stack, c + 2, -1));
    return nullptr;
}
