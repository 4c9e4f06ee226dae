#include "grammar/css_productions.h"

#include <memory>
#include <optional>
#include <string_view>

#include "core/exception.h"
#include "grammar/char_set.h"
#include "grammar/dtd.h"
#include "grammar/limits.h"
#include "grammar/parse_context.h"

namespace {

constexpr std::size_t kNone = std::string::npos;

// Names of the sub-productions, made once: they are asked for at every token.
const zorbel::ProductionName kS("S");
const zorbel::ProductionName kComment("comment");
const zorbel::ProductionName kDefinitions("definitions");
const zorbel::ProductionName kEnddefinition("enddefinition");
const zorbel::ProductionName kProperty("property");
const zorbel::ProductionName kPropertyassign("propertyassign");
const zorbel::ProductionName kSelectors("selectors");
const zorbel::ProductionName kSelectorset("selectorset");
const zorbel::ProductionName kStartdefinition("startdefinition");
const zorbel::ProductionName kValue("value");
const zorbel::ProductionName kValueor("valueor");
const zorbel::ProductionName kValueset("valueset");
const zorbel::ProductionName kValueterminator("valueterminator");
const zorbel::ProductionName kWhitespacecss("whitespacecss");
const zorbel::ProductionName kWhitespaceextcss("whitespaceextcss");

// Where the leaves stop reading.
constexpr zorbel::CharSet kSelectorStops("{<}");
constexpr zorbel::CharSet kStartDefinitionStops("{:;}<");
constexpr zorbel::CharSet kPropertyStops(":{}<");
constexpr zorbel::CharSet kPropertyAssignStops(":};{<");
constexpr zorbel::CharSet kValueStops(";} \t\r\n,\"'(");
constexpr zorbel::CharSet kEndElementStops("};:{<");
// What a whitespace container's sub-productions can start with.
constexpr zorbel::CharSet kWhitespaceStarts(" \t\r\n<-/");

// A sub-production of a container's loop, looked up in the grammar of the
// container's node when first tried and kept for the rest of the loop (grammars do
// not change during a parse). The CSS grammar holds every name asked for here; a
// grammar without one is a fault of whoever assembled it, reported as such rather
// than read as "no match".
class SubProduction {
  public:
    SubProduction(const RZDTDParsedElement* node_, const zorbel::ProductionName& name_)
        : node(node_), name(name_) {}

    bool Try(const std::string& text, RZDTDParsedElement* parent, RZDTDStack& stack) {
        if (!production) {
            production = zorbel::ParseContext::Lookup(text, node->grammar, name).production;
            if (!production)
                throw RZException("the CSS grammar has no production " + std::string(name.name));
        }
        return production->Parse(text, parent, stack) != nullptr;
    }

  private:
    const RZDTDParsedElement* node;
    const zorbel::ProductionName& name;
    RZDTDElement* production = nullptr;
};

// Compared byte by byte: a few constant bytes, asked for at every token. The
// offset is within the text.
bool At(const std::string& text, std::uint64_t at, std::string_view literal) {
    if (text.size() - at < literal.size()) return false;
    for (std::size_t i = 0; i < literal.size(); ++i)
        if (text[at + i] != literal[i]) return false;
    return true;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string AroundLine(const std::string& text, std::uint64_t offset) {
    return "around line " + std::to_string(zorbel::ParseContext::LineOf(text, offset));
}

// One node of text from the cursor to `end`, attached in mode 0.
RZDTDParsedElement* Leaf(RZDTDElement& production, RZDTDParsedElement* parent, RZDTDStack& stack,
                         std::uint64_t end) {
    zorbel::WorkNode work(production, parent, stack, 0);
    return work.Keep(production.AddNode(work.get(), stack, end, 0));
}

// The cursor of the node a leaf would work under, or kNone at or past the end.
std::uint64_t Cursor(const std::string& text, const RZDTDParsedElement* parent) {
    std::uint64_t c = parent ? std::uint64_t{parent->current} : 0;
    return c < text.size() ? c : kNone;
}

// A container in the making: freed with what it holds unless Attach hands it over.
class Container {
  public:
    Container(RZDTDElement& production_, RZDTDParsedElement* parent, RZDTDStack& stack)
        : production(production_),
          work(production_, parent, stack, 0),
          box(production_.NewNode(work.get(), stack, work->current)),
          start(work->current) {}

    bool AtEnd(const std::string& text) const { return start >= text.size(); }
    RZDTDParsedElement* Attach() {
        if (box->current == start) return nullptr;
        std::uint64_t end = box->current;
        return work.Keep(production.AttachNode(std::move(box), end, 0));
    }

    RZDTDElement& production;
    zorbel::WorkNode work;
    std::unique_ptr<RZDTDParsedElement> box;
    const std::uint64_t start;
};

// Rule sets being read on this thread, nested in one another. The guard takes its
// step back on every way out, a thrown parse error included, so no count survives
// the parse that made it.
thread_local int ruleSetDepth = 0;

class RuleSetDepth {
  public:
    RuleSetDepth() { ++ruleSetDepth; }
    ~RuleSetDepth() { --ruleSetDepth; }
    RuleSetDepth(const RuleSetDepth&) = delete;
    RuleSetDepth& operator=(const RuleSetDepth&) = delete;
};

}  // namespace

// --- containers ---------------------------------------------------------------

RZDTDElement_DocumentCSS::RZDTDElement_DocumentCSS(std::string name_)
    : RZDTDElement(std::move(name_)) {}

RZDTDParsedElement* RZDTDElement_DocumentCSS::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    Container sheet(*this, parent, stack);
    if (sheet.AtEnd(text)) return nullptr;
    // Searches and line numbers of the sheet share one context with the document
    // around it; a sheet parsed on its own opens its own.
    std::optional<zorbel::ParseContext> context;
    if (!zorbel::ParseContext::For(text)) context.emplace(text);
    RZDTDParsedElement* box = sheet.box.get();
    SubProduction whitespacecssSub(box, kWhitespacecss);
    SubProduction selectorsetSub(box, kSelectorset);
    // What neither production can start with (a stray "}") ends the sheet unread.
    for (;;) {
        bool space = whitespacecssSub.Try(text, box, stack);
        bool rules = selectorsetSub.Try(text, box, stack);
        if (!space && !rules) break;
    }
    return sheet.Attach();
}

