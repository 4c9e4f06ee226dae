#include "grammar/parse_tree_renderer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "grammar/css_checker.h"

namespace {

using zorbel::kErrorTokenClass;

constexpr std::string_view kCommentClass = "lyraxComment";
constexpr std::string_view kSelectorClass = "lyraxCSSSelectorStyle";
constexpr std::string_view kClassPrefix = "lyrax";
// Text after the last node of a parse that stopped early: shown, but not as any
// production's token.
constexpr std::string_view kUnparsedClass = "lyraxUnparsed";

// What a render carries from node to node, and from the warnings pass to the
// tokens pass when they are called one by one.
struct RenderState {
    // An error token was written: every later token is one.
    bool errorSeen = false;
    // 1 after an attribute name "style", until an attribute value is read as
    // declarations.
    std::int32_t stylePending = 0;
    // A style-attribute declaration failed.
    bool styleError = false;
    // The last CSS property name written, which the next value set is checked
    // against; none after a value. Kept as its text, which outlives the node in the
    // walk that frees nodes; the node itself only for RZRenderParseTree's callers,
    // and only by a walk that keeps the tree.
    std::optional<std::string_view> lastProperty;
    RZDTDParsedElement* lastPropertyNode = nullptr;
    // One past the last character a node entered so far has shown.
    std::size_t coveredEnd = 0;
};

// What a node's name makes of its token.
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

// The kind of each node name, and the writer's class "lyrax" + name once a token
// of kOther needed it: told once per name rather than compared at every node.
class NodeNames {
  public:
    static constexpr std::uint32_t kNoClass = 0xFFFFFFFFu;
    struct Entry {
        std::string name;
        Kind kind = Kind::kOther;
        bool used = false;
        std::uint32_t classId = kNoClass;
    };

    // The entry of the name, in a small table by length and two characters; a
    // name that finds another one there takes its place.
    Entry& Of(std::string_view name) {
        std::size_t slot = name.size() * 7;
        if (!name.empty())
            slot += static_cast<unsigned char>(name.back()) * 3u +
                    static_cast<unsigned char>(name[name.size() / 2]);
        Entry& entry = slots_[slot % kSlots];
        if (entry.used && entry.name.size() == name.size() &&
            SameBytes(entry.name.data(), name.data(), name.size()))
            return entry;
        entry.name.assign(name);
        entry.kind = KindOf(name);
        entry.classId = kNoClass;
        entry.used = true;
        return entry;
    }

  private:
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

    static constexpr std::size_t kSlots = 64;
    Entry slots_[kSlots];
};

// A pre-order walk over a parse tree that keeps the nodes still to enter in a
// work list instead of on the call stack, so that the depth of a document never
// reaches the stack. An entered node's children are appended to one list, and a
// frame is that node's range of the list and whether it is to be left with a call.
//
// With kFrees the walk owns the tree and deletes each node as soon as it has been
// entered, in document order, which is the order the nodes were made, so that
// their memory goes back while the rendered view grows. The list then owns what has
// not been entered, the ranges [next, end) of the frames, and frees it when the
// walk is left by an exception.
template <bool kFrees>
class PreOrderWalk {
  public:
    // With kFrees, the walk owns root once it is made.
    explicit PreOrderWalk(RZDTDParsedElement* root) : nodes_{root}, frames_{{0, 0, 1, false}} {}
    PreOrderWalk(const PreOrderWalk&) = delete;
    PreOrderWalk& operator=(const PreOrderWalk&) = delete;
    ~PreOrderWalk() {
        if constexpr (kFrees)
            for (const Frame& frame : frames_)
                for (std::size_t i = frame.next; i < frame.end; ++i) delete nodes_[i];
    }

