/*
 * Implements the node operations of the production base: making roots and nodes, attaching them
 * under their parent, and closing elements that have no end tag. Each new node takes the grammar
 * on top of the stack (null on an empty stack) and the production's lasting name. With a parent,
 * it also takes the parent's cursor as its start, plus the parent's level and mode. Attaching
 * moves the parent's cursor to the node's end, and the mode then decides whether the loop goes on
 * inside the node, beside it, or in the grandparent. The virtual hooks default to no optional or
 * void tags, no object and no CSS.
 */
#include "grammar/dtd_element.h"

#include "core/exception.h"
#include "grammar/dtd.h"
#include "grammar/limits.h"
#include "model/xml/complex_element.h"

namespace {
RZDTD* TopOf(const RZDTDStack& stack) { return stack.empty() ? nullptr : stack.back(); }

// The node to go on from once `parent` holds `node`: see AttachNode.
RZDTDParsedElement* Attached(RZDTDParsedElement* node, RZDTDParsedElement* parent,
                             std::uint64_t end, std::int32_t mode) {
    // Opening makes the node the one to continue from, one level deeper; a parent already at
    // kRZMaxNestingLevel throws instead.
    if (mode > 0) {
        node->openMark = 1;
        if (parent->level >= kRZMaxNestingLevel)
            throw RZException("elements are nested too deeply");
        node->level = parent->level + 1;
        return node;
    }
    // Mode 0 is a sibling step, so the parse continues in the parent.
    if (mode == 0) return parent;
    node->openMark = -1;
    // On closing, e.g. "</p>" ending at 20 inside body, body's cursor moves to 20 and body is
    // returned; at the root this returns null.
    if (parent->parent) parent->parent->current = end;
    return parent->parent;
}
}  // namespace

RZDTDElement::RZDTDElement(std::string name_)
    : name(std::move(name_)), lastingName(zorbel::NodeText::Lasting(name)) {}

RZDTDElement::~RZDTDElement() = default;

bool RZDTDElement::IsOptionalEndTag(std::string_view) { return false; }

bool RZDTDElement::IsVoidTag(std::string_view) { return false; }

std::unique_ptr<RZXMLComplexElement> RZDTDElement::BuildObject(const std::string&,
                                                               const RZDTDParsedElement*) {
    return nullptr;
}

RZCSSElement* RZDTDElement::BuildCSS(const std::string&, const RZDTDParsedElement*, RZCSSElement*) {
    return nullptr;
}

RZDTDParsedElement* RZDTDElement::StartNode(RZDTDParsedElement* parent, const RZDTDStack& stack,
                                            std::int32_t mode) {
    // With a parent, no node is made and mode is ignored.
    if (parent) return parent;
    auto* root =
        new RZDTDParsedElement(zorbel::NodeText::Borrowed(lastingName), TopOf(stack), nullptr);
    // The node keeps the mode in two bits, as its sign.
    root->mode = mode > 0 ? 1 : mode < 0 ? -1 : 0;
    return root;
}

std::unique_ptr<RZDTDParsedElement> RZDTDElement::NewNode(RZDTDParsedElement* parent,
                                                          const RZDTDStack& stack,
                                                          std::uint64_t end) {
    std::unique_ptr<RZDTDParsedElement> node(
        new RZDTDParsedElement(zorbel::NodeText::Borrowed(lastingName), TopOf(stack), parent));
    // A node without a parent takes none of these, and AttachNode hands it back unattached.
    if (parent) {
        node->posstart = parent->current;
        node->level = parent->level;
        node->mode = parent->mode;
    }
    node->posend = end;
    // End and cursor both start at end; a production may move the cursor further before attaching.
    node->current = end;
    return node;
}

RZDTDParsedElement* RZDTDElement::AttachNode(std::unique_ptr<RZDTDParsedElement> node,
                                             std::uint64_t end, std::int32_t mode) {
    RZDTDParsedElement* q = node->parent;
    if (!q) return node.release();
    RZDTDParsedElement* attached = node.get();
    q->current = end;
    // The level is reset to the parent's so that opening in Attached raises it by exactly one.
    attached->level = q->level;
    q->children.push_back(std::move(node));
    return Attached(attached, q, end, mode);
}

RZDTDParsedElement* RZDTDElement::AddNode(RZDTDParsedElement* parent, const RZDTDStack& stack,
                                          std::uint64_t end, std::int32_t mode) {
    // NewNode and AttachNode in one, without handing the node over twice: every
    // leaf of a parse is made here.
    if (!parent) return NewNode(nullptr, stack, end).release();
    std::unique_ptr<RZDTDParsedElement> owned(
        new RZDTDParsedElement(zorbel::NodeText::Borrowed(lastingName), TopOf(stack), parent));
    RZDTDParsedElement* node = owned.get();
    node->posstart = parent->current;
    node->posend = end;
    node->current = end;
    node->level = parent->level;
    node->mode = parent->mode;
    parent->current = end;
    parent->children.push_back(std::move(owned));
    return Attached(node, parent, end, mode);
}

RZDTDParsedElement* RZDTDElement::CloseImplicitly(RZDTDParsedElement* open, const RZDTDStack& stack,
                                                  std::uint64_t position,
                                                  const zorbel::NodeText& tag) {
    std::unique_ptr<RZDTDParsedElement> node(
        new RZDTDParsedElement(zorbel::NodeText::Borrowed(lastingName), TopOf(stack), open));
    // posstart and posend are both the open element's cursor, so the node covers no text while its
    // cursor jumps to position.
    node->posstart = open->current;
    node->posend = open->current;
    node->current = position;
    node->SetMarker(tag);
    node->level = open->level;
    node->mode = open->mode;
    node->openMark = -1;
    open->children.push_back(std::move(node));
    open->current = position;
    if (open->parent) open->parent->current = position;
    // The grandparent becomes the node to continue from.
    return open->parent;
}

// Only ASCII letters count; bytes of other encodings never do.
bool RZDTDElement::ContainsLetter(std::string_view text) {
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}