RZDTDElement_AtSelectorsCSS::RZDTDElement_AtSelectorsCSS() : RZDTDElement_TextOnly("selectorset") {}

RZDTDParsedElement* RZDTDElement_AtSelectorsCSS::Parse(const std::string& text,
                                                       RZDTDParsedElement* parent,
                                                       RZDTDStack& stack) {
    Container set(*this, parent, stack);
    if (set.AtEnd(text)) return nullptr;
    RuleSetDepth depth;
    RZDTDParsedElement* box = set.box.get();
    SubProduction whitespacecssSub(box, kWhitespacecss);
    SubProduction selectorsSub(box, kSelectors);
    SubProduction startdefinitionSub(box, kStartdefinition);
    SubProduction selectorsetSub(box, kSelectorset);
    SubProduction definitionsSub(box, kDefinitions);
    SubProduction enddefinitionSub(box, kEnddefinition);
    const std::uint64_t s = set.start;
    for (;;) {
        bool spaceBefore = whitespacecssSub.Try(text, box, stack);
        bool ruleSet = selectorsSub.Try(text, box, stack);
        if (ruleSet) {
            // Each nesting level is one more call of this production on the stack.
            if (ruleSetDepth > kRZCSSMaxRuleNesting)
                throw RZException1I(AroundLine(text, s) +
                                        ", CSS rule sets are nested too deeply (more than " +
                                        std::to_string(kRZCSSMaxRuleNesting) + " levels)",
                                    s);
            if (!startdefinitionSub.Try(text, box, stack))
                throw RZException1I(AroundLine(text, s) + ", CSS selectors must be proceeded by {",
                                    s);
            whitespacecssSub.Try(text, box, stack);
            if (!selectorsetSub.Try(text, box, stack)) definitionsSub.Try(text, box, stack);
            if (!enddefinitionSub.Try(text, box, stack)) {
                const std::uint64_t k = box->current;
                // k may stand at or one past the end after trailing whitespace.
                std::string next = k < text.size() ? text.substr(k, 5) : std::string();
                throw RZException1I(AroundLine(text, k) + ", CSS selectors must end by } " + next +
                                        "  " + std::to_string(k),
                                    s);
            }
        }
        bool spaceAfter = whitespacecssSub.Try(text, box, stack);
        if (!spaceBefore && !ruleSet && !spaceAfter) break;
    }
    return set.Attach();
}

RZDTDElement_DefinitionsCSS::RZDTDElement_DefinitionsCSS() : RZDTDElement_TextOnly("definitions") {}

RZDTDParsedElement* RZDTDElement_DefinitionsCSS::Parse(const std::string& text,
                                                       RZDTDParsedElement* parent,
                                                       RZDTDStack& stack) {
    Container declarations(*this, parent, stack);
    if (declarations.AtEnd(text)) return nullptr;
    RZDTDParsedElement* box = declarations.box.get();
    SubProduction whitespacecssSub(box, kWhitespacecss);
    SubProduction propertySub(box, kProperty);
    SubProduction propertyassignSub(box, kPropertyassign);
    SubProduction valuesetSub(box, kValueset);
    SubProduction valueterminatorSub(box, kValueterminator);
    const std::uint64_t d = declarations.start;
    // Without a terminator after a value set, the next value set is read at once.
    bool valueSetOwed = false;
    for (;;) {
        if (!valueSetOwed) {
            bool space = whitespacecssSub.Try(text, box, stack);
            if (!propertySub.Try(text, box, stack)) {
                if (space) continue;
                break;
            }
            whitespacecssSub.Try(text, box, stack);
            if (!propertyassignSub.Try(text, box, stack))
                throw RZException("CSS property must be proceed by :");
            whitespacecssSub.Try(text, box, stack);
        }
        if (!valuesetSub.Try(text, box, stack))
            throw RZException1I(
                "CSS property must have at least one value " + std::to_string(box->current), d);
        valueSetOwed = !valueterminatorSub.Try(text, box, stack);
    }
    return declarations.Attach();
}

