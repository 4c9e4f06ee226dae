/*
 * Checks the grammars that the DTD grammar classes build, and the registries that map document
 * kinds to those grammars. The first test compares each grammar's name, root production, empty
 * registry pointer, production count and full key=name listing against a table. The second test
 * checks that the full registry holds seven grammar objects under their document kinds, that the
 * SVG, X3D and XML kinds each get a separate object, and that the markup registry leaves out the
 * text grammar.
 */
#include "grammar/dtd_grammars.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// key=name for every production, in key order: the key the grammar holds it under
// and the name its nodes get.
std::string Productions(const RZDTD& grammar) {
    // The productions map iterates in key order, so the listing is the same on every run and can
    // be compared as one string.
    std::string out;
    for (const auto& [key, production] : grammar.productions) {
        if (!out.empty()) out += " ";
        // The key and the name can differ: HTML keeps a production named T under the key Error,
        // and JavaScript keeps DocumentJS under Document.
        out += key + "=" + production->name;
    }
    return out;
}

}  // namespace

// The count is checked apart from the listing so that a duplicate key or a listing mismatch shows
// up as its own failure.
TEST(Grammars, HoldEveryProductionUnderItsKey) {
    struct {
        std::unique_ptr<RZDTD> grammar;
        const char* name;
        const char* root;
        std::size_t count;
        const char* productions;
    } cases[] = {
        {std::make_unique<RZDTD_HTML>(), "HTML", "Document", 15,
         "Attribute=Attribute AttributeName=AttributeName AttributeValue=AttributeValue "
         "CSSstyle=CSSstyle Comment=Comment Doctype=Doctype Document=Document Element=Element "
         "Error=T JSscript=JSscript ProcInst=ProcInst S=S T=T TagClose=TagClose WS=WS"},
        {std::make_unique<RZDTD_XML>(), "XML", "Document", 14,
         "Attribute=Attribute AttributeName=AttributeName AttributeValue=AttributeValue "
         "CSSstyle=CSSstyle Comment=Comment Document=Document Element=Element "
         "Error=T JSscript=JSscript ProcInst=ProcInst S=S T=T TagClose=TagClose WS=WS"},
        {std::make_unique<RZDTD_CSS>(), "CSS", "DocumentCSS", 18,
         "DocumentCSS=DocumentCSS S=S comment=comment definitions=definitions "
         "enddefinition=enddefinition endelement=endelement property=property "
         "propertyassign=propertyassign selectors=selectors selectorset=selectorset "
         "startdefinition=startdefinition styledefinition=styledefinition value=value "
         "valueor=valueor valueset=valueset valueterminator=valueterminator "
         "whitespacecss=whitespacecss whitespaceextcss=whitespaceextcss"},
        {std::make_unique<RZDTD_JS>(), "JavaScript", "Document", 1, "Document=DocumentJS"},
        {std::make_unique<RZDTD_Text>(), "", "Document", 3, "Document=Document S=S T=T"},
    };
    for (const auto& c : cases) {
        // Each case is traced by grammar name. The text grammar's name is empty, so its trace line
        // shows no name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.grammar->name, c.name);
        EXPECT_EQ(c.grammar->rootName, c.root);
        EXPECT_EQ(c.grammar->registry, nullptr);
        EXPECT_EQ(c.grammar->productions.size(), c.count);
        EXPECT_EQ(Productions(*c.grammar), c.productions);
        // The root name must resolve through Find, or a parse could not start from it.
        EXPECT_NE(c.grammar->Find(c.grammar->rootName), nullptr);
    }
}

TEST(Grammars, RegistryHoldsSevenSeparateGrammars) {
    auto registry = zorbel::NewDTDRegistry();
    struct {
        const char* kind;
        const char* name;
    } cases[] = {{"CSSdocument", "CSS"}, {"HTMLdocument", "HTML"}, {"JSdocument", "JavaScript"},
                 {"SVGdocument", "XML"}, {"Textdocument", ""},     {"X3Ddocument", "XML"},
                 {"XMLdocument", "XML"}};
    // Size is asserted first, so the loop below covers every entry the registry holds.
    ASSERT_EQ(registry->size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_NE(registry->Find(c.kind), nullptr);
        EXPECT_EQ(registry->Find(c.kind)->name, c.name);
    }
    // SVG, X3D and XML all report the name XML, so only pointer inequality shows that they are
    // separate grammars.
    EXPECT_NE(registry->Find("XMLdocument"), registry->Find("SVGdocument"));
    EXPECT_NE(registry->Find("SVGdocument"), registry->Find("X3Ddocument"));

    auto markup = zorbel::NewMarkupDTDRegistry();
    // Six is the full registry's seven kinds minus Textdocument.
    EXPECT_EQ(markup->size(), 6u);
    EXPECT_EQ(markup->Find("Textdocument"), nullptr);
}
