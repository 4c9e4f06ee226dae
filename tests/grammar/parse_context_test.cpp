/*
 * Checks the static helpers of zorbel::ParseContext against plain computations over the same text:
 * LineOf against a count of line feeds, Find against std::string::find, and both Lookup forms
 * against the grammar's own Find. Each test builds a context over a text and calls the helpers
 * with that text, so answers are compared with and without a live context and in orders that jump
 * forward, back and past the end. For must name the innermost live context built over a given
 * text, and nothing once that context is destroyed, so contexts nest like scopes.
 */
#include "grammar/parse_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "grammar/dtd.h"
#include "tests/grammar/null_production.h"

TEST(ParseContext, LinesAreTheSameWithAndWithoutContext) {
    const std::string text = "a\nb\n\nc";
    struct {
        std::uint64_t offset;
        std::int64_t line;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 3}, {5, 4}, {6, 4}, {100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(zorbel::ParseContext::LineOf(text, c.offset), c.line);
        // The same offset is asked again once a context over the text exists; the context is
        // rebuilt and dropped on each pass.
        zorbel::ParseContext context(text);
        EXPECT_EQ(zorbel::ParseContext::LineOf(text, c.offset), c.line);
    }
}

// Warnings ask for lines mostly a little after the last one, now and then a little
// or far (more than the 64 KB counted back) before it, or past the end.
TEST(ParseContext, LinesInAnyOrderAreThoseOfTheText) {
    std::string text;
    // Line i holds i % 97 x's, so lines run from 0 to 96 bytes, and the loop stops at the first
    // line that brings the text to 300000 bytes. "tail" is then a last line with no line feed.
    for (std::size_t i = 0; text.size() < 300000; ++i) text += std::string(i % 97, 'x') + "\n";
    text += "tail";
    const std::uint64_t offsets[] = {0,
                                     5,
                                     5,
                                     4,
                                     100000,
                                     99990,
                                     100500,
                                     250000,
                                     150000,
                                     260000,
                                     1000,
                                     270000,
                                     299000,
                                     299500,
                                     text.size() - 1,
                                     text.size(),
                                     text.size() + 10,
                                     2};
    zorbel::ParseContext context(text);
    for (std::uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        // Offsets past the end are clamped to the size, so text.size() and text.size() + 10 both
        // expect the number of the last line.
        const std::uint64_t end = std::min<std::uint64_t>(offset, text.size());
        const std::int64_t expected =
            1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
        EXPECT_EQ(zorbel::ParseContext::LineOf(text, offset), expected);
    }
}

TEST(ParseContext, RememberedSearchesGiveTheFirstOccurrenceFromAnyStart) {
    // The '>' characters are at 2, 6, 8 and 11, "-->" is at 4 and 9, and the size is 12. So ">"
    // from 3 is 6, "-->" from 5 is 9, and starts of 12 or 13 both give npos, as std::string::find
    // does.
    const std::string text = "<a>b-->c>-->";
    zorbel::ParseContext context(text);
    // Forward, repeated, backward and past the last occurrence.
    std::size_t from[] = {0, 1, 2, 3, 4, 8, 9, 2, 0, 12, 13, 5};
    for (std::size_t f : from) {
        SCOPED_TRACE(f);
        EXPECT_EQ(zorbel::ParseContext::Find(text, ">", f), text.find(">", f));
        EXPECT_EQ(zorbel::ParseContext::Find(text, "-->", f), text.find("-->", f));
        EXPECT_EQ(zorbel::ParseContext::Find(text, "</script>", f), std::string::npos);
    }
}

TEST(ParseContext, BelongsToItsOwnTextAndNests) {
    const std::string outerText = "x";
    const std::string innerText = "y";
    EXPECT_EQ(zorbel::ParseContext::For(outerText), nullptr);
    {
        zorbel::ParseContext outer(outerText);
        EXPECT_EQ(zorbel::ParseContext::For(outerText), &outer);
        EXPECT_EQ(zorbel::ParseContext::For(innerText), nullptr);
        {
            zorbel::ParseContext inner(innerText);
            EXPECT_EQ(zorbel::ParseContext::For(innerText), &inner);
            EXPECT_EQ(zorbel::ParseContext::For(outerText), &outer);
        }
        // Leaving the inner scope drops only the inner context; the outer one must still answer
        // for its text.
        EXPECT_EQ(zorbel::ParseContext::For(innerText), nullptr);
    }
    EXPECT_EQ(zorbel::ParseContext::For(outerText), nullptr);
}

