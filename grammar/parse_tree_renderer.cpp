#include "grammar/parse_tree_renderer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "model/css/property_catalog.h"

namespace {

constexpr std::string_view kErrorClass = "lyraxERROR";
constexpr std::string_view kCommentClass = "lyraxComment";
constexpr std::string_view kSelectorClass = "lyraxCSSSelectorStyle";
constexpr std::string_view kPropertyClass = "lyraxAttributePropertyStyle";
constexpr std::string_view kValueStyleClass = "lyraxAttributeValueStyle";
constexpr std::string_view kAttributeValueClass = "lyraxAttributeValue";
constexpr std::string_view kClassPrefix = "lyrax";
// Text after the last node of a parse that stopped early: shown, but not as any
// production's token.
constexpr std::string_view kUnparsedClass = "lyraxUnparsed";

// CSS names and values are compared without surrounding blanks (only blanks: a tab
// or line end is part of what the catalogue judges).
using zorbel::TrimBlanks;

// The state of one walk, which lists warnings, writes tokens or does both at each
// node in turn. The catalogue only refers to the process-wide tables, so one per
// walk answers exactly as a fresh one per check would.
class RenderPass {
  public:
    RenderPass(const std::string& text, RZAnnotatedDocumentWriter& writer, bool& errorSeen,
               bool warnings, bool tokens, std::int32_t& stylePending, bool& styleError,
               RZDTDParsedElement*& lastProperty)
        : text_(text),
          writer_(writer),
          errorSeen_(errorSeen),
          warnings_(warnings),
          tokens_(tokens),
          stylePending_(stylePending),
          styleError_(styleError),
          lastProperty_(lastProperty) {
        if (lastProperty_ != nullptr) {
            hasLastProperty_ = true;
            lastPropertyText_ = lastProperty_->TextOf(text_);
        }
    }

    // Pre-order over the subtree with a work list of (node, next child), so the
    // depth of the document never reaches the call stack.
    void Run(RZDTDParsedElement* root) {
        struct Frame {
            RZDTDParsedElement* node;
            std::size_t next;
        };
        std::vector<Frame> stack;
        Enter(*root);
        stack.push_back({root, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.node->children.size()) {
                RZDTDParsedElement* child = top.node->children[top.next++].get();
                Enter(*child);
                stack.push_back({child, 0});
            } else {
                Leave(*top.node);
                stack.pop_back();
            }
        }
    }

    // The same walk for a tree that nothing reads afterwards: each node is deleted
    // as soon as it has been entered, in document order, which is the order the
    // nodes were made, so their memory goes back while the writer's grows. A node's
    // children are first moved to one shared list; a frame remembers its node's
    // range of that list and whether its end resets the value set verdict (the only
    // thing the walk needs from a node after entering it). What has not been
    // entered is owned by the ranges [next, end) of the frames, which the guard
    // frees when the walk is left by an exception.
    void RunFreeing(std::unique_ptr<RZDTDParsedElement> root) {
        struct Frame {
            std::size_t start;
            std::size_t next;
            std::size_t end;
            bool valueSet;
        };
        struct Pending {
            std::vector<RZDTDParsedElement*> nodes;
            std::vector<Frame> frames;
            ~Pending() {
                for (const Frame& frame : frames)
                    for (std::size_t i = frame.next; i < frame.end; ++i) delete nodes[i];
            }
        } pending;
        pending.nodes.push_back(root.release());
        pending.frames.push_back({0, 0, 1, false});
        std::vector<RZDTDParsedElement*>& nodes = pending.nodes;
        std::vector<Frame>& frames = pending.frames;
        while (!frames.empty()) {
            Frame& top = frames.back();
            if (top.next == top.end) {
                if (top.valueSet) LeaveValueSet();
                nodes.resize(top.start);
                frames.pop_back();
                continue;
            }
            RZDTDParsedElement* node = nodes[top.next];
            Enter(*node);
            // Grown before the node leaves the range that owns it, so nothing below
            // can fail with a node owned twice or not at all.
            const std::size_t count = node->children.size();
            const std::size_t start = nodes.size();
            const bool valueSet = IsValueSet(*node);
            Reserve(nodes, start + count);
            Reserve(frames, frames.size() + 1);
            // The reservation may have moved the frames: top is not used again.
            ++frames.back().next;
            node->children.MoveTo(nodes);
            delete node;
            frames.push_back({start, start, start + count, valueSet});
        }
    }

