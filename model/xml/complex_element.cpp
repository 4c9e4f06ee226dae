/*
 * Implements the element tree node. Each node owns its children through unique_ptrs, and every
 * child keeps a raw parent pointer back to it. Attributes sit in a map that is created on first
 * change and filled with the bound members by BindMembers the first time ReadMap or ChangeMap runs
 * while membersUnbound is set. Writing, text extraction and the Collect searches all go through
 * WalkElements with per-element callbacks. Replace, wrap and delete operations move the
 * unique_ptrs so that ownership and parent pointers stay consistent. Destruction is iterative, so
 * tree depth does not grow the stack.
 */
#include "model/xml/complex_element.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/exception.h"
#include "core/text.h"
#include "grammar/parsed_element.h"
#include "model/xml/element_walk.h"
#include "model/xml/widget_manager_base.h"

namespace {

// An attribute that writes nothing, such as an unset one, reads as the empty string.
std::string WrittenValue(RZXMLComplexAttribute2& attribute) {
    std::ostringstream text;
    attribute.Write(text);
    return text.str();
}

}  // namespace

RZXMLComplexElement::RZXMLComplexElement(std::string name_, bool emptyElement_)
    : name(std::move(name_)), emptyElement(emptyElement_) {}

RZXMLComplexElement::~RZXMLComplexElement() {
    // The listener hears of the element before any part of it is torn down.
    if (destroyListener) destroyListener->OnElementDestroyed(this);
    attributes.reset();
    // Descendants are taken out of their parents before they die, so no
    // destructor below this one finds children of its own, whatever the depth. A
    // destructor allocates nothing (memory may be exhausted, and that is when
    // trees go), so the elements waiting their turn are linked through their
    // parent pointers, which nothing reads again. Children go on in reverse, which
    // frees the tree in document (pre-)order.
    RZXMLComplexElement* pending = nullptr;
    const auto takeChildren = [&pending](RZXMLComplexElement& element) noexcept {
        for (auto it = element.children.rbegin(); it != element.children.rend(); ++it) {
            RZXMLComplexElement* child = it->release();
            // A null slot is skipped rather than linked.
            if (child == nullptr) continue;
            child->parent = pending;
            pending = child;
        }
        element.children.clear();
    };
    takeChildren(*this);
    // Example: a root with children A and B, where A has child A1. The first take leaves pending
    // at A then B. A is popped and its A1 pushed, then A is deleted; A1 and B follow, so deletion
    // runs A, A1, B.
    while (pending != nullptr) {
        RZXMLComplexElement* element = pending;
        pending = element->parent;
        takeChildren(*element);
        // Its children were already taken, so this nested destructor links nothing and recursion
        // never goes deeper than one level.
        delete element;
    }
}

void RZXMLComplexElement::BeforeWrite(std::ostream&) {}

void RZXMLComplexElement::WriteText(std::ostream& out) {
    // The base WriteOwnText returns true, so an element adds nothing itself and the walk goes into
    // its children; text nodes write and return false.
    zorbel::WalkElements(this, [&out](RZXMLComplexElement* element, std::size_t) {
        return element->WriteOwnText(out);
    });
}

bool RZXMLComplexElement::WriteOwnText(std::ostream&) { return true; }

bool RZXMLComplexElement::IsEmptyElement() { return emptyElement; }

void RZXMLComplexElement::SetEmptyElement(bool value) { emptyElement = value; }

bool RZXMLComplexElement::HasEndTag() { return !isVoid; }

bool RZXMLComplexElement::IsEndTagOptional() { return endTagOptional; }

void RZXMLComplexElement::WriteAttributes(std::ostream& out) {
    for (auto& [attributeName, attribute] : ReadMap()) {
        // A null entry is a bare attribute, written as its name alone, e.g. disabled.
        if (!attribute) {
            out << ' ' << attributeName;
        } else if (attribute->IsSet()) {
            out << ' ' << attributeName << "=\"";
            // A double quote would end the value early, "<" is not allowed in an XML
            // attribute value, and "&" is written as an entity so that a value holding
            // "&quot;" can be told from one holding a quote after a round trip
            // (HTML 5, 13.1.2.3 attribute values; XML 1.0, 2.3 AttValue).
            zorbel::WriteEscapedHTML(out, WrittenValue(*attribute),
                                     zorbel::HTMLEscapeSet::kDoubleQuotedAttribute);
            out << '"';
        }
    }
}

void RZXMLComplexElement::Write(std::ostream& out) {
    zorbel::WalkElements(
        this,
        [&out](RZXMLComplexElement* element, std::size_t) { return element->WriteStart(out); },
        [&out](RZXMLComplexElement* element) { element->WriteEnd(out); });
}

