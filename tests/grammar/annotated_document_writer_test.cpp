/*
 * Pins the output of RZAnnotatedDocumentWriter, which turns classed tokens into HTML lines, each
 * led by a line-number column, and keeps an error list in a second stream. Session ties one writer
 * to two string streams and a starting number. The tests write tokens, call EndLine to turn the
 * line being built into a record, then read the records back through WriteLines, AppendLines or
 * LinesText, which must all give the same text. Line feeds in cut tokens start new numbered lines,
 * and a line with a title or named in anchoredLines gets an anchor. Error items, per-line errors
 * and anchors read back from error-list links are checked separately.
 */
#include "grammar/annotated_document_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "tests/grammar/annotated_markup.h"

namespace {

// Holds one WriteToken call's arguments; the two-argument form cuts lines and leaves title and
// first class empty.
struct Token {
    Token(std::string cls_, std::string text_) : cls(std::move(cls_)), text(std::move(text_)) {}
    Token(std::string cls_, std::string text_, bool cutLines_, std::string title_,
          std::string firstClass_)
        : cls(std::move(cls_)),
          text(std::move(text_)),
          cutLines(cutLines_),
          title(std::move(title_)),
          firstClass(std::move(firstClass_)) {}
    std::string cls;
    std::string text;
    bool cutLines = true;
    std::string title;
    std::string firstClass;
};

using annotated_test::Anchor;
using annotated_test::Num;
using annotated_test::Span;
using annotated_test::Titled;

struct Session {
    std::ostringstream lines;
    std::ostringstream errors;
    RZAnnotatedDocumentWriter writer;

    explicit Session(std::int64_t firstLine) : writer(lines, errors, firstLine) {}
    void Write(const std::vector<Token>& tokens) {
        for (const Token& t : tokens)
            writer.WriteToken(t.cls, t.text, t.cutLines, t.title, t.firstClass);
    }
};

}  // namespace

// The format pinned literally once; the table below builds the same markup with
// the helpers above.
TEST(AnnotatedWriter, WritesNumberColumnsAnchorsAndSpansByteForByte) {
    Session r(6);
    r.Write({{"lyraxElement", "<p>"},
             {"lyraxERROR", "x\n", true, "bad & wrong", ""},
             {"lyraxText", "y"}});
    r.writer.EndLine();
    r.writer.WriteLines();
    EXPECT_EQ(r.lines.str(),
              "<span class=\"lyraxlinenbr\" ><a href=\"#\" name=\"aroundline7\">007</a>"
              "&nbsp;|&nbsp;</span><span class=\"lyraxElement\" ><p></span>"
              "<span class=\"lyraxERROR\" title=\"bad & wrong\" >x</span>\n"
              "<span class=\"lyraxlinenbr\" >008&nbsp;|&nbsp;</span>"
              "<span class=\"lyraxText\" >y</span>");
    EXPECT_EQ(r.writer.lineCounter, 8);
    EXPECT_EQ(r.errors.str(), "");
}