    // Offset one past the last character a node entered so far has shown.
    std::size_t CoveredEnd() const { return coveredEnd_; }

  private:
    // Room for size elements, grown by doubling so that a push per node costs
    // constant time.
    template <class Vector>
    static void Reserve(Vector& vector, std::size_t size) {
        if (size > vector.capacity()) vector.reserve(std::max(size, 2 * vector.capacity()));
    }

    void Enter(RZDTDParsedElement& node) {
        // Warnings link to line anchors; the lines they name get one even when no
        // token on them carries a title. Only the walk writes to the list, so the
        // list is read again only after it grew.
        if (listGrew_) {
            writer_.CollectAnchoredLines();
            listGrew_ = false;
        }
        if (warnings_ && !node.warning().empty()) {
            writer_.WriteErrorItem(node.warning());
            listGrew_ = true;
        }
        if (!tokens_) return;
        // Views compare their lengths first, so most of the names below cost no
        // character comparison.
        NameEntry& entry = EntryOf(node.name);
        if (node.posstart == node.posend) {
            // Containers and zero-length closing nodes have no text of their own.
            if (entry.kind == Kind::kValueSet) CheckValueSet(node);
            return;
        }
        std::string_view t = node.TextOf(text_);
        if (!t.empty()) coveredEnd_ = std::max<std::size_t>(coveredEnd_, node.posstart + t.size());
        if (entry.kind == Kind::kAttributeName && t == "style") stylePending_ = 1;
        if (!node.error().empty() || errorSeen_) {
            // From the first faulty node on nothing can be trusted any more.
            Token(kErrorClass, t, node.error());
            errorSeen_ = true;
        } else if (entry.kind == Kind::kAttributeValue && stylePending_ == 1) {
            stylePending_ = 0;
            StyleDeclarations(node, t);
        } else if (entry.kind == Kind::kComment) {
            Token(kCommentClass, t);
        } else if (entry.kind == Kind::kProperty) {
            CheckPropertyName(node, t);
            SetLastProperty(&node);
        } else if (entry.kind == Kind::kValue) {
            if (writer_.cssValueValid) {
                Token(kValueStyleClass, t);
            } else {
                node.SetError(RZ_CSS_NOT_WELL_ASSIGNED_TEXT);
                Token(kErrorClass, t, node.error());
            }
            SetLastProperty(nullptr);
        } else if (entry.kind == Kind::kSelectors) {
            Token(kSelectorClass, t);
        } else {
            if (entry.classId == kNoClass) {
                className_.assign(kClassPrefix).append(entry.name);
                entry.classId = writer_.ClassId(className_);
            }
            writer_.WriteDocumentToken(entry.classId, t, {});
        }
    }

    // What a node's name makes of its token. The few names the walk treats apart
    // are told once per name, not compared at every node.
    enum class Kind : std::uint8_t {
        kOther,
        kValueSet,
        kAttributeName,
        kAttributeValue,
        kComment,
        kProperty,
        kValue,
        kSelectors,
    };
    static constexpr std::uint32_t kNoClass = 0xFFFFFFFFu;
    struct NameEntry {
        std::string name;
        Kind kind = Kind::kOther;
        bool used = false;
        // The writer's class "lyrax" + name, once a token of kOther needed it.
        std::uint32_t classId = kNoClass;
    };

    static Kind KindOf(std::string_view name) {
        if (name == "valueset") return Kind::kValueSet;
        if (name == "AttributeName") return Kind::kAttributeName;
        if (name == "AttributeValue") return Kind::kAttributeValue;
        if (name == "comment" || name == "whitespaceextcss") return Kind::kComment;
        if (name == "property") return Kind::kProperty;
        if (name == "value") return Kind::kValue;
        if (name == "selectors") return Kind::kSelectors;
        return Kind::kOther;
    }