RZDTDElement_ValueSetCSS::RZDTDElement_ValueSetCSS() : RZDTDElement_TextOnly("valueset") {}

RZDTDParsedElement* RZDTDElement_ValueSetCSS::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    Container values(*this, parent, stack);
    if (values.AtEnd(text)) return nullptr;
    RZDTDParsedElement* box = values.box.get();
    SubProduction whitespacecssSub(box, kWhitespacecss);
    SubProduction valueSub(box, kValue);
    SubProduction valueorSub(box, kValueor);
    for (;;) {
        whitespacecssSub.Try(text, box, stack);
        bool value = valueSub.Try(text, box, stack);
        whitespacecssSub.Try(text, box, stack);
        bool comma = valueorSub.Try(text, box, stack);
        whitespacecssSub.Try(text, box, stack);
        if (!value && !comma) break;
    }
    return values.Attach();
}

RZDTDElement_WhitespaceCSS::RZDTDElement_WhitespaceCSS(std::string name_)
    : RZDTDElement_TextOnly(std::move(name_)) {}

RZDTDParsedElement* RZDTDElement_WhitespaceCSS::Parse(const std::string& text,
                                                      RZDTDParsedElement* parent,
                                                      RZDTDStack& stack) {
    // Whitespace is tried between almost any two tokens; where none of the three
    // sub-productions can start ("<!--", "-->", "/*" or a whitespace character),
    // no container is made only to be freed again.
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone || !kWhitespaceStarts.Has(text[c])) return nullptr;
    Container space(*this, parent, stack);
    RZDTDParsedElement* box = space.box.get();
    SubProduction whitespaceextcssSub(box, kWhitespaceextcss);
    SubProduction commentSub(box, kComment);
    SubProduction sSub(box, kS);
    for (;;) {
        bool mark = whitespaceextcssSub.Try(text, box, stack);
        bool comment = commentSub.Try(text, box, stack);
        bool blanks = sSub.Try(text, box, stack);
        if (!mark && !comment && !blanks) break;
    }
    return space.Attach();
}

// --- leaves -------------------------------------------------------------------

RZDTDElement_SelectorsCSS::RZDTDElement_SelectorsCSS() : RZDTDElement_TextOnly("selectors") {}

RZDTDParsedElement* RZDTDElement_SelectorsCSS::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    std::size_t a = kSelectorStops.FirstIn(text, c);
    if (a == kNone || a == c || text[a] != '{') return nullptr;
    return Leaf(*this, parent, stack, a);
}

RZDTDElement_StartDefinitionCSS::RZDTDElement_StartDefinitionCSS()
    : RZDTDElement_TextOnly("startdefinition") {}

RZDTDParsedElement* RZDTDElement_StartDefinitionCSS::Parse(const std::string& text,
                                                           RZDTDParsedElement* parent,
                                                           RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    std::size_t a = kStartDefinitionStops.FirstIn(text, c);
    if (a == kNone || text[a] != '{') return nullptr;
    return Leaf(*this, parent, stack, a + 1);
}

RZDTDElement_EndDefinitionCSS::RZDTDElement_EndDefinitionCSS()
    : RZDTDElement_TextOnly("enddefinition") {}

RZDTDParsedElement* RZDTDElement_EndDefinitionCSS::Parse(const std::string& text,
                                                         RZDTDParsedElement* parent,
                                                         RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone || text[c] != '}') return nullptr;
    return Leaf(*this, parent, stack, c + 1);
}

RZDTDElement_PropertyCSS::RZDTDElement_PropertyCSS() : RZDTDElement_TextOnly("property") {}

RZDTDParsedElement* RZDTDElement_PropertyCSS::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    // The name may be empty: a ":" right at the cursor gives an empty node.
    std::size_t a = kPropertyStops.FirstIn(text, c);
    if (a == kNone || text[a] != ':') return nullptr;
    return Leaf(*this, parent, stack, a);
}

RZDTDElement_PropertyAssignCSS::RZDTDElement_PropertyAssignCSS()
    : RZDTDElement_TextOnly("propertyassign") {}