TEST(AnnotatedWriter, TokenSequencesGiveWholeOutput) {
    // anchored keys go into anchoredLines before writing, and expected is the whole output after
    // EndLine. The rows pin that a CR stays in its span, numbers are zero-filled to three digits
    // and grow past 999, firstClass marks only the first piece, an uncut token keeps its line
    // feeds, and writing nothing still yields one line with an empty number column.
    struct Case {
        const char* what;
        std::int64_t firstLine;
        std::vector<Token> tokens;
        std::vector<std::string> anchored;
        std::string expected;
    } cases[] = {
        {"a line feed inside a token cuts it into two numbered lines",
         0,
         {{"c", "a\nb"}},
         {},
         Num("001") + Span("c", "a") + "\n" + Num("002") + Span("c", "b")},
        {"a token that is only a line feed makes one line with an empty span",
         0,
         {{"c", "\n"}},
         {},
         Num("001") + Span("c", "") + "\n"},
        {"a token ending in a line feed leaves the next line to the next text",
         0,
         {{"c", "a\n"}, {"d", "b"}},
         {},
         Num("001") + Span("c", "a") + "\n" + Num("002") + Span("d", "b")},
        {"empty lines in the middle of a token get their own numbers",
         0,
         {{"c", "a\n\n\nb"}},
         {},
         Num("001") + Span("c", "a") + "\n" + Num("002") + Span("c", "") + "\n" + Num("003") +
             Span("c", "") + "\n" + Num("004") + Span("c", "b")},
        {"several tokens share a line until a line feed",
         0,
         {{"lyraxElement", "<p"}, {"lyraxTagClose", ">"}, {"lyraxText", "hi\nthere"}},
         {},
         Num("001") + Span("lyraxElement", "<p") + Span("lyraxTagClose", ">") +
             Span("lyraxText", "hi") + "\n" + Num("002") + Span("lyraxText", "there")},
        {"CR LF line ends keep the CR inside the span",
         0,
         {{"c", "a\r\nb\r\n"}},
         {},
         Num("001") + Span("c", "a\r") + "\n" + Num("002") + Span("c", "b\r") + "\n"},
        {"numbers are zero-filled to three digits and grow past them",
         998,
         {{"c", "a\nb\nc"}},
         {},
         Num("999") + Span("c", "a") + "\n" + Num("1000") + Span("c", "b") + "\n" + Num("1001") +
             Span("c", "c")},
        {"a title that begins a line marks that line, not the one before",
         0,
         {{"c", "a\n"}, {"e", "b", true, "T", ""}},
         {},
         Num("001") + Span("c", "a") + "\n" + Anchor("2", "002") + Titled("e", "T", "b")},
        {"a title in the middle of a line marks the line it starts on",
         0,
         {{"c", "a"}, {"e", "b\nc", true, "T", ""}},
         {},
         Anchor("1", "001") + Span("c", "a") + Titled("e", "T", "b") + "\n" + Num("002") +
             Titled("e", "T", "c")},
        {"a titled token over three lines marks its first line, every piece keeps the title",
         0,
         {{"c", "a\n"}, {"e", "x\ny\nz", true, "T", ""}, {"c", "w"}},
         {},
         Num("001") + Span("c", "a") + "\n" + Anchor("2", "002") + Titled("e", "T", "x") + "\n" +
             Num("003") + Titled("e", "T", "y") + "\n" + Num("004") + Titled("e", "T", "z") +
             Span("c", "w")},
        {"the first class is used for the first piece only",
         0,
         {{"lyraxBW", "p\nq\nr", true, "", "lyraxERROR"}},
         {},
         Num("001") + Span("lyraxERROR", "p") + "\n" + Num("002") + Span("lyraxBW", "q") + "\n" +
             Num("003") + Span("lyraxBW", "r")},
        {"lines named in anchoredLines get an anchor without a title",
         6,
         {{"c", "a\nb\nc\nd\ne\nf"}},
         {"8", "12"},
         Num("007") + Span("c", "a") + "\n" + Anchor("8", "008") + Span("c", "b") + "\n" +
             Num("009") + Span("c", "c") + "\n" + Num("010") + Span("c", "d") + "\n" + Num("011") +
             Span("c", "e") + "\n" + Anchor("12", "012") + Span("c", "f")},
        {"an empty line-cut token writes nothing and begins no line",
         0,
         {{"c", ""}, {"c", "a"}},
         {},
         Num("001") + Span("c", "a")},
        {"a token written without cutting keeps its line feeds and adds no line",
         0,
         {{"c", "a"}, {"s", "x\ny", false, "T", "lyraxERROR"}, {"c", "b"}},
         {},
         Num("001") + Span("c", "a") + Titled("s", "T", "x\ny") + Span("c", "b")},
        {"text written without cutting before any line joins the first line",
         0,
         {{"s", "x", false, "", ""}, {"c", "a\nb"}},
         {},
         Num("001") + Span("s", "x") + Span("c", "a") + "\n" + Num("002") + Span("c", "b")},
        {"only text written without cutting gives one line with an empty number column",
         0,
         {{"s", "x\n", false, "", ""}},
         {},
         Num("") + Span("s", "x\n")},
        {"an empty token written without cutting is still one empty span",
         0,
         {{"c", "a"}, {"s", "", false, "", ""}},
         {},
         Num("001") + Span("c", "a") + Span("s", "")},
        {"nothing written gives one empty line with an empty number column", 0, {}, {}, Num("")},
    };
    // Each row is checked four ways: the stream after WriteLines, an untouched error stream,
    // AppendLines adding the same text after existing text, and the LinesText view.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session r(c.firstLine);
        for (const std::string& line : c.anchored) r.writer.anchoredLines.insert(line);
        r.Write(c.tokens);
        r.writer.EndLine();
        r.writer.WriteLines();
        EXPECT_EQ(r.lines.str(), c.expected);
        EXPECT_EQ(r.errors.str(), "");
        std::string appended = "before";
        r.writer.AppendLines(appended);
        EXPECT_EQ(appended, "before" + c.expected);
        EXPECT_EQ(r.writer.LinesText().View(), c.expected);
    }
}