bool RZXMLComplexElement::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    out << '<' << name;
    WriteAttributes(out);
    // An empty element that was given children is written in full, so nothing
    // added to it is lost.
    if (emptyElement && children.empty()) {
        // The newline is left out when the element keeps whitespace or may contain text, so such
        // content gains no extra blank.
        out << " />";
        if (!keepWhitespace && !mayContainText) out << '\n';
        return false;
    }
    out << '>';
    // A newline follows only when the first child is an element, so text directly inside the tag
    // starts unchanged.
    if (!children.empty() && !children.front()->IsText()) out << '\n';
    return true;
}

void RZXMLComplexElement::WriteEnd(std::ostream& out) { out << "</" << name << '>'; }

void RZXMLComplexElement::SetAttributeFromText(std::string text) {
    // Example: name="v" has its "=" at 4, so start is 6 and the value is substr(6, 1), which is v.
    // For a= start is 3, past the size of 2, so the throw sets the error flag.
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) return;
    try {
        // The characters right after "=" and at the very end are the quotes.
        std::size_t start = equals + 2;
        // When start equals the size, as in a=" , the value is empty.
        if (start > text.size()) throw std::out_of_range("attribute text ends at '='");
        std::string value =
            start < text.size() ? text.substr(start, text.size() - 1 - start) : std::string();
        SetAttribute(text.substr(0, equals), value);
    } catch (...) {
        errorFlag = true;
        errorText = "error catched while assigning attritutes";
    }
}

bool RZXMLComplexElement::AttributeEquals(std::string attributeName, std::string value) {
    const zorbel::XMLAttributeMap& map = ReadMap();
    auto it = map.find(attributeName);
    // A bare attribute never matches; a bool member is compared by its written "1" or "0".
    if (it == map.end() || !it->second) return false;
    return WrittenValue(*it->second) == value;
}

bool RZXMLComplexElement::HasAttribute(std::string attributeName) {
    // Counts bare and unset entries as well, unlike AttributeEquals.
    return ReadMap().count(attributeName) != 0;
}

