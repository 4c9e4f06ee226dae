// A node of the parse tree. Offsets point into the one document text the parse
// reads; a node owns its children, the root owns the tree, and its owner is
// whoever called the parse driver. Destruction is iterative, so a tree of any
// depth is freed without deep recursion. A parse makes a node per token, so a node
// is kept to seven words: its name one word (node_text.h), the texts few nodes
// carry one word together (node_notes.h), its positions four bytes each
// (node_position.h), its children one word (child_list.h). The grammar is a plain
// pointer, read only while the grammars live; the production that made the node
// is the one its grammar holds under the node's name. The name is a lasting copy
// of the production's, readable after the grammars are gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/child_list.h"
#include "grammar/limits.h"
#include "grammar/node_notes.h"
#include "grammar/node_position.h"
#include "grammar/node_text.h"

class RZDTD;

class RZDTDParsedElement {
  public:
    RZDTDParsedElement() = default;
    // A node named by (and usually borrowing the lasting name of) the production
    // that makes it, in the grammar that holds that production; every other field
    // starts empty.
    RZDTDParsedElement(zorbel::NodeText name_, RZDTD* grammar_,
                       RZDTDParsedElement* parent_) noexcept
        : name(std::move(name_)), parent(parent_), grammar(grammar_) {}
    RZDTDParsedElement(const RZDTDParsedElement&) = delete;
    RZDTDParsedElement& operator=(const RZDTDParsedElement&) = delete;
    ~RZDTDParsedElement();

    // Nodes live in zorbel::NodePool (grammar/node_pool.h): a parse makes and drops
    // them by the hundred thousand.
    static void* operator new(std::size_t size);
    static void operator delete(void* node) noexcept;

    // Characters from posstart up to the smaller of posend and the text's end;
    // leaf runs that reach the end of the text may end one past it.
    std::string_view TextOf(const std::string& text) const;
    std::string CopyText(const std::string& text) const { return std::string(TextOf(text)); }
    // The text the element builder names an element by: for an element node the tag
    // as written (after "<" of a start tag, between "</" and ">" of an end tag),
    // otherwise the node's text. A node of no known grammar gets its text and a
    // warning on standard error.
    std::string NameText(const std::string& text) const;
    // Diagnostics (standard output by default): every node of the subtree with its
    // addresses, offsets, level and texts; or only the texts, which give the
    // document again. Both walk depth first without recursion.
    void Dump(const std::string& text, std::ostream& out) const;
    void Dump(const std::string& text) const;
    void ReOutput(const std::string& text, std::ostream& out) const;
    void ReOutput(const std::string& text) const;

    // The texts only some nodes carry (node_notes.h): an element's tag, which is also
    // its start node's marker; the marker of an end tag or an implicit close; an
    // error; a warning. Empty when never set.
    const std::string& tag() const noexcept { return notes.tag(); }
    const std::string& marker() const noexcept { return notes.marker(); }
    const zorbel::NodeText& error() const noexcept { return notes.error(); }
    const zorbel::NodeText& warning() const noexcept { return notes.warning(); }
    void SetTag(zorbel::NodeText text) { notes.SetTag(std::move(text)); }
    void SetMarker(zorbel::NodeText text) { notes.SetMarker(std::move(text)); }
    void SetError(zorbel::NodeText text) { notes.SetError(std::move(text)); }
    void SetWarning(zorbel::NodeText text) { notes.SetWarning(std::move(text)); }

    // The name of the production that made the node (its lasting copy).
    zorbel::NodeText name;
    zorbel::NodePosition posstart;
    zorbel::NodePosition posend;
    zorbel::NodePosition current;
    // Nesting depth, bounded by kRZMaxNestingLevel; openMark and mode are -1, 0 or
    // 1. One word holds the three.
    std::int32_t level : 28 = 0;
    std::int32_t openMark : 2 = 0;
    std::int32_t mode : 2 = 0;
    zorbel::ChildList children;
    RZDTDParsedElement* parent = nullptr;
    RZDTD* grammar = nullptr;

  private:
    zorbel::NodeNotes notes;
};

static_assert(sizeof(RZDTDParsedElement) == 56, "a parse node is seven words");

namespace zorbel {

// Visits every node of the subtree in document order without recursion, so a tree
// of any depth is walked.
template <class Visit>
void VisitPreOrder(const RZDTDParsedElement& root, Visit visit) {
    std::vector<const RZDTDParsedElement*> pending{&root};
    while (!pending.empty()) {
        const RZDTDParsedElement* node = pending.back();
        pending.pop_back();
        visit(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back(it->get());
    }
}

}  // namespace zorbel