    // Equal bytes, read a word at a time for the short names nodes carry.
    static bool SameBytes(const char* a, const char* b, std::size_t n) {
        auto word = [](const char* p) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            return w;
        };
        auto half = [](const char* p) {
            std::uint32_t w;
            std::memcpy(&w, p, sizeof w);
            return w;
        };
        if (n > 16) return std::memcmp(a, b, n) == 0;
        if (n >= 8) return word(a) == word(b) && word(a + n - 8) == word(b + n - 8);
        if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    // The entry of the name, in a small table by length and two characters; a
    // name that finds another one there takes its place.
    NameEntry& EntryOf(std::string_view name) {
        std::size_t slot = name.size() * 7;
        if (!name.empty())
            slot += static_cast<unsigned char>(name.back()) * 3u +
                    static_cast<unsigned char>(name[name.size() / 2]);
        NameEntry& entry = names_[slot % kNameSlots];
        if (entry.used && entry.name.size() == name.size() &&
            SameBytes(entry.name.data(), name.data(), name.size()))
            return entry;
        entry.name.assign(name);
        entry.kind = KindOf(name);
        entry.classId = kNoClass;
        entry.used = true;
        return entry;
    }

    void Leave(const RZDTDParsedElement& node) {
        if (IsValueSet(node)) LeaveValueSet();
    }
    bool IsValueSet(const RZDTDParsedElement& node) {
        return tokens_ && node.posstart == node.posend &&
               EntryOf(node.name).kind == Kind::kValueSet;
    }
    // A value set's verdict covers its own values only.
    void LeaveValueSet() { writer_.cssValueValid = false; }

    // The property name the next value set is checked against; kept as its text, so
    // that the walk that frees nodes may free the property's node.
    void SetLastProperty(RZDTDParsedElement* node) {
        hasLastProperty_ = node != nullptr;
        lastPropertyText_ = node != nullptr ? node->TextOf(text_) : std::string_view();
        lastProperty_ = node;
    }

    // Document text is escaped where it enters the page, here on its way into
    // the writer's text buffer.
    void Token(std::string_view cls, std::string_view raw, std::string_view title = {}) {
        // The fixed classes are told apart by their address: each is one constant.
        const std::size_t slot = FixedSlot(cls);
        if (slot == kFixedClasses) {
            writer_.WriteDocumentToken(cls, raw, title);
            return;
        }
        std::uint32_t& id = fixedIds_[slot];
        if (id == kNoClass) id = writer_.ClassId(cls);
        writer_.WriteDocumentToken(id, raw, title);
    }
    static std::size_t FixedSlot(std::string_view cls) {
        const std::string_view fixed[kFixedClasses] = {kErrorClass,      kCommentClass,
                                                       kSelectorClass,   kPropertyClass,
                                                       kValueStyleClass, kAttributeValueClass};
        for (std::size_t i = 0; i < kFixedClasses; ++i)
            if (cls.data() == fixed[i].data() && cls.size() == fixed[i].size()) return i;
        return kFixedClasses;
    }

    // 1 plus the line feeds before the offset. The walk asks in document order, so
    // the feeds are counted onwards from the last offset asked, each byte once; an
    // offset behind it (not met in practice) builds the whole index once.
    std::int64_t LineOf(std::uint64_t offset) {
        const std::size_t at =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
        if (at >= lineCursor_ && !lines_) {
            feedsBeforeCursor_ += std::count(text_.data() + lineCursor_, text_.data() + at, '\n');
            lineCursor_ = at;
            return 1 + feedsBeforeCursor_;
        }
        if (!lines_) lines_.emplace(text_);
        return lines_->LineOf(offset);
    }

    // A property name of a style sheet; an unknown one is marked but does not make
    // the document faulty on its own.
    void CheckPropertyName(RZDTDParsedElement& node, std::string_view t) {
        std::string_view name = TrimBlanks(t);
        if (catalog_.IsProperty(name)) {
            Token(kPropertyClass, t);
            return;
        }
        node.SetError(catalog_.ErrorText(name, std::string(RZ_CSS_NOT_WELL_ASSIGNED_TEXT)));
        writer_.SetLineError(LineOf(node.posstart), node.error());
        Token(kErrorClass, t, node.error());
    }

