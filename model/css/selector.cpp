#include "model/css/selector.h"

#include <vector>

namespace {

RZCSSElement* Append(zorbel::CSSChildList& children, std::unique_ptr<RZCSSElement> child) {
    if (!child) return nullptr;
    children.push_back(std::move(child));
    return children.back().get();
}

void WriteBlock(std::ostream& out, RZCSSSelectorBase& block, zorbel::CSSChildList& children) {
    out << block.BlockHead() << " {\n";
    zorbel::WriteCSSList(out, children);
    out << "}\n";
}

}  // namespace

void zorbel::WriteCSSList(std::ostream& out, zorbel::CSSChildList& list) {
    struct Frame {
        zorbel::CSSChildList* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&list, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.list->size()) {
            stack.pop_back();
            // A nested block ends, followed by its parent's line feed.
            if (!stack.empty()) out << "}\n\n";
            continue;
        }
        RZCSSElement* child = (*top.list)[top.next++].get();
        auto* block = dynamic_cast<RZCSSSelectorBase*>(child);
        if (zorbel::CSSChildList* inner = block ? block->OwnChildren() : nullptr) {
            out << block->BlockHead() << " {\n";
            stack.push_back({inner, 0});
        } else {
            child->Write(out);
            out << '\n';
        }
    }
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
    static const std::string kHead = "@media all";
    return kHead;
}
