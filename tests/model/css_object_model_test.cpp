#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/css/comment.h"
#include "model/css/rule.h"
#include "model/css/selector.h"

namespace {

// Stands in for a property declaration: writes as one, counts its deaths.
class Declaration : public RZCSSElement {
  public:
    Declaration(std::string name_, std::string value_, int* deaths_ = nullptr)
        : name(std::move(name_)), value(std::move(value_)), deaths(deaths_) {}
    ~Declaration() override {
        if (deaths) ++*deaths;
    }
    void Write(std::ostream& out) override { out << "  " << name << ":" << value << ";"; }

    std::string name;
    std::string value;
    int* deaths;
};

std::string Written(RZCSSElement& element) {
    std::ostringstream out;
    element.Write(out);
    return out.str();
}

std::unique_ptr<RZCSSSelector> RuleBlock(const std::string& selector,
                                         std::vector<std::pair<std::string, std::string>> decls) {
    auto block = std::make_unique<RZCSSSelector>(selector);
    for (auto& [name, value] : decls) block->AddChild(std::make_unique<Declaration>(name, value));
    return block;
}

}  // namespace

TEST(CssObjectModel, BlocksAndCommentsWriteBackAsCss) {
    auto twoDeclarations = RuleBlock("p", {{"color", "red"}, {"margin", "0 auto"}});
    EXPECT_EQ(Written(*twoDeclarations), "p {\n  color:red;\n  margin:0 auto;\n}\n");

    auto empty = RuleBlock("a:hover ", {});
    EXPECT_EQ(Written(*empty), "a:hover  {\n}\n");

    // The media query is not kept in the output: every media block is "@media all".
    RZCSSMediaSelector media("@media screen and (max-width: 600px) ");
    media.AddChild(RuleBlock("p", {{"color", "red"}}));
    EXPECT_EQ(Written(media), "@media all {\np {\n  color:red;\n}\n\n}\n");

    RZCSSComment comment(" note ");
    EXPECT_EQ(Written(comment), "/* note */");
    EXPECT_EQ(comment.text, " note ");
}

TEST(CssObjectModel, LeavesDestroyWhatTheyAreGivenContainersKeepIt) {
    int deaths = 0;
    RZCSSComment comment("x");
    EXPECT_EQ(comment.AddChild(std::make_unique<Declaration>("a", "b", &deaths)), nullptr);
    EXPECT_EQ(deaths, 1);

    RZCSSSelectorBase base("p");
    EXPECT_EQ(base.AddChild(std::make_unique<Declaration>("a", "b", &deaths)), nullptr);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(Written(base), "");

    {
        RZCSSSelector block("p");
        EXPECT_EQ(block.AddChild(nullptr), nullptr);
        EXPECT_TRUE(block.children.empty());
        auto declaration = std::make_unique<Declaration>("a", "b", &deaths);
        RZCSSElement* raw = declaration.get();
        EXPECT_EQ(block.AddChild(std::move(declaration)), raw);
        ASSERT_EQ(block.children.size(), 1u);
        EXPECT_EQ(block.children.front().get(), raw);
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 3);
}

TEST(CssObjectModel, DeeplyNestedBlocksAreDestroyedEachOnce) {
    int deaths = 0;
    {
        RZCSSMediaSelector top("@media all");
        RZCSSElement* inner = &top;
        for (int i = 0; i < 200000; ++i) {
            RZCSSElement* next = inner->AddChild(std::make_unique<RZCSSSelector>("a"));
            next->AddChild(std::make_unique<Declaration>("b", "c", &deaths));
            inner = next;
        }
    }
    EXPECT_EQ(deaths, 200000);
}

TEST(CssRule, KeepsSelectorsAndPropertiesSortedAndWritesThem) {
    RZCSSRule rule("p", "font-size", "12px");
    rule.Set("color", "blue");
    rule.Set("color", "red");
    rule.selectors.insert("div");
    EXPECT_EQ(rule.properties.size(), 2u);
    EXPECT_EQ(rule.ToText(), "div , p {\ncolor:red;\nfont-size:12px;\n}\n\n");

    RZCSSRule other("a", "color", "x");
    EXPECT_EQ(RZCSSRulesToText({other, other}), "a {\ncolor:x;\n}\n\n\na {\ncolor:x;\n}\n\n\n");
    EXPECT_EQ(RZCSSRulesToText({}), "");
}