    // Values are tested as one string before they are written: " a, b" for a, b,
    // each value's own blanks (a quoted family name) kept inside it as %20.
    void CheckValueSet(const RZDTDParsedElement& node) {
        values_.clear();
        for (const auto& child : node.children) {
            const std::string_view childName = child->name;
            if (childName == "value") {
                values_ += ' ';
                values_ += RZSpacesToPercent20(child->CopyText(text_));
            } else if (childName == "valueor") {
                values_ += ',';
            }
        }
        if (!hasLastProperty_) {
            writer_.SetLineError(LineOf(node.posstart), RZ_CSS_NOT_WELL_ASSIGNED_TEXT);
            writer_.cssValueValid = false;
            return;
        }
        std::string_view name = TrimBlanks(lastPropertyText_);
        writer_.cssValueValid = catalog_.CheckProperty(name, values_);
        if (!writer_.cssValueValid)
            writer_.SetLineError(
                LineOf(node.posstart),
                catalog_.ErrorText(name, std::string(RZ_CSS_NOT_WELL_ASSIGNED_TEXT)));
    }

    // A declaration's value as the checks take it: a quoted string with blanks
    // ('A B') stays one word, its blanks written "%20", as a style sheet's values
    // are given to them.
    std::string_view QuotedWordsJoined(std::string_view value) {
        if (value.find_first_of("\"'") == std::string_view::npos) return value;
        styleValue_.clear();
        char quote = 0;
        for (char ch : value) {
            if (quote && ch == ' ') {
                styleValue_ += "%20";
                continue;
            }
            if (ch == quote)
                quote = 0;
            else if (!quote && (ch == '"' || ch == '\''))
                quote = ch;
            styleValue_ += ch;
        }
        return styleValue_;
    }

