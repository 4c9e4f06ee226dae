#include "model/css/selector.h"

namespace {

RZCSSElement* Append(RZCSSChildList& children, std::unique_ptr<RZCSSElement> child) {
    if (!child) return nullptr;
    children.push_back(std::move(child));
    return children.back().get();
}

void WriteBlock(std::ostream& out, const std::string& head, RZCSSChildList& children) {
    out << head << " {\n";
    for (auto& child : children) {
        child->Write(out);
        out << "\n";
    }
    out << "}\n";
}

}  // namespace

RZCSSSelectorBase::RZCSSSelectorBase(std::string text_) : text(std::move(text_)) {}

RZCSSSelectorBase::~RZCSSSelectorBase() = default;

RZCSSSelector::RZCSSSelector(std::string text_) : RZCSSSelectorBase(std::move(text_)) {}

RZCSSSelector::~RZCSSSelector() = default;

RZCSSElement* RZCSSSelector::AddChild(std::unique_ptr<RZCSSElement> child) {
    return Append(children, std::move(child));
}

void RZCSSSelector::Write(std::ostream& out) { WriteBlock(out, text, children); }

RZCSSMediaSelector::RZCSSMediaSelector(std::string text_) : RZCSSSelectorBase(std::move(text_)) {}

RZCSSMediaSelector::~RZCSSMediaSelector() = default;

RZCSSElement* RZCSSMediaSelector::AddChild(std::unique_ptr<RZCSSElement> child) {
    return Append(children, std::move(child));
}

void RZCSSMediaSelector::Write(std::ostream& out) { WriteBlock(out, "@media all", children); }
