#include "grammar/annotated_document_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/exception.h"
#include "core/text.h"
#include "grammar/memory_sink.h"

namespace {

// Number columns are at least this wide, zero-filled: 007, 123, 1000.
constexpr std::size_t kNumberMinDigits = 3;
// WriteLines gathers output into chunks of about this size before each write.
constexpr std::size_t kOutputChunk = std::size_t{64} << 10;

// A span's word: flags in the low bits, then the class, then the text's length.
constexpr std::uint32_t kEndsLine = 1;
constexpr std::uint32_t kTitled = 2;
constexpr int kClassShift = 2;
constexpr int kLengthShift = 14;
// A class field of all ones says that class and length follow in three words.
constexpr std::uint32_t kWideClass = (std::uint32_t{1} << (kLengthShift - kClassShift)) - 1;
constexpr std::uint32_t kWideLength = (std::uint32_t{1} << (32 - kLengthShift)) - 1;
// Reservation per document byte, from the pages the checker sees (about one
// span in three bytes, a line in 40); capped so that a huge document does not
// ask for more address space than a machine lends.
constexpr std::size_t kSpansPerDocumentByteDivisor = 2;
constexpr std::size_t kLinesPerDocumentByteDivisor = 32;
constexpr std::size_t kMaxReservedBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxClasses = 0xFFFFFFFFu;
// Line flags, above the piece index.
constexpr std::uint64_t kNumbered = std::uint64_t{1} << 63;
constexpr std::uint64_t kMarked = std::uint64_t{1} << 62;
constexpr std::uint64_t kPieceMask = kMarked - 1;

// Document text is shown as source: only what could open markup is escaped.
constexpr zorbel::HTMLEscapeSet kDocumentTextEscape = zorbel::HTMLEscapeSet::kMarkupBrackets;

// The characters that make a document token more than one piece copied as it is.
constexpr auto kEscapedOrCut = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] =
            c == '\n' || !zorbel::HTMLEscapeOf(kDocumentTextEscape, static_cast<char>(c)).empty();
    return table;
}();

constexpr std::string_view kAnchorLink = "href=\"#aroundline";
constexpr std::string_view kNumberColumnStart = "<span class=\"lyraxlinenbr\" >";
constexpr std::string_view kAnchorStart = "<a href=\"#\" name=\"aroundline";
constexpr std::string_view kAnchorMiddle = "\">";
constexpr std::string_view kAnchorEnd = "</a>";
constexpr std::string_view kNumberColumnEnd = "&nbsp;|&nbsp;</span>";
constexpr std::string_view kSpanStart = "<span class=\"";
constexpr std::string_view kClassEnd = "\" >";
constexpr std::string_view kTitleStart = "title=\"";
constexpr std::string_view kTitleEnd = "\" >";
constexpr std::string_view kSpanEnd = "</span>";
constexpr std::string_view kSpanEndLine = "</span>\n";

// Number texts are made in buffers of 24 bytes (a sign and 20 digits at most), and
// their sizes are clamped to the buffer: a bound the optimiser can see, so that
// copying one through the sink's paths for longer texts plainly reads nothing past
// the buffer (g++ 12 at -O3 warns of such reads otherwise).
std::string_view TextInBuffer(const char (&buffer)[24], std::size_t size) {
    return std::string_view(buffer, std::min(size, sizeof buffer));
}