    // The value of a style attribute, t normally ="decl; decl": the equals sign,
    // the blanks HTML allows around it and the quotes before the declarations, each
    // declaration checked on its own. Only the closing quote of the outer pair is
    // cut at the end, so a declaration may end in a quoted value of its own
    // (font-family:'A B').
    void StyleDeclarations(RZDTDParsedElement& node, std::string_view t) {
        const std::size_t s = t.find_first_not_of("=\"' \t\r\n");
        const std::size_t open = t.find_first_of("\"'");
        std::size_t c = t.size() - 1;
        if (open < s && !t.empty() && t.back() == t[open]) --c;
        if (s == std::string_view::npos || s > c) {
            Token(kAttributeValueClass, t);
            return;
        }
        Token(kAttributeValueClass, t.substr(0, s));
        std::string_view inner = t.substr(s, c - s + 1);
        std::size_t pos = 0;
        for (;;) {
            std::size_t semi = inner.find(';', pos);
            std::string_view piece = inner.substr(
                pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
            // Like RZSplit: a final empty piece is no declaration.
            if (semi == std::string_view::npos && piece.empty()) break;
            bool failed = false;
            std::size_t q = piece.find(':');
            if (TrimBlanks(piece).empty()) {
                Token(kPropertyClass, piece);
            } else if (q != std::string_view::npos &&
                       catalog_.CheckProperty(TrimBlanks(piece.substr(0, q)),
                                              QuotedWordsJoined(piece.substr(q + 1)))) {
                Token(kPropertyClass, piece.substr(0, q + 1));
                Token(kValueStyleClass, piece.substr(q + 1));
            } else {
                std::string_view name =
                    TrimBlanks(q == std::string_view::npos ? piece : piece.substr(0, q));
                node.SetError(catalog_.ErrorText(name, std::string(RZ_CSS_NOT_WELL_ASSIGNED_TEXT)));
                Token(kErrorClass, piece, node.error());
                writer_.SetLineError(LineOf(node.posstart), node.error());
                styleError_ = true;
                failed = true;
            }
            if (semi == std::string_view::npos) break;
            Token(failed ? kErrorClass : kPropertyClass, ";");
            pos = semi + 1;
        }
        Token(kAttributeValueClass, t.substr(c + 1));
    }

    const std::string& text_;
    RZAnnotatedDocumentWriter& writer_;
    bool& errorSeen_;
    const bool warnings_;
    const bool tokens_;
    std::int32_t& stylePending_;
    bool& styleError_;
    // The caller's pointer to the last property node, for RZRenderParseTree's
    // callers; the walk itself reads lastPropertyText_. The walk that frees nodes
    // gives a local that nothing reads.
    RZDTDParsedElement*& lastProperty_;
    bool hasLastProperty_ = false;
    std::size_t coveredEnd_ = 0;
    std::string_view lastPropertyText_;

    RZCSSPropertyCatalog catalog_;
    // Line feeds before lineCursor_; the index is built only if the walk asks for
    // a line behind the cursor.
    std::size_t lineCursor_ = 0;
    std::int64_t feedsBeforeCursor_ = 0;
    std::optional<RZLineIndex> lines_;
    static constexpr std::size_t kNameSlots = 64;
    NameEntry names_[kNameSlots];
    // Writer class ids of the fixed classes, by FixedSlot.
    static constexpr std::size_t kFixedClasses = 6;
    std::uint32_t fixedIds_[kFixedClasses] = {kNoClass, kNoClass, kNoClass,
                                              kNoClass, kNoClass, kNoClass};
    // Reused buffers, so that a token costs no allocation of its own.
    std::string className_;
    std::string values_;
    std::string styleValue_;
    // Text may have been added to the error list since it was last read; true at
    // the start, for what callers wrote before the walk.
    bool listGrew_ = true;
};

}  // namespace

void RZRenderParseTree(RZDTDParsedElement* node, const std::string& text,
                       RZAnnotatedDocumentWriter& writer, bool& errorSeen, int pass,
                       std::int32_t& stylePending, bool& styleError,
                       RZDTDParsedElement*& lastProperty) {
    if (node == nullptr) return;
    bool warnings = pass == RZ_RENDER_PASS_WARNINGS;
    RenderPass(text, writer, errorSeen, warnings, !warnings, stylePending, styleError, lastProperty)
        .Run(node);
}

namespace {

// Both passes over a whole document, done by one walk: the warnings pass writes
// only to the error list and the tokens pass never reads it (the anchors it
// collects are used when the lines are written), so doing both at each node leaves
// the writer exactly as two passes. `walk` runs the pass over the tree.
template <class Walk>
bool RenderWholeDocument(const std::string& text, RZAnnotatedDocumentWriter& writer, Walk walk) {
    bool errorSeen = false;
    bool styleError = false;
    std::int32_t stylePending = 0;
    RZDTDParsedElement* lastProperty = nullptr;
    writer.ReserveForDocument(text.size());
    {
        RenderPass pass(text, writer, errorSeen, true, true, stylePending, styleError,
                        lastProperty);
        walk(pass);
        // A parse may stop before the end of the text (a style sheet at a stray
        // "}"); what no node covers still belongs in the view, every line of it.
        if (pass.CoveredEnd() < text.size())
            writer.WriteDocumentToken(kUnparsedClass,
                                      std::string_view(text).substr(pass.CoveredEnd()), {});
    }
    // The last warnings' anchors, which a second pass would collect at its first node.
    writer.CollectAnchoredLines();
    writer.EndLine();
    return errorSeen || styleError;
}

}  // namespace

bool RZRenderParsedDocument(RZDTDParsedElement* root, const std::string& text,
                            RZAnnotatedDocumentWriter& writer) {
    if (root == nullptr) return false;
    return RenderWholeDocument(text, writer, [&](RenderPass& pass) { pass.Run(root); });
}

bool RZRenderParsedDocumentForCheck(std::unique_ptr<RZDTDParsedElement> root,
                                    const std::string& text, RZAnnotatedDocumentWriter& writer) {
    if (root == nullptr) return false;
    return RenderWholeDocument(text, writer,
                               [&](RenderPass& pass) { pass.RunFreeing(std::move(root)); });
}
