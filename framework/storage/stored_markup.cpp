/*
 * Checks XML names, decodes the stored text of a loaded element tree and writes a tree back as
 * stored markup. DecodeLoadedTree walks a loaded tree, refuses generic elements or attributes with
 * bad names, normalizes line ends and decodes entity and character references in place.
 * WriteStoredMarkup walks a tree, writing start tags on entering an element and end tags on
 * leaving it, with text and attribute values escaped. CollectByNameDeep gathers the elements of a
 * name, leaving out text, comments and instructions.
 */
#include "framework/storage/stored_markup.h"

#include <cstdint>
#include <sstream>
#include <typeinfo>
#include <utility>

#include "core/exception.h"
#include "core/text.h"
#include "model/html/text.h"
#include "model/xml/document.h"
#include "model/xml/element_walk.h"

namespace zorbel {
namespace {

bool IsNameStart(unsigned char c) {
    // Every byte from 0x80 up passes, so each byte of a multi-byte UTF-8 sequence counts as a name
    // character without further checks.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The characters XML 1.0 allows (section 2.2).
bool IsXMLChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Encodes a code point of at most 0x10FFFF as one to four bytes; for example, 0xE9 gives 0xC3
// 0xA9.
void AppendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character of a reference "&#...;" whose body (between "&#" and ";") is given,
// or false when it names none that XML allows.
bool CharacterReference(std::string_view body, std::uint32_t& c) {
    const bool hex = !body.empty() && body[0] == 'x';
    if (hex) body.remove_prefix(1);
    // Seven hexadecimal or decimal digits already pass the largest character.
    if (body.empty() || body.size() > 7) return false;
    c = 0;
    for (char d : body) {
        const int v = hex ? zorbel::HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) return false;
        // With at most seven digits, c stays below 16^7, so it cannot overflow 32 bits before
        // IsXMLChar judges it.
        c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    // Surrogates and 0xFFFE or 0xFFFF fail here, so "&#xD800;" stays as it is written.
    return IsXMLChar(c);
}

// Replaces what a reference stands for, returning false for text that is none.
bool DecodeReference(std::string_view body, std::string& out) {
    static const struct {
        std::string_view name;
        char c;
    } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& p : kPredefined) {
        if (body == p.name) {
            out += p.c;
            return true;
        }
    }
    std::uint32_t c = 0;
    // A body needs "#" and at least one more character; "#x" alone fails because it has no digits.
    if (body.size() < 2 || body[0] != '#' || !CharacterReference(body.substr(1), c)) return false;
    AppendUTF8(out, c);
    return true;
}

// Longest body of a reference this decoder knows: "#x10FFFF".
constexpr std::size_t kMaxReferenceBody = 8;

// CR LF and a lone CR both become LF, so "a\r\nb\rc" gives "a\nb\nc".
std::string NormalizeLineEnds(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            out += raw[i];
        } else {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        }
    }
    return out;
}

std::string WrittenValue(RZXMLComplexAttribute2& attribute) {
    std::ostringstream text;
    attribute.Write(text);
    return text.str();
}

}  // namespace