std::string_view DecimalOf(std::int64_t value, char (&buffer)[24]) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return TextInBuffer(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// The number column's text: the number zero-filled to the minimum width (a
// negative number gets its zeros before the sign, as it always has).
std::string_view NumberTextOf(std::int64_t number, char (&buffer)[24]) {
    char digitsBuffer[24];
    std::string_view digits = DecimalOf(number, digitsBuffer);
    std::size_t zeros = digits.size() < kNumberMinDigits ? kNumberMinDigits - digits.size() : 0;
    std::memset(buffer, '0', zeros);
    std::memcpy(buffer + zeros, digits.data(), digits.size());
    return TextInBuffer(buffer, zeros + digits.size());
}

// Whether each line number in turn is among the sorted anchored numbers: lines
// come in rising order, so a cursor that moves on answers in constant time per
// line; a number lower than the last one asked is searched from the start.
class AnchorCursor {
  public:
    explicit AnchorCursor(const std::vector<std::int64_t>& anchored_) : anchored(anchored_) {}
    bool Has(std::int64_t number) {
        if (number < last) {
            next = static_cast<std::size_t>(
                std::lower_bound(anchored.begin(), anchored.end(), number) - anchored.begin());
        } else {
            while (next < anchored.size() && anchored[next] < number) ++next;
        }
        last = number;
        return next < anchored.size() && anchored[next] == number;
    }

  private:
    const std::vector<std::int64_t>& anchored;
    std::size_t next = 0;
    std::int64_t last = INT64_MIN;
};

// Characters of the decimal form of value, sign included, as DecimalOf writes it.
std::size_t DecimalSize(std::int64_t value) {
    std::size_t size = value < 0 ? 2 : 1;
    // Counted on the magnitude, negated as unsigned so that INT64_MIN is safe.
    std::uint64_t rest =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    while (rest >= 10) {
        rest /= 10;
        ++size;
    }
    return size;
}

// Gathers the output in a buffer small enough to stay in the cache and hands it
// on a chunk at a time; a text larger than a chunk goes on directly. The target
// takes (data, size).
template <class Target>
class ChunkSink {
  public:
    explicit ChunkSink(Target target_)
        : target(target_), buffer(std::make_unique<char[]>(kOutputChunk)) {}
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;
    ~ChunkSink() { Flush(); }
    void Put(std::string_view text) {
        if (text.size() > kOutputChunk - used) {
            Flush();
            if (text.size() > kOutputChunk) {
                target(text.data(), text.size());
                return;
            }
        }
        std::memcpy(buffer.get() + used, text.data(), text.size());
        used += text.size();
    }
    void Flush() {
        if (used != 0) target(buffer.get(), used);
        used = 0;
    }

  private:
    Target target;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
};

}  // namespace

RZAnnotatedDocumentWriter::RZAnnotatedDocumentWriter(std::ostream& linesOut_,
                                                     std::ostringstream& errorListOut_,
                                                     std::int64_t firstLineNumber)
    : linesOut(&linesOut_), errorListOut(&errorListOut_), lineCounter(firstLineNumber) {}

RZAnnotatedDocumentWriter::~RZAnnotatedDocumentWriter() = default;

std::uint32_t RZAnnotatedDocumentWriter::ClassId(std::string_view cls) {
    // A page uses a few dozen classes, which a small table keyed by the length and
    // two characters tells apart almost always; the map is the fallback.
    std::uint32_t& recent = recentClasses[RecentSlot(cls)];
    if (recent < names.size() && names[recent] == cls) return recent;
    auto found = classIds.find(cls);
    if (found != classIds.end()) {
        recent = found->second;
        return recent;
    }
    if (names.size() >= kMaxClasses) throw RZException("annotated view: too many token classes");
    const auto id = static_cast<std::uint32_t>(names.size());
    const std::string& open =
        openTagStore.emplace_back(std::string(kSpanStart).append(cls).append(kClassEnd));
    openTags.push_back(open);
    names.push_back(std::string_view(open).substr(kSpanStart.size(), cls.size()));
    classIds.emplace(names.back(), id);
    recent = id;
    return id;
}

std::size_t RZAnnotatedDocumentWriter::RecentSlot(std::string_view cls) {
    if (cls.empty()) return 0;
    const auto last = static_cast<unsigned char>(cls.back());
    const auto middle = static_cast<unsigned char>(cls[cls.size() / 2]);
    return (cls.size() * 7 + last * 3 + middle) % kRecentClasses;
}

void RZAnnotatedDocumentWriter::SetTitle(std::string_view title) {
    // Every piece of a token, and often the tokens after it, share one title.
    if (titles.empty() ||
        std::string_view(titleText).substr(titles.back().offset, titles.back().length) != title) {
        titles.push_back({titleText.size(), title.size()});
        titleText.append(title);
    } else {
        titles.push_back(titles.back());
    }
}

void RZAnnotatedDocumentWriter::AddPiece(std::uint32_t classId, std::size_t length, bool titled,
                                         bool endsLine) {
    const std::uint32_t flags = (endsLine ? kEndsLine : 0) | (titled ? kTitled : 0);
    if (classId < kWideClass && length < kWideLength) {
        pieces.push_back(flags | (classId << kClassShift) |
                         (static_cast<std::uint32_t>(length) << kLengthShift));
    } else {
        pieces.push_back(flags | (kWideClass << kClassShift));
        pieces.push_back(classId);
        pieces.push_back(static_cast<std::uint32_t>(length));
        pieces.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(length) >> 32));
    }
    markupBytes +=
        openTags[classId].size() + length + (endsLine ? kSpanEndLine.size() : kSpanEnd.size());
    if (titled) markupBytes += kTitleStart.size() + titles.back().length + kTitleEnd.size() - 1;
}