TEST(AnnotatedWriter, LineBeingBuiltBecomesARecordOnlyAtEndLine) {
    Session r(0);
    // After a\nb, lineCounter already counts the line of b, but only the line of a is a record
    // until EndLine.
    r.Write({{"c", "a\nb"}});
    EXPECT_EQ(r.writer.LineRecordCount(), 1u);
    EXPECT_EQ(r.writer.lineCounter, 2);

    // Without EndLine the line of b is not part of the output.
    r.writer.WriteLines();
    EXPECT_EQ(r.lines.str(), Num("001") + Span("c", "a") + "\n");
    std::string appended;
    r.writer.AppendLines(appended);
    EXPECT_EQ(appended, Num("001") + Span("c", "a") + "\n");

    // EndLine adds the record without moving lineCounter, since the line of b was counted when it
    // began.
    r.writer.EndLine();
    EXPECT_EQ(r.writer.LineRecordCount(), 2u);
    EXPECT_EQ(r.writer.lineCounter, 2);
    // ClearStream empties the stream so this WriteLines output is checked alone.
    RZAnnotatedDocumentWriter::ClearStream(r.lines);
    r.writer.WriteLines();
    EXPECT_EQ(r.lines.str(), Num("001") + Span("c", "a") + "\n" + Num("002") + Span("c", "b"));
}

// WriteLines leaves the records in place, so a second call writes the whole text again after the
// first.
TEST(AnnotatedWriter, WriteLinesWritesEverythingAgainOnASecondCall) {
    Session r(0);
    r.Write({{"c", "a\nb"}});
    r.writer.EndLine();
    r.writer.WriteLines();
    std::string once = r.lines.str();
    r.writer.WriteLines();
    EXPECT_EQ(r.lines.str(), once + once);
}

TEST(AnnotatedWriter, NumberingGoesOnFromAnEarlierWritersCounter) {
    // The page's split at a parse error: text before the error in one writer, the
    // rest in a second one numbered on from the first.
    Session before(0);
    before.Write({{"lyraxBW", "a\nb"}});
    before.writer.EndLine();
    before.writer.WriteLines();
    Session after(before.writer.lineCounter);
    after.Write({{"lyraxBW", "c\nd", true, "", "lyraxERROR"}});
    after.writer.EndLine();
    after.writer.WriteLines();
    EXPECT_EQ(before.lines.str(),
              Num("001") + Span("lyraxBW", "a") + "\n" + Num("002") + Span("lyraxBW", "b"));
    EXPECT_EQ(after.lines.str(),
              Num("003") + Span("lyraxERROR", "c") + "\n" + Num("004") + Span("lyraxBW", "d"));
}