bool IsXMLName(std::string_view name) {
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string DecodeStoredText(std::string_view raw) {
    // Text without "&" or CR is returned unchanged, without copying it through the loop.
    if (raw.find_first_of("&\r") == std::string_view::npos) return std::string(raw);
    const std::string text = NormalizeLineEnds(raw);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string::npos) {
            out.append(text, i);
            break;
        }
        out.append(text, i, amp - i);
        const std::size_t semi = text.find(';', amp + 1);
        // A body longer than eight characters, an unknown name or a bad number keeps "&" as
        // literal text, and the scan goes on right after it. So "a & b;" stays as it is, and
        // "&amp;lt;" gives "&lt;", because the output is never scanned again.
        if (semi != std::string::npos && semi - amp - 1 <= kMaxReferenceBody &&
            DecodeReference(std::string_view(text).substr(amp + 1, semi - amp - 1), out)) {
            i = semi + 1;
        } else {
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

void DecodeLoadedTree(RZXMLComplexElement& top) {
    WalkElements(&top, [](RZXMLComplexElement* element, std::size_t) {
        RZXMLComplexElement& node = *element;
        // The grammar repairs what it reads and may leave an element or attribute
        // named by text that is no XML name ("a<b/c"); written back, that would
        // read as another document. Such a file is refused.
        if (typeid(node) == typeid(RZXMLGenericElement) && !IsXMLName(node.name))
            throw RZException("not an XML file: bad element name \"" + node.name + "\"");
        for (const auto& [name, attribute] : node.Attributes())
            if (typeid(node) == typeid(RZXMLGenericElement) && !IsXMLName(name))
                throw RZException("not an XML file: bad attribute name \"" + name + "\"");
        // References are decoded in text nodes only; comments and processing instructions get
        // their line ends normalized and nothing else.
        if (auto* text = dynamic_cast<RZHTML_text2*>(&node)) {
            text->text = DecodeStoredText(text->text);
        } else if (auto* comment = dynamic_cast<RZXML_Comment2*>(&node)) {
            comment->text = NormalizeLineEnds(comment->text);
        } else if (auto* instruction = dynamic_cast<RZXML_ProcInst2*>(&node)) {
            instruction->text = NormalizeLineEnds(instruction->text);
        }
        for (const auto& [name, attribute] : node.Attributes()) {
            if (!attribute) continue;
            const std::string raw = WrittenValue(*attribute);
            std::string decoded = DecodeStoredText(raw);
            // A value is set again only when decoding changed it, so an attribute without
            // references is left untouched.
            if (decoded != raw) attribute->SetValue(decoded);
        }
        return true;
    });
}

void WriteStoredMarkup(RZXMLComplexElement& node, std::string& out) {
    // An element's start tag comes on entering it, its end tag on leaving it; a
    // document is only its children.
    auto enter = [&out](RZXMLComplexElement* element, std::size_t) {
        RZXMLComplexElement& n = *element;
        const zorbel::XMLChildList& children = n.Children();
        if (auto* text = dynamic_cast<RZHTML_text2*>(&n)) {
            AppendEscapedHTML(out, text->text, HTMLEscapeSet::kStoredXMLText);
            return false;
        }
        // Other text nodes are written by their own Write, and the result is escaped as a whole.
        if (n.IsText()) {
            std::ostringstream other;
            n.Write(other);
            AppendEscapedHTML(out, other.str(), HTMLEscapeSet::kStoredXMLText);
            return false;
        }
        // A document writes no tag of its own, and leave skips it as well.
        if (dynamic_cast<RZXML_Document2*>(&n)) return true;
        if (auto* comment = dynamic_cast<RZXML_Comment2*>(&n)) {
            out += "<!--" + comment->text + "-->\n";
            return false;
        }
        if (auto* instruction = dynamic_cast<RZXML_ProcInst2*>(&n)) {
            out += "<?" + instruction->text + "?>\n";
            return false;
        }
        out += '<';
        out += n.name;
        for (const auto& [name, attribute] : n.Attributes()) {
            // An attribute without a value object is written as a bare name; one that is present
            // but not set is left out.
            if (!attribute) {
                out += ' ';
                out += name;
            } else if (attribute->IsSet()) {
                out += ' ';
                out += name;
                out += "=\"";
                AppendEscapedHTML(out, WrittenValue(*attribute),
                                  HTMLEscapeSet::kStoredXMLAttribute);
                out += '"';
            }
        }
        if (n.emptyElement && children.empty()) {
            out += " />";
            // No newline follows when the element keeps whitespace or may hold text, where an
            // added newline could become part of its content.
            if (!n.keepWhitespace && !n.mayContainText) out += '\n';
            return false;
        }
        out += '>';
        // The newline comes only when the first child is not text, so text content starts right
        // after ">".
        if (!children.empty() && !children.front()->IsText()) out += '\n';
        return true;
    };
    auto leave = [&out](RZXMLComplexElement* element) {
        if (dynamic_cast<RZXML_Document2*>(element)) return;
        out += "</";
        out += element->name;
        out += '>';
    };
    WalkElements(&node, enter, leave);
}

bool IsElementNode(RZXMLComplexElement& node) {
    // Any node that is not text, a comment or a processing instruction counts as an element, and
    // documents count too.
    return !node.IsText() && !dynamic_cast<RZXML_Comment2*>(&node) &&
           !dynamic_cast<RZXML_ProcInst2*>(&node);
}

void CollectByNameDeep(RZXMLComplexElement& top, const std::string& name,
                       zorbel::XMLElementList& list) {
    WalkElements(&top, [&](RZXMLComplexElement* node, std::size_t) {
        // top itself is tested, and the walk goes on below a match, so nested elements of the same
        // name are all collected, in the order the walk visits them.
        if (node->name == name && IsElementNode(*node)) list.push_back(node);
        return true;
    });
}

}  // namespace zorbel