    // enter(node) is called at every node before its children and returns whether
    // leave() is to be called after them; leave gets no node, which may be gone.
    template <class Enter, class Leave>
    void Run(Enter enter, Leave leave) {
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.end) {
                if (top.callsLeave) leave();
                nodes_.resize(top.start);
                frames_.pop_back();
                continue;
            }
            RZDTDParsedElement* node = nodes_[top.next];
            const bool callsLeave = enter(*node);
            const std::size_t count = node->children.size();
            if (count == 0) {
                // Most nodes are leaves, which need no frame.
                ++top.next;
                if constexpr (kFrees) delete node;
                if (callsLeave) leave();
                continue;
            }
            // Grown before the node leaves the range that owns it, so that nothing
            // below can fail with a node owned twice or not at all.
            const std::size_t start = nodes_.size();
            Reserve(nodes_, start + count);
            Reserve(frames_, frames_.size() + 1);
            // The reservation may have moved the frames: top is not used again.
            ++frames_.back().next;
            if constexpr (kFrees) {
                node->children.MoveTo(nodes_);
                delete node;
            } else {
                for (const auto& child : node->children) nodes_.push_back(child.get());
            }
            frames_.push_back({start, start, start + count, callsLeave});
        }
    }

  private:
    struct Frame {
        std::size_t start;
        std::size_t next;
        std::size_t end;
        bool callsLeave;
    };

    // Room for size elements, grown by doubling so that a push per node costs
    // constant time.
    template <class Vector>
    static void Reserve(Vector& vector, std::size_t size) {
        if (size > vector.capacity()) vector.reserve(std::max(size, 2 * vector.capacity()));
    }

    std::vector<RZDTDParsedElement*> nodes_;
    std::vector<Frame> frames_;
};

// What a walk does at each node: list its warning, write its token, or both.
enum class Passes { kWarnings, kTokens, kBoth };

// One walk over a tree: the warnings go to the writer's error list, the tokens
// into the writer, classified by the node's name, its error and the state; CSS
// nodes go to the CSS checker.
class RenderWalk {
  public:
    RenderWalk(const std::string& text, RZAnnotatedDocumentWriter& writer, RenderState& state,
               Passes passes)
        : text_(text),
          writer_(writer),
          state_(state),
          warnings_(passes != Passes::kTokens),
          tokens_(passes != Passes::kWarnings),
          css_(text, writer),
          errorClass_(writer.ClassId(kErrorTokenClass)),
          commentClass_(writer.ClassId(kCommentClass)),
          selectorClass_(writer.ClassId(kSelectorClass)) {}

    void Walk(RZDTDParsedElement* root) {
        PreOrderWalk<false> walk(root);
        Run(walk);
    }
    // The walk for a tree that nothing reads afterwards, which it deletes as it goes.
    void WalkFreeing(std::unique_ptr<RZDTDParsedElement> root) {
        PreOrderWalk<true> walk(root.get());
        root.release();
        keepsTree_ = false;
        Run(walk);
    }

  private:
    template <bool kFrees>
    void Run(PreOrderWalk<kFrees>& walk) {
        walk.Run([this](RZDTDParsedElement& node) { return Enter(node); },
                 [this] { css_.EndValueSet(); });
    }