void RZAnnotatedDocumentWriter::ReserveForDocument(std::size_t documentBytes) {
    auto capped = [](std::size_t count, std::size_t size) {
        return std::min(count, kMaxReservedBytes / size);
    };
    pieceText.reserve(capped(documentBytes + documentBytes / 2, 1));
    pieces.reserve(capped(documentBytes / kSpansPerDocumentByteDivisor, sizeof(std::uint32_t)));
    lines.reserve(capped(documentBytes / kLinesPerDocumentByteDivisor, sizeof(Line)));
}

void RZAnnotatedDocumentWriter::BeginLine() {
    if (lineOpen) EndLine();
    ++lineCounter;
    pendingNumber = lineCounter;
    numberPending = true;
    atLineStart = false;
    lineOpen = true;
}

void RZAnnotatedDocumentWriter::CutToken(std::uint32_t classId, std::uint32_t firstId,
                                         std::string_view title, std::size_t from) {
    if (!numberingStarted) {
        numberingStarted = true;
        atLineStart = true;
    }
    const bool titled = !title.empty();
    bool firstPiece = true;
    std::size_t pos = from;
    const std::size_t end = pieceText.size();
    while (pos < end) {
        const void* hit = std::memchr(pieceText.data() + pos, '\n', end - pos);
        std::size_t pieceEnd =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - pieceText.data()) : end;
        if (atLineStart) BeginLine();
        // Marked after the line is begun, so the mark belongs to the line that
        // receives the piece, not to the line before it.
        if (firstPiece && titled) lineMarked = true;
        if (titled) SetTitle(title);
        AddPiece(firstPiece ? firstId : classId, pieceEnd - pos, titled, hit != nullptr);
        firstPiece = false;
        if (!hit) break;
        atLineStart = true;
        pos = pieceEnd + 1;
    }
}

void RZAnnotatedDocumentWriter::WriteToken(std::string_view cls, std::string_view text,
                                           bool cutLines, std::string_view title,
                                           std::string_view firstClass) {
    if (!cutLines) {
        pieceText.append(text);
        if (!title.empty()) SetTitle(title);
        AddPiece(ClassId(cls), text.size(), !title.empty(), false);
        return;
    }
    if (text.empty()) return;
    const std::size_t from = pieceText.size();
    pieceText.append(text);
    const std::uint32_t classId = ClassId(cls);
    CutToken(classId, firstClass.empty() ? classId : ClassId(firstClass), title, from);
}

void RZAnnotatedDocumentWriter::WriteDocumentToken(std::string_view cls, std::string_view raw,
                                                   std::string_view title) {
    if (raw.empty()) return;
    WriteDocumentToken(ClassId(cls), raw, title);
}

void RZAnnotatedDocumentWriter::WriteDocumentToken(std::uint32_t classId, std::string_view raw,
                                                   std::string_view title) {
    if (raw.empty()) return;
    bool plain = true;
    for (char c : raw) {
        if (kEscapedOrCut[static_cast<unsigned char>(c)]) {
            plain = false;
            break;
        }
    }
    if (!plain) {
        const std::size_t from = pieceText.size();
        zorbel::AppendEscapedHTML(pieceText, raw, kDocumentTextEscape);
        CutToken(classId, classId, title, from);
        return;
    }
    // Most tokens need neither escape nor cut: one piece, the text copied as it is.
    if (!numberingStarted) {
        numberingStarted = true;
        atLineStart = true;
    }
    if (atLineStart) BeginLine();
    pieceText.append(raw);
    const bool titled = !title.empty();
    if (titled) {
        lineMarked = true;
        SetTitle(title);
    }
    AddPiece(classId, raw.size(), titled, false);
}

void RZAnnotatedDocumentWriter::WriteErrorItem(std::string_view item) {
    if (item.empty()) return;
    *errorListOut << "<li>" << item << "</li>";
}

void RZAnnotatedDocumentWriter::EndLine() {
    std::uint64_t flags = 0;
    if (numberPending) {
        flags |= kNumbered;
        if (lineOpen && lineMarked) flags |= kMarked;
    }
    lines.push_back(
        {static_cast<std::uint64_t>(pieces.size()) | flags, numberPending ? pendingNumber : 0});
    storedMarkupBytes = markupBytes;
    numberPending = false;
    lineMarked = false;
}