RZXMLComplexElement* RZXMLComplexElement::AppendChild(std::unique_ptr<RZXMLComplexElement> child) {
    if (!child) return nullptr;
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

void RZXMLComplexElement::SetAttributeFromParse(const std::string& source,
                                                const RZDTDParsedElement* node) {
    // Views into the source: only the name and value that are kept become strings.
    std::string_view attributeName;
    std::string_view value;
    bool hasValue = false;
    std::uint64_t pos = 0;
    if (node) {
        for (const auto& child : node->children) {
            pos = child->posstart;
            const std::string_view production = child->name;
            if (production == "WS" || production == "S") continue;
            if (production == "AttributeName") {
                attributeName = child->TextOf(source);
            } else if (production == "AttributeValue") {
                // The span starts with the "=" and the white space around it.
                std::string_view raw = child->TextOf(source);
                // Example: the span = "abc" gives b 2 and a closing quote at 6, so the value is
                // abc. A missing closing quote keeps everything after the opening one, and
                // unquoted text is taken from b to the end.
                std::size_t b = raw.find_first_not_of("= \t\r\n");
                // A span of only "=" and blanks leaves the value and hasValue untouched.
                if (b == std::string_view::npos) continue;
                if (raw[b] == '"' || raw[b] == '\'') {
                    std::size_t close = raw.find(raw[b], b + 1);
                    value =
                        raw.substr(b + 1, close == std::string_view::npos ? std::string_view::npos
                                                                          : close - b - 1);
                } else {
                    value = raw.substr(b);
                }
                hasValue = true;
            } else {
                throw RZException("found more than an attribute definition, @character#" +
                                      std::to_string(child->posstart),
                                  737);
            }
        }
    }
    // pos holds the last child's start, or 0 when there was no node or no children.
    if (attributeName.empty())
        throw RZException(
            "the attribute definition can't be an empty string, @character#" + std::to_string(pos),
            749);
    // Without a value the name is registered bare (null), and RegisterAttribute throws if the name
    // is already in the map.
    if (hasValue)
        SetAttribute(std::string(attributeName), std::string(value));
    else
        RegisterAttribute(std::string(attributeName), nullptr);
}

bool RZXMLComplexElement::IsText() { return false; }

std::string& RZXMLComplexElement::GetName() { return name; }

void RZXMLComplexElement::CollectWithAttribute(zorbel::XMLElementList& list,
                                               std::string attributeName) {
    // The walk includes this element itself, so it can be collected too.
    zorbel::WalkElements(this, [&](RZXMLComplexElement* element, std::size_t) {
        if (element->HasAttribute(attributeName)) list.push_back(element);
        return true;
    });
}

void RZXMLComplexElement::CollectWithAttributeValue(std::string attributeName, std::string value,
                                                    zorbel::XMLElementList& list) {
    zorbel::WalkElements(this, [&](RZXMLComplexElement* element, std::size_t) {
        if (element->AttributeEquals(attributeName, value)) list.push_back(element);
        return true;
    });
}

void RZXMLComplexElement::CollectByName(std::string elementName, zorbel::XMLElementList& list,
                                        std::int32_t depth) {
    zorbel::WalkElements(this, [&](RZXMLComplexElement* element, std::size_t level) {
        if (!element) throw RZException("Nullelement", 875);
        if (element->name == elementName) list.push_back(element);
        // Depth n reaches n levels below this element; -1 has no limit.
        return depth == -1 || static_cast<std::int64_t>(level) < depth;
    });
}

RZXMLComplexElement* RZXMLComplexElement::FindByAttributeValue(std::string attributeName,
                                                               std::string value) {
    zorbel::XMLElementList found;
    CollectWithAttributeValue(attributeName, value, found);
    // The first match in walk order, or null when none.
    return found.empty() ? nullptr : found.front();
}

RZXMLComplexElement* RZXMLComplexElement::FirstElementChild(bool skipText) {
    for (auto& child : children) {
        const std::string& childName = child->GetName();
        // Processing instructions and comments are always skipped, text nodes only when skipText
        // is true.
        if (childName == "procinst" || childName == "comment") continue;
        if (skipText && childName == "texti") continue;
        return child.get();
    }
    return nullptr;
}

void RZXMLComplexElement::CollectChildren(zorbel::XMLElementList& list) {
    for (auto& child : children) list.push_back(child.get());
}

bool RZXMLComplexElement::ReplaceOrAppend(std::unique_ptr<RZXMLComplexElement> newElement,
                                          std::string attributeName, std::string value) {
    if (!newElement) return false;
    // ReplaceDescendant takes newElement only on success; otherwise it is still held here and is
    // appended.
    if (ReplaceDescendant(newElement, attributeName, value)) return true;
    // The appended element carries the searched pair, so a later call with the same pair replaces
    // it; false means appended, not replaced.
    newElement->SetAttribute(attributeName, value);
    AppendChild(std::move(newElement));
    return false;
}

bool RZXMLComplexElement::WrapChild(RZXMLComplexElement* child,
                                    std::unique_ptr<RZXMLComplexElement> wrapper) {
    if (!wrapper || !child) return false;
    auto it = std::find_if(children.begin(), children.end(),
                           [child](const auto& c) { return c.get() == child; });
    if (it == children.end()) return false;
    RZXMLComplexElement* wrapperRaw = wrapper.get();
    // The wrapper takes the child's own slot, so sibling order is kept.
    std::unique_ptr<RZXMLComplexElement> held = std::move(*it);
    *it = std::move(wrapper);
    wrapperRaw->parent = this;
    // AppendChild of the wrapper sets the child's parent to the wrapper.
    wrapperRaw->AppendChild(std::move(held));
    return true;
}

void RZXMLComplexElement::DeleteChildren() {
    // Each child frees its own subtree without deep recursion.
    zorbel::XMLChildList doomed = std::move(children);
    children.clear();
}

void RZXMLComplexElement::DeleteChildByAttributeValue(std::string attributeName,
                                                      std::string value) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if ((*it)->AttributeEquals(attributeName, value)) {
            // Only the first matching direct child goes; the loop returns before the erased
            // iterator is touched again.
            std::unique_ptr<RZXMLComplexElement> doomed = std::move(*it);
            children.erase(it);
            return;
        }
    }
}

std::string RZXMLComplexElement::ToJavaScript() {
    // Names and values go into single-quoted script strings, so a quote or a
    // line feed in them must not end the string.
    std::string script =
        "{\nvar newelem = document.createElement('" + RZEscapeJavaScript(GetName()) + "');\n";
    for (auto& [attributeName, attribute] : ReadMap()) {
        if (!attribute || !attribute->IsSet()) continue;
        script += "newelem.setAttribute('" + RZEscapeJavaScript(attributeName) + "','" +
                  RZEscapeJavaScript(WrittenValue(*attribute)) + "');\n";
    }
    std::ostringstream inner;
    // Children are written as markup first, then escaped as a whole into the double-quoted
    // innerHTML string.
    for (auto& child : children) child->Write(inner);
    script += "newelem.innerHTML=\"" + RZEscapeJavaScript(inner.str()) + "\";\n";
    // The document node itself accepts no second element child; the body does.
    script += "document.body.appendChild(newelem);\n }";
    return script;
}

RZXMLComplexElement* RZXMLComplexElement::Append(std::unique_ptr<RZXMLComplexElement> child) {
    return AppendChild(std::move(child));
}

RZXMLComplexElement* RZXMLComplexElement::PrependChild(std::unique_ptr<RZXMLComplexElement> child) {
    if (!child) return nullptr;
    child->parent = this;
    children.insert(children.begin(), std::move(child));
    return children.front().get();
}