    // Lists the node's warning and writes its token; true for a value set, whose
    // verdict ends with its children.
    bool Enter(RZDTDParsedElement& node) {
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
        if (!tokens_) return false;
        NodeNames::Entry& entry = names_.Of(node.name);
        if (node.posstart == node.posend) {
            // Containers and zero-length closing nodes have no text of their own.
            if (entry.kind != Kind::kValueSet) return false;
            css_.ValueSet(node, state_.lastProperty);
            return true;
        }
        std::string_view t = node.TextOf(text_);
        if (!t.empty())
            state_.coveredEnd = std::max<std::size_t>(state_.coveredEnd, node.posstart + t.size());
        if (entry.kind == Kind::kAttributeName && t == "style") state_.stylePending = 1;
        if (!node.error().empty() || state_.errorSeen) {
            // From the first faulty node on nothing can be trusted any more.
            writer_.WriteDocumentToken(errorClass_, t, node.error());
            state_.errorSeen = true;
        } else if (entry.kind == Kind::kAttributeValue && state_.stylePending == 1) {
            state_.stylePending = 0;
            if (!css_.StyleAttribute(node, t)) state_.styleError = true;
        } else if (entry.kind == Kind::kComment) {
            writer_.WriteDocumentToken(commentClass_, t, {});
        } else if (entry.kind == Kind::kProperty) {
            css_.PropertyName(node, t);
            state_.lastProperty = t;
            state_.lastPropertyNode = keepsTree_ ? &node : nullptr;
        } else if (entry.kind == Kind::kValue) {
            css_.Value(node, t);
            state_.lastProperty.reset();
            state_.lastPropertyNode = nullptr;
        } else if (entry.kind == Kind::kSelectors) {
            writer_.WriteDocumentToken(selectorClass_, t, {});
        } else {
            if (entry.classId == NodeNames::kNoClass) {
                className_.assign(kClassPrefix).append(entry.name);
                entry.classId = writer_.ClassId(className_);
            }
            writer_.WriteDocumentToken(entry.classId, t, {});
        }
        return false;
    }

    const std::string& text_;
    RZAnnotatedDocumentWriter& writer_;
    RenderState& state_;
    const bool warnings_;
    const bool tokens_;
    zorbel::CSSChecker css_;
    NodeNames names_;
    const std::uint32_t errorClass_;
    const std::uint32_t commentClass_;
    const std::uint32_t selectorClass_;
    // Reused, so that a class name costs no allocation of its own.
    std::string className_;
    // False in the walk that frees nodes, whose state keeps no node.
    bool keepsTree_ = true;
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
    RenderState state{.errorSeen = errorSeen,
                      .stylePending = stylePending,
                      .styleError = styleError,
                      .lastProperty = std::nullopt,
                      .lastPropertyNode = lastProperty,
                      .coveredEnd = 0};
    if (lastProperty != nullptr) state.lastProperty = lastProperty->TextOf(text);
    RenderWalk(text, writer, state,
               pass == kRZRenderPassWarnings ? Passes::kWarnings : Passes::kTokens)
        .Walk(node);
    errorSeen = state.errorSeen;
    stylePending = state.stylePending;
    styleError = state.styleError;
    lastProperty = state.lastPropertyNode;
}

namespace {

// Both passes over a whole document, done by one walk: the warnings pass writes
// only to the error list and the tokens pass never reads it (the anchors it
// collects are used when the lines are written), so doing both at each node leaves
// the writer exactly as two passes. `walk` runs the render over the tree.
template <class Walk>
bool RenderWholeDocument(const std::string& text, RZAnnotatedDocumentWriter& writer, Walk walk) {
    RenderState state;
    writer.ReserveForDocument(text.size());
    {
        RenderWalk render(text, writer, state, Passes::kBoth);
        walk(render);
    }
    // A parse may stop before the end of the text (a style sheet at a stray "}");
    // what no node covers still belongs in the view, every line of it.
    if (state.coveredEnd < text.size())
        writer.WriteDocumentToken(kUnparsedClass, std::string_view(text).substr(state.coveredEnd),
                                  {});
    // The last warnings' anchors, which a second pass would collect at its first node.
    writer.CollectAnchoredLines();
    writer.EndLine();
    return state.errorSeen || state.styleError;
}

}  // namespace

bool RZRenderParsedDocument(RZDTDParsedElement* root, const std::string& text,
                            RZAnnotatedDocumentWriter& writer) {
    if (root == nullptr) return false;
    return RenderWholeDocument(text, writer, [&](RenderWalk& render) { render.Walk(root); });
}

namespace zorbel {

bool RenderParsedDocumentForCheck(std::unique_ptr<RZDTDParsedElement> root, const std::string& text,
                                  RZAnnotatedDocumentWriter& writer) {
    if (root == nullptr) return false;
    return RenderWholeDocument(text, writer,
                               [&](RenderWalk& render) { render.WalkFreeing(std::move(root)); });
}

}  // namespace zorbel