TEST(AnnotatedWriter, NumberColumnsAreAnchoredByTheNumberWithoutLeadingZeros) {
    // The anchor key of a line is its number text without leading zeros; a number
    // made only of zeros keeps them all. Marked lines always get an anchor.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::int64_t firstLine;
        bool titled;
        std::vector<std::string> anchored;
        std::string expected;
    } cases[] = {
        {"a marked line", 6, true, {}, Anchor("7", "007")},
        {"a line named without zeros", 6, false, {"7"}, Anchor("7", "007")},
        {"a line named with its zeros is not found", 6, false, {"007", "07"}, Num("007")},
        {"signs and blanks are no part of the key", 6, false, {"+7", " 7", "7 ", ""}, Num("007")},
        {"line zero is named by its three zeros", -1, false, {"000"}, Anchor("0", "000")},
        {"line zero is not named by one zero", -1, false, {"0", ""}, Num("000")},
        {"a marked line zero", -1, true, {}, Anchor("0", "000")},
        {"a negative line is zero-filled before its sign", -5, true, {}, Anchor("-4", "0-4")},
        {"a negative line is named by its decimal", -5, false, {"-4"}, Anchor("-4", "0-4")},
        {"a negative line is not named by its column", -5, false, {"0-4"}, Num("0-4")},
        {"a negative line of three characters", -46, true, {}, Anchor("-45", "-45")},
        {"a line past the zero-filled width", 998, false, {"999", "1000"}, Anchor("999", "999")},
        {"the last line number there is",
         top - 1,
         true,
         {},
         Anchor(std::to_string(top), std::to_string(top))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session r(c.firstLine);
        for (const std::string& line : c.anchored) r.writer.anchoredLines.insert(line);
        r.Write({{"c", "x", true, c.titled ? "T" : "", ""}});
        r.writer.EndLine();
        r.writer.WriteLines();
        const std::string expected =
            c.expected + (c.titled ? Titled("c", "T", "x") : Span("c", "x"));
        EXPECT_EQ(r.lines.str(), expected);
        std::string appended;
        r.writer.AppendLines(appended);
        EXPECT_EQ(appended, expected);
    }
}

// Text written after EndLine without a line feed becomes a record with an empty number column and
// no anchor, even with a title and the empty key in anchoredLines. A second EndLine adds an empty
// record, and the leading line feed of the last write closes one more empty-column record before
// numbering goes on at 002.
TEST(AnnotatedWriter, TextAfterAnEndedLineWithoutALineFeedIsAnUnnumberedRecord) {
    Session r(0);
    r.Write({{"c", "a"}});
    r.writer.EndLine();
    r.writer.anchoredLines.insert("");
    r.Write({{"e", "b", true, "T", ""}, {"s", "y", false, "", ""}});
    r.writer.EndLine();
    r.writer.EndLine();
    r.Write({{"c", "\nd"}});
    r.writer.EndLine();
    r.writer.WriteLines();
    EXPECT_EQ(r.lines.str(), Num("001") + Span("c", "a") + Num("") + Titled("e", "T", "b") +
                                 Span("s", "y") + Num("") + Num("") + Span("c", "") + "\n" +
                                 Num("002") + Span("c", "d"));
    EXPECT_EQ(r.writer.lineCounter, 2);
}