std::vector<std::int64_t> RZAnnotatedDocumentWriter::AnchoredNumbers() const {
    // A line's key is its number text without leading zeros, or "000" for line
    // zero; so an entry names line n only when it is n in plain decimal.
    std::vector<std::int64_t> numbers;
    for (const std::string& key : anchoredLines) {
        if (key == "000") {
            numbers.push_back(0);
            continue;
        }
        std::int64_t number = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size() || number == 0) continue;
        char buffer[24];
        if (DecimalOf(number, buffer) == key) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::size_t RZAnnotatedDocumentWriter::NumberColumnsSize(
    const std::vector<std::int64_t>& anchored) const {
    std::size_t total = 0;
    AnchorCursor anchors(anchored);
    for (const Line& line : lines) {
        total += kNumberColumnStart.size() + kNumberColumnEnd.size();
        if (!(line.pieceEndAndFlags & kNumbered)) continue;
        const std::size_t digits = DecimalSize(line.number);
        total += std::max(digits, kNumberMinDigits);
        // The cursor is asked for every numbered line, as EmitLines asks it.
        const bool listed = anchors.Has(line.number);
        if ((line.pieceEndAndFlags & kMarked) || listed)
            total += kAnchorStart.size() + digits + kAnchorMiddle.size() + kAnchorEnd.size();
    }
    return total;
}

template <class Out>
void RZAnnotatedDocumentWriter::EmitLines(Out& out,
                                          const std::vector<std::int64_t>& anchored) const {
    const std::string_view text = pieceText;
    const std::string_view titleView = titleText;
    std::size_t textPos = 0;
    std::size_t title = 0;
    std::size_t piece = 0;
    AnchorCursor anchors(anchored);
    for (const Line& line : lines) {
        out.Put(kNumberColumnStart);
        if (line.pieceEndAndFlags & kNumbered) {
            char numberBuffer[24];
            std::string_view numberText = NumberTextOf(line.number, numberBuffer);
            const bool listed = anchors.Has(line.number);
            if ((line.pieceEndAndFlags & kMarked) || listed) {
                char buffer[24];
                out.Put(kAnchorStart);
                out.Put(DecimalOf(line.number, buffer));
                out.Put(kAnchorMiddle);
                out.Put(numberText);
                out.Put(kAnchorEnd);
            } else {
                out.Put(numberText);
            }
        }
        out.Put(kNumberColumnEnd);
        const std::size_t pieceEnd = line.pieceEndAndFlags & kPieceMask;
        while (piece < pieceEnd) {
            const std::uint32_t word = pieces[piece++];
            std::uint32_t classId = (word >> kClassShift) & kWideClass;
            std::size_t length = word >> kLengthShift;
            if (classId == kWideClass) {
                classId = pieces[piece];
                length = pieces[piece + 1] | (static_cast<std::uint64_t>(pieces[piece + 2]) << 32);
                piece += 3;
            }
            const std::string_view open = openTags[classId];
            if (word & kTitled) {
                const TitleRef& ref = titles[title++];
                out.Put(open.substr(0, open.size() - 1));
                out.Put(kTitleStart);
                out.Put(titleView.substr(ref.offset, ref.length));
                out.Put(kTitleEnd);
            } else {
                out.Put(open);
            }
            out.Put(text.substr(textPos, length));
            textPos += length;
            if (word & kEndsLine) {
                out.Put(kSpanEndLine);
                ++textPos;
            } else {
                out.Put(kSpanEnd);
            }
        }
    }
}

void RZAnnotatedDocumentWriter::WriteLines() {
    std::ostream& stream = *linesOut;
    ChunkSink sink([&stream](const char* data, std::size_t size) {
        stream.write(data, static_cast<std::streamsize>(size));
    });
    EmitLines(sink, AnchoredNumbers());
}

void RZAnnotatedDocumentWriter::AppendLines(std::string& out) const {
    const std::vector<std::int64_t> anchored = AnchoredNumbers();
    const std::size_t start = out.size();
    // Sized first and written in place: measured faster than appending chunks.
    out.resize(start + storedMarkupBytes + NumberColumnsSize(anchored));
    zorbel::MemorySink sink(out.data() + start, out.data() + out.size());
    EmitLines(sink, anchored);
    // The sizes are counted as the records are made; a mismatch is a bug here.
    if (sink.End() != out.data() + out.size()) throw RZException(zorbel::MemorySink::kMiscounted);
}

zorbel::SharedText RZAnnotatedDocumentWriter::LinesText() const {
    const std::vector<std::int64_t> anchored = AnchoredNumbers();
    const std::size_t size = storedMarkupBytes + NumberColumnsSize(anchored);
    return zorbel::SharedText::Written(size, [&](char* begin) {
        zorbel::MemorySink sink(begin, begin + size);
        EmitLines(sink, anchored);
        if (sink.End() != begin + size) throw RZException(zorbel::MemorySink::kMiscounted);
    });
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
        // Many warnings name the same lines: look before making a set entry.
        std::string key(list.substr(from, quote - from));
        auto at = anchoredLines.lower_bound(key);
        if (at == anchoredLines.end() || *at != key) anchoredLines.emplace_hint(at, std::move(key));
        pos = from;
    }
}
