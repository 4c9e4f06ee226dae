// RZAnnotatedDocumentWriter builds the checker's numbered source view: callers
// hand it escaped tokens in document order, it cuts them into lines at line
// feeds, numbers the lines and at the end writes every line with its number
// column to the caller's stream. It also carries what the renderer leaves for the
// checker page: errors by line, the lines that need an anchor, the line counter.
// The writer owns its line records; the two output streams belong to the caller
// and must outlive the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// One finished line of the view.
struct RZAnnotatedLine {
    // Line number zero-filled to at least three digits; empty when the line was
    // never numbered (text that arrived before any line-cut token).
    std::string numberText;
    // The line's spans, ending with a line feed when the line ended with one.
    std::string html;
    // A token on this line carries a title (a tooltip), so the number gets an anchor.
    bool marked = false;
};

class RZAnnotatedDocumentWriter {
  public:
    // Numbering goes on from firstLineNumber: the first line gets firstLineNumber + 1.
    RZAnnotatedDocumentWriter(std::ostream& linesOut, std::ostringstream& errorListOut,
                              std::int64_t firstLineNumber);
    RZAnnotatedDocumentWriter(const RZAnnotatedDocumentWriter&) = delete;
    RZAnnotatedDocumentWriter& operator=(const RZAnnotatedDocumentWriter&) = delete;
    ~RZAnnotatedDocumentWriter();

    // Appends one token as <span class="cls" title="title" >text</span> (no title
    // attribute when the title is empty). The text must already be escaped for
    // HTML; class, title and text go out unchanged.
    // With cutLines the token is cut at every line feed, each piece becomes its own
    // span on its own line, lines are begun and numbered as text arrives, a title
    // marks the line of the token's first piece, and firstClass (when not empty)
    // replaces cls for the first piece only. An empty text then writes nothing.
    // Without cutLines the whole text is one span on the line being built.
    void WriteToken(std::string_view cls, std::string_view text, bool cutLines,
                    std::string_view title, std::string_view firstClass);
    // Writes "<li>" + item + "</li>" to the error list; an empty item writes nothing.
    // The item is markup (warnings link to line anchors) and goes out unchanged.
    void WriteErrorItem(std::string_view item);
    // Stores the line being built as a record. Call it once after the last token,
    // or that line is not written by WriteLines.
    void EndLine();
    // Writes every record, number column first, to linesOut. Records stay, so a
    // second call writes everything again.
    void WriteLines();
    // The same text as WriteLines, appended to a string that is grown once to its
    // final size: for a caller that wants the text anyway, this saves the stream's
    // step-wise growth and the copy out of it (the view is several times the size
    // of the document, so those copies are a large part of a check's cost).
    void AppendLines(std::string& out) const;
    // Empties a string stream and clears its error state.
    static void ClearStream(std::ostringstream& stream);

    // "around line " followed by the line number: the key of errorsByLine.
    static std::string LineKey(std::int64_t line);
    // errorsByLine[LineKey(line)] = message; a later message for a line replaces
    // the earlier one.
    void SetLineError(std::int64_t line, std::string_view message);
    // Puts into anchoredLines the text after every href="#aroundline up to the next
    // double quote in errorListOut. Only text appended since the last call is read
    // (a link cut off at the end is read again once its quote arrives), so calling
    // it at every node costs time in proportion to the list, not to nodes times
    // list, and ends with the same set as reading the whole list each time.
    void CollectAnchoredLines();

    // A deque rather than a vector: records are never moved once stored, which
    // spares the copies of a growing vector on documents of many lines.
    std::deque<RZAnnotatedLine> lineRecords;
    std::ostream* linesOut;
    std::ostringstream* errorListOut;
    // The line being built. Plain strings rather than string streams: appends are
    // the writer's inner loop and a string append costs a fraction of a stream insert.
    std::string numberStream;
    std::string lineStream;
    bool lineOpen = false;
    bool lineMarked = false;
    // Number of the last line begun.
    std::int64_t lineCounter;
    bool numberingStarted = false;
    bool atLineStart = false;
    // The renderer's own note: the last CSS declaration check passed.
    bool cssValueValid = false;
    // "around line N" -> message, filled by the renderer, read by the page.
    std::map<std::string, std::string> errorsByLine;
    // Line numbers in decimal without leading zeros; these lines get an anchor even
    // when no token on them carries a title.
    std::set<std::string> anchoredLines;

  private:
    void AppendSpan(std::string_view cls, std::string_view title, std::string_view piece);
    void BeginLine();
    // Whether the record's number column gets an anchor, and the anchor's number.
    bool AnchorOf(const RZAnnotatedLine& record, std::int64_t& number) const;
    void AppendNumberColumn(std::string& out, const RZAnnotatedLine& record) const;

    // Where CollectAnchoredLines goes on reading errorListOut.
    std::size_t anchorScanFrom = 0;
};
