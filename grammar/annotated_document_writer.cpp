#include "grammar/annotated_document_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Number columns are at least this wide, zero-filled: 007, 123, 1000.
constexpr std::size_t kNumberMinDigits = 3;
// A line buffer that grew past this (one very long line, a minified page) is
// given back after the line is stored instead of being kept for the next line.
constexpr std::size_t kKeptLineBuffer = std::size_t{1} << 20;
// WriteLines gathers output into chunks of about this size before each write.
constexpr std::size_t kOutputChunk = std::size_t{64} << 10;

constexpr std::string_view kAnchorLink = "href=\"#aroundline";
constexpr std::string_view kNumberColumnStart = "<span class=\"lyraxlinenbr\" >";
constexpr std::string_view kAnchorStart = "<a href=\"#\" name=\"aroundline";
constexpr std::string_view kAnchorMiddle = "\">";
constexpr std::string_view kAnchorEnd = "</a>";
constexpr std::string_view kNumberColumnEnd = "&nbsp;|&nbsp;</span>";

std::string_view DecimalOf(std::int64_t value, char (&buffer)[24]) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// The number text without its leading blanks and zeros; a text made only of
// those stays as it is.
std::string_view AnchorKey(std::string_view numberText) {
    std::size_t first = numberText.find_first_not_of(" 0");
    return first == std::string_view::npos ? numberText : numberText.substr(first);
}

}  // namespace

RZAnnotatedDocumentWriter::RZAnnotatedDocumentWriter(std::ostream& linesOut_,
                                                     std::ostringstream& errorListOut_,
                                                     std::int64_t firstLineNumber)
    : linesOut(&linesOut_), errorListOut(&errorListOut_), lineCounter(firstLineNumber) {}

RZAnnotatedDocumentWriter::~RZAnnotatedDocumentWriter() = default;

void RZAnnotatedDocumentWriter::AppendSpan(std::string_view cls, std::string_view title,
                                           std::string_view piece) {
    lineStream.append("<span class=\"").append(cls).append("\" ");
    if (!title.empty()) lineStream.append("title=\"").append(title).append("\" ");
    lineStream.append(">").append(piece).append("</span>");
}

void RZAnnotatedDocumentWriter::BeginLine() {
    if (lineOpen) EndLine();
    ++lineCounter;
    char buffer[24];
    std::string_view digits = DecimalOf(lineCounter, buffer);
    if (digits.size() < kNumberMinDigits)
        numberStream.append(kNumberMinDigits - digits.size(), '0');
    numberStream.append(digits);
    atLineStart = false;
    lineOpen = true;
}

void RZAnnotatedDocumentWriter::WriteToken(std::string_view cls, std::string_view text,
                                           bool cutLines, std::string_view title,
                                           std::string_view firstClass) {
    if (!cutLines) {
        AppendSpan(cls, title, text);
        return;
    }
    if (text.empty()) return;
    if (!numberingStarted) {
        numberingStarted = true;
        atLineStart = true;
    }
    bool firstPiece = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
        std::size_t end =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                : text.size();
        if (atLineStart) BeginLine();
        // Marked after the line is begun, so the mark belongs to the line that
        // receives the piece, not to the line before it.
        if (firstPiece && !title.empty()) lineMarked = true;
        std::string_view pieceClass = cls;
        if (!firstClass.empty()) {
            pieceClass = firstClass;
            firstClass = {};
        }
        AppendSpan(pieceClass, title, text.substr(pos, end - pos));
        firstPiece = false;
        if (!hit) break;
        lineStream.push_back('\n');
        atLineStart = true;
        pos = end + 1;
    }
}

void RZAnnotatedDocumentWriter::WriteErrorItem(std::string_view item) {
    if (item.empty()) return;
    *errorListOut << "<li>" << item << "</li>";
}

