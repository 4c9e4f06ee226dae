// RZAnnotatedDocumentWriter builds the checker's numbered source view: callers
// hand it tokens in document order, it cuts them into lines at line feeds,
// numbers the lines and at the end writes every line with its number column to
// the caller's stream or string. It also carries what the renderer leaves for the
// checker page: errors by line, the lines that need an anchor, the line counter.
// The writer owns its records; the two output streams belong to the caller and
// must outlive the writer.
//
// The view is several times the size of the document, almost all of it span
// markup, so it is not built until it is written: a token is kept as its text in
// one buffer and a few bytes of record (class, length, title, line end), and the
// markup is made once, straight into the output. The writer keeps copies of
// everything it is given, so the parse tree and the document text may be freed
// once the tokens are written, before the view is.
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
#include <unordered_map>
#include <vector>

#include "core/shared_text.h"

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
    // WriteToken with cutLines and no first class for text as the document has it:
    // "<" and ">" are escaped on the way in (HTMLEscapeSet::kMarkupBrackets).
    void WriteDocumentToken(std::string_view cls, std::string_view raw, std::string_view title);
    // The same with the class given by its ClassId, for a caller that writes many
    // tokens of few classes and looks each class up once.
    void WriteDocumentToken(std::uint32_t classId, std::string_view raw, std::string_view title);
    // The number this writer knows the class by, made on first use; valid for the
    // life of the writer.
    std::uint32_t ClassId(std::string_view cls);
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
    // step-wise growth and the copy out of it.
    void AppendLines(std::string& out) const;
    // The same text as a shared text written once into fresh memory, which is
    // not zero-filled first: the form a page keeps and its answers send.
    zorbel::SharedText LinesText() const;
    // A hint before the first token: the size of the document to be written, so
    // that the records are allocated once instead of growing step by step
    // (fresh memory is a large part of the cost of a big document).
    void ReserveForDocument(std::size_t documentBytes);
    // Number of records stored by EndLine (explicit or at the start of a new line).
    std::size_t LineRecordCount() const { return lines.size(); }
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

    std::ostream* linesOut;
    std::ostringstream* errorListOut;
    // Number of the last line begun.
    std::int64_t lineCounter;
    // The renderer's own note: the last CSS declaration check passed.
    bool cssValueValid = false;
    // "around line N" -> message, filled by the renderer, read by the page.
    std::map<std::string, std::string> errorsByLine;
    // Line numbers in decimal without leading zeros; these lines get an anchor even
    // when no token on them carries a title.
    std::set<std::string> anchoredLines;

  private:
    // A stored line: its spans' words end before pieceEnd; the flags say whether
    // it got a number and whether a token on it carries a title.
    struct Line {
        std::uint64_t pieceEndAndFlags;
        std::int64_t number;
    };
    struct TitleRef {
        std::size_t offset;
        std::size_t length;
    };
    static std::size_t RecentSlot(std::string_view cls);
    void AddPiece(std::uint32_t classId, std::size_t length, bool titled, bool endsLine);
    // Cuts the pieceText bytes from `from` on (the token just appended) into pieces.
    void CutToken(std::uint32_t classId, std::uint32_t firstId, std::string_view title,
                  std::size_t from);
    void SetTitle(std::string_view title);
    void BeginLine();
    // Line numbers named in anchoredLines, sorted: the lines whose key they are.
    std::vector<std::int64_t> AnchoredNumbers() const;
    template <class Out>
    void EmitLines(Out& out, const std::vector<std::int64_t>& anchored) const;
    std::size_t NumberColumnsSize(const std::vector<std::int64_t>& anchored) const;

    // Texts of all pieces, in order, with the line feeds that end lines.
    std::string pieceText;
    // A span is one 32-bit word (flags, class, length of its text, which is the
    // next bytes of pieceText, followed there by the line feed when the span ends its
    // line), so that the records stay a fraction of the markup they stand for. A
    // class or length too large for the word follows it in three more words.
    std::vector<std::uint32_t> pieces;
    std::vector<Line> lines;
    // Titles, one reference per titled piece, in order.
    std::string titleText;
    std::vector<TitleRef> titles;
    // Class i is written as openTags[i] ("<span class=\"cls\" >"), and named
    // names[i]: views into openTagStore, whose strings never move, so that they
    // also serve as the keys of classIds.
    std::deque<std::string> openTagStore;
    std::vector<std::string_view> openTags;
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::uint32_t> classIds;
    // Class ids by RecentSlot of their name; an entry is checked against names.
    static constexpr std::size_t kRecentClasses = 64;
    std::uint32_t recentClasses[kRecentClasses] = {};
    // Bytes of markup of all pieces, and of those of the stored lines.
    std::size_t markupBytes = 0;
    std::size_t storedMarkupBytes = 0;

    bool lineOpen = false;
    bool lineMarked = false;
    // A line was begun and its number is not yet stored with a record.
    bool numberPending = false;
    std::int64_t pendingNumber = 0;
    bool numberingStarted = false;
    bool atLineStart = false;
    // Where CollectAnchoredLines goes on reading errorListOut.
    std::size_t anchorScanFrom = 0;
};
