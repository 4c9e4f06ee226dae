// The blocks of a style sheet: RZCSSSelector, a rule block (selector text and its
// declarations or nested blocks), and RZCSSMediaSelector, an @media block. Both own
// their children; RZCSSSelectorBase holds the text they share and writes nothing.
// Blocks nested to any depth are written in a loop, not by recursion.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "model/css/child_list.h"
#include "model/css/element.h"

class RZCSSSelectorBase : public RZCSSElement {
  public:
    explicit RZCSSSelectorBase(std::string text);
    ~RZCSSSelectorBase() override;

    // What the block writes before " {": here the selector text.
    virtual const std::string& BlockHead();

    // The selector text as the builder took it from the sheet.
    std::string text;
};

class RZCSSSelector : public RZCSSSelectorBase {
  public:
    explicit RZCSSSelector(std::string text);
    ~RZCSSSelector() override;

    RZCSSElement* AddChild(std::unique_ptr<RZCSSElement> child) override;
    void Write(std::ostream& out) override;
    zorbel::CSSChildList* OwnChildren() override { return &children; }

    zorbel::CSSChildList children;
};

class RZCSSMediaSelector : public RZCSSSelectorBase {
  public:
    // The text begins with "@media"; the query after it is kept but not written.
    explicit RZCSSMediaSelector(std::string text);
    ~RZCSSMediaSelector() override;

    RZCSSElement* AddChild(std::unique_ptr<RZCSSElement> child) override;
    // Every media block is written as "@media all".
    void Write(std::ostream& out) override;
    const std::string& BlockHead() override;
    zorbel::CSSChildList* OwnChildren() override { return &children; }

    zorbel::CSSChildList children;
};

namespace zorbel {

// Each element of the list followed by a line feed: a block as its head, " {", a
// line feed, its own list so written, and "}" with a line feed; anything else
// by its Write.
void WriteCSSList(std::ostream& out, zorbel::CSSChildList& list);

}  // namespace zorbel