void RZAnnotatedDocumentWriter::EndLine() {
    RZAnnotatedLine& record = lineRecords.emplace_back();
    if (lineOpen) {
        record.numberText = numberStream;
        record.marked = lineMarked;
    }
    record.html = lineStream;
    lineMarked = false;
    numberStream.clear();
    lineStream.clear();
    if (lineStream.capacity() > kKeptLineBuffer) std::string().swap(lineStream);
}

bool RZAnnotatedDocumentWriter::AnchorOf(const RZAnnotatedLine& record,
                                         std::int64_t& number) const {
    std::string_view key = AnchorKey(record.numberText);
    if (!record.marked &&
        (anchoredLines.empty() || anchoredLines.find(std::string(key)) == anchoredLines.end())) {
        return false;
    }
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    return !key.empty() && ec == std::errc() && end == key.data() + key.size();
}

void RZAnnotatedDocumentWriter::AppendNumberColumn(std::string& out,
                                                   const RZAnnotatedLine& record) const {
    std::int64_t number = 0;
    out.append(kNumberColumnStart);
    if (AnchorOf(record, number)) {
        char buffer[24];
        out.append(kAnchorStart)
            .append(DecimalOf(number, buffer))
            .append(kAnchorMiddle)
            .append(record.numberText)
            .append(kAnchorEnd);
    } else {
        out.append(record.numberText);
    }
    out.append(kNumberColumnEnd);
}

void RZAnnotatedDocumentWriter::WriteLines() {
    std::string chunk;
    chunk.reserve(2 * kOutputChunk);
    auto flush = [&] {
        linesOut->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
    };
    for (const RZAnnotatedLine& record : lineRecords) {
        AppendNumberColumn(chunk, record);
        if (record.html.size() > kOutputChunk) {
            flush();
            linesOut->write(record.html.data(), static_cast<std::streamsize>(record.html.size()));
        } else {
            chunk.append(record.html);
            if (chunk.size() >= kOutputChunk) flush();
        }
    }
    flush();
}

void RZAnnotatedDocumentWriter::AppendLines(std::string& out) const {
    std::size_t total = 0;
    char buffer[24];
    for (const RZAnnotatedLine& record : lineRecords) {
        std::int64_t number = 0;
        total += kNumberColumnStart.size() + record.numberText.size() + kNumberColumnEnd.size() +
                 record.html.size();
        if (AnchorOf(record, number)) {
            total += kAnchorStart.size() + DecimalOf(number, buffer).size() + kAnchorMiddle.size() +
                     kAnchorEnd.size();
        }
    }
    out.reserve(out.size() + total);
    for (const RZAnnotatedLine& record : lineRecords) {
        AppendNumberColumn(out, record);
        out.append(record.html);
    }
}

void RZAnnotatedDocumentWriter::ClearStream(std::ostringstream& stream) {
    stream.str(std::string());
    stream.clear();
}

std::string RZAnnotatedDocumentWriter::LineKey(std::int64_t line) {
    char buffer[24];
    return std::string("around line ").append(DecimalOf(line, buffer));
}

void RZAnnotatedDocumentWriter::SetLineError(std::int64_t line, std::string_view message) {
    errorsByLine[LineKey(line)] = std::string(message);
}

void RZAnnotatedDocumentWriter::CollectAnchoredLines() {
    std::string_view list = errorListOut->view();
    // A caller that emptied the stream starts the reading over.
    if (anchorScanFrom > list.size()) anchorScanFrom = 0;
    std::size_t pos = anchorScanFrom;
    for (;;) {
        std::size_t link = list.find(kAnchorLink, pos);
        if (link == std::string_view::npos) {
            // A link whose beginning is already there but not its end is found
            // again next time.
            std::size_t tail = kAnchorLink.size() - 1;
            anchorScanFrom = list.size() > tail ? std::max(pos, list.size() - tail) : pos;
            return;
        }
        std::size_t from = link + kAnchorLink.size();
        std::size_t quote = list.find('"', from);
        if (quote == std::string_view::npos) {
            anchorScanFrom = link;
            return;
        }
        anchoredLines.emplace(list.substr(from, quote - from));
        pos = from;
    }
}
