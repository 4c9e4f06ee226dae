/*
 * Builds and writes nested style-sheet blocks. Both block kinds own their children through Append
 * and write themselves through WriteBlock, which hands the children to WriteCSSList. That function
 * passes each list entry to zorbel::WalkTree, with OwnChildren as the way down and enter and leave
 * callbacks that write the heads and the closing braces. BlockHead is virtual, so a media block
 * writes its fixed head where a rule block writes its text.
 */
#include "model/css/selector.h"

#include "core/tree_walk.h"

namespace {

RZCSSElement* Append(zorbel::CSSChildList& children, std::unique_ptr<RZCSSElement> child) {
    // A null child is not stored; the caller gets null back.
    if (!child) return nullptr;
    children.push_back(std::move(child));
    // Points at the owned element rather than the vector slot, so it stays valid after later
    // push_backs reallocate the vector.
    return children.back().get();
}

void WriteBlock(std::ostream& out, RZCSSSelectorBase& block, zorbel::CSSChildList& children) {
    out << block.BlockHead() << " {\n";
    zorbel::WriteCSSList(out, children);
    out << "}\n";
}

}  // namespace

void zorbel::WriteCSSList(std::ostream& out, zorbel::CSSChildList& list) {
    // A block is entered (its head) and left (its end and its parent's line feed);
    // anything else is written whole.
    auto enter = [&out](RZCSSElement* element, std::size_t) {
        auto* block = dynamic_cast<RZCSSSelectorBase*>(element);
        if (block && block->OwnChildren()) {
            out << block->BlockHead() << " {\n";
            return true;
        }
        element->Write(out);
        out << '\n';
        return false;
    };
    auto leave = [&out](RZCSSElement*) { out << "}\n\n"; };
    for (const std::unique_ptr<RZCSSElement>& element : list)
        zorbel::WalkTree(
            element.get(), [](RZCSSElement* node) { return node->OwnChildren(); }, enter, leave);
}

RZCSSSelectorBase::RZCSSSelectorBase(std::string text_) : text(std::move(text_)) {}

RZCSSSelectorBase::~RZCSSSelectorBase() = default;

const std::string& RZCSSSelectorBase::BlockHead() { return text; }

RZCSSSelector::RZCSSSelector(std::string text_) : RZCSSSelectorBase(std::move(text_)) {}

RZCSSSelector::~RZCSSSelector() = default;

RZCSSElement* RZCSSSelector::AddChild(std::unique_ptr<RZCSSElement> child) {
    return Append(children, std::move(child));
}

void RZCSSSelector::Write(std::ostream& out) { WriteBlock(out, *this, children); }

RZCSSMediaSelector::RZCSSMediaSelector(std::string text_) : RZCSSSelectorBase(std::move(text_)) {}

RZCSSMediaSelector::~RZCSSMediaSelector() = default;

RZCSSElement* RZCSSMediaSelector::AddChild(std::unique_ptr<RZCSSElement> child) {
    return Append(children, std::move(child));
}

void RZCSSMediaSelector::Write(std::ostream& out) { WriteBlock(out, *this, children); }

const std::string& RZCSSMediaSelector::BlockHead() {
    // A function-local static, so the returned reference stays valid after the call.
    static const std::string kHead = "@media all";
    return kHead;
}