// WriteDocumentToken must give exactly what WriteToken gives for RZEscapeHTML of the raw text, cut
// at line feeds and with no first class, in both markup and line count.
TEST(AnnotatedWriter, DocumentTokensAreEscapedThenWrittenAsTokens) {
    struct Case {
        const char* raw;
        const char* title;
    } cases[] = {
        {"<p>", ""},
        {"a < b\n> c\n", "T"},
        {"", "T"},
        {"&amp; \"q\"\r\n\n<", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        Session escaped(0);
        escaped.writer.WriteDocumentToken("c", c.raw, c.title);
        escaped.writer.WriteDocumentToken("d", "x", "");
        escaped.writer.EndLine();
        escaped.writer.WriteLines();
        Session plain(0);
        plain.Write({{"c", RZEscapeHTML(c.raw), true, c.title, ""}, {"d", "x"}});
        plain.writer.EndLine();
        plain.writer.WriteLines();
        EXPECT_EQ(escaped.lines.str(), plain.lines.str());
        EXPECT_EQ(escaped.writer.lineCounter, plain.writer.lineCounter);
    }
}

TEST(AnnotatedWriter, LongLinesAndManyClassesGoOutWhole) {
    // A minified page: one line far longer than the stream's output chunks, with
    // spans of thousands of classes, some of them very long, and titles.
    Session r(0);
    std::string expected;
    const std::string big(300000, 'b');
    for (int i = 0; i < 4500; ++i) {
        const std::string cls = "c" + std::to_string(i % 4200);
        const std::string title = i % 7 == 0 ? "t" + std::to_string(i % 3) : "";
        const std::string text = i % 1000 == 999 ? big : "x" + std::to_string(i);
        r.Write({{cls, text, true, title, ""}});
        expected += title.empty() ? Span(cls, text) : Titled(cls, title, text);
    }
    r.writer.EndLine();
    r.writer.WriteLines();
    expected = Anchor("1", "001") + expected;
    EXPECT_EQ(r.lines.str(), expected);
    std::string appended;
    r.writer.AppendLines(appended);
    EXPECT_EQ(appended, expected);
}

TEST(AnnotatedWriter, ErrorItemsAreWrittenUnchangedWithoutLineEnds) {
    // WriteErrorItem wraps each item in li tags without escaping or line ends, skips empty items,
    // and writes nothing to the lines stream.
    Session r(0);
    r.writer.WriteErrorItem("");
    EXPECT_EQ(r.errors.str(), "");
    r.writer.WriteErrorItem("unclosed &lt;p&gt; <a href=\"#aroundline3\">line 3</a>");
    r.writer.WriteErrorItem("");
    r.writer.WriteErrorItem("second");
    EXPECT_EQ(r.errors.str(),
              "<li>unclosed &lt;p&gt; <a href=\"#aroundline3\">line 3</a></li><li>second</li>");
    EXPECT_EQ(r.lines.str(), "");
}

TEST(AnnotatedWriter, LaterErrorForALineReplacesTheEarlierOne) {
    Session r(0);
    r.writer.SetLineError(3, "first");
    r.writer.SetLineError(12, "other");
    r.writer.SetLineError(3, "second");
    std::map<std::string, std::string> expected{{"around line 3", "second"},
                                                {"around line 12", "other"}};
    EXPECT_EQ(r.writer.errorsByLine, expected);
    EXPECT_EQ(RZAnnotatedDocumentWriter::LineKey(1000), "around line 1000");
}

TEST(AnnotatedWriter, AnchoredLinesComeFromTheErrorListLinks) {
    struct Case {
        const char* what;
        std::vector<std::string> appends;  // error-list text, collected after each
        std::set<std::string> expected;
    } cases[] = {
        {"one link", {"<li><a href=\"#aroundline12\">x</a></li>"}, {"12"}},
        {"several links in several items",
         {"<li><a href=\"#aroundline3\">a</a> <a href=\"#aroundline5\">b</a></li>", "<li>none</li>",
          "<li><a href=\"#aroundline3\">again</a></li>"},
         {"3", "5"}},
        {"a link without a closing quote adds nothing", {"<a href=\"#aroundline7"}, {}},
        {"a link whose quote arrives later is read then",
         {"<a href=\"#aroundline7", "7\">x</a>"},
         {"77"}},
        {"a link cut inside its beginning is read once complete",
         {"<a hr", "ef=\"#around", "line9\">"},
         {"9"}},
        {"text without links", {"<li>plain</li>", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session r(0);
        // Each piece is appended to the error stream and collected twice. A link counts only once
        // its closing quote has arrived, so a link cut after aroundline7 and finished by 7 and a
        // quote adds 77. Repeated collections and repeated links add no duplicate.
        for (const std::string& piece : c.appends) {
            r.errors << piece;
            r.writer.CollectAnchoredLines();
            r.writer.CollectAnchoredLines();
        }
        EXPECT_EQ(r.writer.anchoredLines, c.expected);
    }
}

TEST(AnnotatedWriter, ClearStreamEmptiesTextAndErrorState) {
    // ClearStream empties the text and resets the fail state; without the reset, the later write
    // of d would be ignored.
    std::ostringstream s;
    s << "abc";
    s.setstate(std::ios::failbit);
    RZAnnotatedDocumentWriter::ClearStream(s);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.str(), "");
    s << "d";
    EXPECT_EQ(s.str(), "d");
}