TEST(ParseContext, RememberedLookupsAnswerAsTheGrammarDoes) {
    // Both grammars hold the same four names, so a remembered answer must be kept apart per
    // grammar. The cases also ask for a missing name, the empty name and a null grammar, which
    // must all give nullptr.
    RZDTD first, second;
    const std::string longName = "a production name longer than any remembered one";
    for (RZDTD* g : {&first, &second})
        for (const char* name : {"S", "T", "Attribute", longName.c_str()})
            g->Add(std::make_unique<NullProduction>(name));
    const std::string text = "<p>";
    zorbel::ParseContext context(text);
    const struct {
        const RZDTD* grammar;
        std::string name;
    } cases[] = {{&first, "S"},  {&second, "S"},         {&first, "Attribute"}, {&first, "S"},
                 {&first, "Sx"}, {&second, "Attribute"}, {&first, longName},    {&second, longName},
                 {&first, "T"},  {nullptr, "S"},         {&first, ""},          {&second, "T"}};
    // The second round repeats every lookup, so answers remembered in the first round are checked
    // too.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string name = c.name;  // a fresh copy: the answer follows the text
            EXPECT_EQ(zorbel::ParseContext::Lookup(text, c.grammar, name),
                      c.grammar ? c.grammar->Find(c.name) : nullptr);
        }
    }
}

namespace {

// Behaves as NullProduction but has its own dynamic type, so a name made with
// typeid(NullProduction) must not call it usual.
class OtherProduction : public NullProduction {
  public:
    using NullProduction::NullProduction;
};

// These names carry the class they expect; kNamedPlain carries none and so never gives usual.
const zorbel::ProductionName kNamedS("S", &typeid(NullProduction));
const zorbel::ProductionName kNamedT("T", &typeid(NullProduction));
const zorbel::ProductionName kNamedMissing("Missing", &typeid(NullProduction));
const zorbel::ProductionName kNamedPlain("S");

}  // namespace

// A named lookup gives the grammar's own answer, within a context (remembered per
// grammar) and without one, and calls the production usual only when it is of
// exactly the class the name was made with.
TEST(ParseContext, NamedLookupsAnswerAsTheGrammarDoes) {
    // S is a NullProduction in first and an OtherProduction in second, and T is the reverse, so
    // usual holds only for first/S and second/T.
    RZDTD first, second;
    first.Add(std::make_unique<NullProduction>("S"));
    first.Add(std::make_unique<OtherProduction>("T"));
    second.Add(std::make_unique<OtherProduction>("S"));
    second.Add(std::make_unique<NullProduction>("T"));
    const struct {
        const RZDTD* grammar;
        const zorbel::ProductionName& name;
        bool usual;
    } cases[] = {
        {&first, kNamedS, true},      {&second, kNamedS, false},      {&first, kNamedT, false},
        {&second, kNamedT, true},     {&first, kNamedMissing, false}, {nullptr, kNamedS, false},
        {&first, kNamedPlain, false}, {&second, kNamedS, false},      {&first, kNamedS, true}};
    const std::string text = "<p>";
    for (int inContext = 0; inContext < 2; ++inContext) {
        // Pass 0 runs without a context; in pass 1 the optional holds one over text for the whole
        // pass.
        std::optional<zorbel::ParseContext> context;
        if (inContext) context.emplace(text);
        for (int round = 0; round < 2; ++round) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name.name) + (inContext ? " in context" : ""));
                const zorbel::FoundProduction found =
                    zorbel::ParseContext::Lookup(text, c.grammar, c.name);
                EXPECT_EQ(found.production, c.grammar ? c.grammar->Find(c.name.name) : nullptr);
                EXPECT_EQ(found.usual, c.usual);
            }
        }
    }
}