bool RZXMLComplexElement::SetAttribute(std::string attributeName, std::string value) {
    zorbel::XMLAttributeMap& map = ChangeMap();
    // One lower_bound serves both as the lookup and as the insertion hint.
    auto it = map.lower_bound(attributeName);
    if (it == map.end() || it->first != attributeName) {
        map.emplace_hint(it, std::move(attributeName),
                         std::make_unique<RZXMLGenericAttribute>(std::move(value)));
    } else if (!it->second) {
        // First seen bare (<input disabled disabled="x">): the value wins.
        it->second = std::make_unique<RZXMLGenericAttribute>(std::move(value));
    } else {
        // An existing entry parses the text by its own kind, so a bool member given "yes" becomes
        // false and a double member may throw std::invalid_argument here.
        it->second->SetValue(value);
    }
    return true;
}

bool RZXMLComplexElement::RegisterAttribute(std::string attributeName,
                                            std::unique_ptr<RZXMLComplexAttribute2> attribute) {
    zorbel::XMLAttributeMap& map = ChangeMap();
    auto it = map.lower_bound(attributeName);
    // A taken name throws and leaves the map unchanged.
    if (it != map.end() && it->first == attributeName) throw kRZAttributeNameTaken;
    map.emplace_hint(it, std::move(attributeName), std::move(attribute));
    return true;
}

void RZXMLComplexElement::BindMembers() {}

const zorbel::XMLAttributeMap& RZXMLComplexElement::ReadMap() const {
    static const zorbel::XMLAttributeMap none;
    // Reading also triggers the bindings; once bound, a missing map is answered with the static
    // empty one without allocating.
    if (membersUnbound) ChangeMap();
    return attributes ? *attributes : none;
}

zorbel::XMLAttributeMap& RZXMLComplexElement::ChangeMap() const {
    if (!attributes) attributes = std::make_unique<zorbel::XMLAttributeMap>();
    if (membersUnbound) {
        // Cleared before BindMembers, because binding calls RegisterAttribute, which calls
        // ChangeMap again; with the flag still set that would recurse without end.
        membersUnbound = false;
        // The bindings fill only the mutable map.
        const_cast<RZXMLComplexElement*>(this)->BindMembers();
    }
    return *attributes;
}

bool RZXMLComplexElement::BindAttribute(std::string attributeName, RZXMLComplexAttribute2* member) {
    // On a taken name the proxy dies with the argument, so nothing leaks.
    return RegisterAttribute(std::move(attributeName),
                             std::make_unique<RZXMLComplexAttributeProxy2>(member));
}

std::string RZXMLComplexElement::GetAttributeValue(std::string attributeName,
                                                   std::string defaultValue) {
    const zorbel::XMLAttributeMap& map = ReadMap();
    auto it = map.find(attributeName);
    if (it == map.end()) return defaultValue;
    // A bare attribute returns an empty string, not the default.
    if (!it->second) return std::string();
    return WrittenValue(*it->second);
}

void RZXMLComplexElement::SetError(std::string text) {
    errorFlag = true;
    errorText = std::move(text);
}

void RZXMLComplexElement::AdoptChildren(RZXMLComplexElement* source) {
    if (!source || source == this) return;
    // Moved children are appended after any existing ones in their old order, and AppendChild
    // repoints their parents.
    zorbel::XMLChildList moved = std::move(source->children);
    source->children.clear();
    for (auto& child : moved) AppendChild(std::move(child));
}

void RZXMLComplexElement::SetDestroyListener(RZWidgetManager_base* listener) {
    destroyListener = listener;
}

bool RZXMLComplexElement::ReplaceDescendant(std::unique_ptr<RZXMLComplexElement>& newElement,
                                            std::string attributeName, std::string value) {
    if (!newElement) return false;
    // Each element looks at its direct children before the search goes down
    // into the first of them, depth first.
    std::vector<RZXMLComplexElement*> pending{this};
    // Example: a root with children A and B, where A has child A1. Root checks A and B, then A
    // checks A1, then B checks its own children.
    while (!pending.empty()) {
        RZXMLComplexElement* element = pending.back();
        pending.pop_back();
        for (auto& child : element->children) {
            if (child->AttributeEquals(attributeName, value)) {
                // The new element takes the parent of the one it replaces, and the replaced
                // element is freed when old goes out of scope.
                newElement->parent = element;
                // The new element is given the searched pair, so it matches the same search
                // afterwards.
                newElement->SetAttribute(attributeName, value);
                std::unique_ptr<RZXMLComplexElement> old = std::move(child);
                child = std::move(newElement);
                return true;
            }
        }
        // Pushing in reverse makes the first child the next one popped.
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it)
            pending.push_back(it->get());
    }
    return false;
}