RZDTDParsedElement* RZDTDElement_PropertyAssignCSS::Parse(const std::string& text,
                                                          RZDTDParsedElement* parent,
                                                          RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    std::size_t a = kPropertyAssignStops.FirstIn(text, c);
    if (a == kNone || text[a] != ':') return nullptr;
    return Leaf(*this, parent, stack, a + 1);
}

RZDTDElement_ValueCSS::RZDTDElement_ValueCSS() : RZDTDElement_TextOnly("value") {}

RZDTDParsedElement* RZDTDElement_ValueCSS::Parse(const std::string& text,
                                                 RZDTDParsedElement* parent, RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    // Any whitespace ends a value, not only the blank: declarations are commonly
    // written one per line ("color: red\n}").
    std::size_t a = kValueStops.FirstIn(text, c);
    if (a == kNone) return Leaf(*this, parent, stack, text.size());
    const char at = text[a];
    if (a > c && (at == ';' || at == '}' || at == ',' || IsBlankChar(at)))
        return Leaf(*this, parent, stack, a);
    if (a > c && at == '(') {
        // The ")" is searched from the value's start, as the grammar has always done.
        std::size_t close = text.find(')', c);
        if (close != kNone) return Leaf(*this, parent, stack, close + 1);
    }
    if (at == '"' || at == '\'') {
        std::size_t quote = text.find(at, a + 1);
        if (quote == kNone) return nullptr;
        return Leaf(*this, parent, stack, quote + 1);
    }
    return nullptr;
}

RZDTDElement_ValueORCSS::RZDTDElement_ValueORCSS() : RZDTDElement_TextOnly("valueor") {}

RZDTDParsedElement* RZDTDElement_ValueORCSS::Parse(const std::string& text,
                                                   RZDTDParsedElement* parent, RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone || text[c] != ',') return nullptr;
    return Leaf(*this, parent, stack, c + 1);
}

RZDTDElement_ValueTerminatorCSS::RZDTDElement_ValueTerminatorCSS()
    : RZDTDElement_TextOnly("valueterminator") {}

RZDTDParsedElement* RZDTDElement_ValueTerminatorCSS::Parse(const std::string& text,
                                                           RZDTDParsedElement* parent,
                                                           RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    if (text[c] == ';') return Leaf(*this, parent, stack, c + 1);
    // The last declaration may go without ";": an empty terminator, and the "}" is
    // left for the end of the rule set.
    if (text[c] == '}') return Leaf(*this, parent, stack, c);
    return nullptr;
}

RZDTDElement_WhitespaceExtCSS::RZDTDElement_WhitespaceExtCSS()
    : RZDTDElement_TextOnly("whitespaceextcss") {}

RZDTDParsedElement* RZDTDElement_WhitespaceExtCSS::Parse(const std::string& text,
                                                         RZDTDParsedElement* parent,
                                                         RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    // Old pages wrap their style sheets in an HTML comment for browsers without CSS.
    if (At(text, c, "<!--")) return Leaf(*this, parent, stack, c + 4);
    if (At(text, c, "-->")) return Leaf(*this, parent, stack, c + 3);
    return nullptr;
}

RZDTDElement_CommentCSS::RZDTDElement_CommentCSS() : RZDTDElement_TextOnly("comment") {}

RZDTDParsedElement* RZDTDElement_CommentCSS::Parse(const std::string& text,
                                                   RZDTDParsedElement* parent, RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone || !At(text, c, "/*")) return nullptr;
    // Searched through the parse context: once an opener found no close, later
    // openers of the sheet get the same answer without scanning the rest again.
    std::size_t close = zorbel::ParseContext::Find(text, "*/", c + 2);
    if (close == kNone) {
        // Left on the whitespace container only; the parse goes on as if no comment
        // had started here.
        if (parent) parent->SetError("CSS comment does not terminate");
        return nullptr;
    }
    return Leaf(*this, parent, stack, close + 2);
}

RZDTDElement_StyledefinitionCSS::RZDTDElement_StyledefinitionCSS()
    : RZDTDElement_TextOnly("styledefinition") {}

RZDTDParsedElement* RZDTDElement_StyledefinitionCSS::Parse(const std::string&, RZDTDParsedElement*,
                                                           RZDTDStack&) {
    return nullptr;
}

RZDTDElement_EndElementCSS::RZDTDElement_EndElementCSS() : RZDTDElement_TextOnly("endelement") {}

RZDTDParsedElement* RZDTDElement_EndElementCSS::Parse(const std::string& text,
                                                      RZDTDParsedElement* parent,
                                                      RZDTDStack& stack) {
    std::uint64_t c = Cursor(text, parent);
    if (c == kNone) return nullptr;
    std::size_t a = kEndElementStops.FirstIn(text, c);
    if (a == kNone || text[a] != '}') return nullptr;
    return Leaf(*this, parent, stack, a + 1);
}
