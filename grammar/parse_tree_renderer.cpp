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
        Entry& entry = slots[slot % kSlots];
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
    Entry slots[kSlots];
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
    explicit PreOrderWalk(RZDTDParsedElement* root) : nodes{root}, frames{{0, 0, 1, false}} {}
    PreOrderWalk(const PreOrderWalk&) = delete;
    PreOrderWalk& operator=(const PreOrderWalk&) = delete;
    ~PreOrderWalk() {
        if constexpr (kFrees)
            for (const Frame& frame : frames)
                for (std::size_t i = frame.next; i < frame.end; ++i) delete nodes[i];
    }

    // enter(node) is called at every node before its children and returns whether
    // leave() is to be called after them; leave gets no node, which may be gone.
    template <class Enter, class Leave>
    void Run(Enter enter, Leave leave) {
        while (!frames.empty()) {
            Frame& top = frames.back();
            if (top.next == top.end) {
                if (top.callsLeave) leave();
                nodes.resize(top.start);
                frames.pop_back();
                continue;
            }
            RZDTDParsedElement* node = nodes[top.next];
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
            Reserve(nodes, nodes.size() + count);
            Reserve(frames, frames.size() + 1);
            // The reservation may have moved the frames: top is not used again.
            Frame& parent = frames.back();
            ++parent.next;
            if (parent.next == parent.end && !parent.callsLeave) {
                // The parent's range is spent and nothing is left to do after it: its
                // frame goes now, so a chain of last children (a document nested deep)
                // holds one frame, not one per level.
                nodes.resize(parent.start);
                frames.pop_back();
            }
            const std::size_t start = nodes.size();
            if constexpr (kFrees) {
                node->children.MoveTo(nodes);
                delete node;
            } else {
                for (const auto& child : node->children) nodes.push_back(child.get());
            }
            frames.push_back({start, start, start + count, callsLeave});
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

    std::vector<RZDTDParsedElement*> nodes;
    std::vector<Frame> frames;
};

// What a walk does at each node: list its warning, write its token, or both.
enum class Passes { kWarnings, kTokens, kBoth };

// One walk over a tree: the warnings go to the writer's error list, the tokens
// into the writer, classified by the node's name, its error and the state; CSS
// nodes go to the CSS checker.
class RenderWalk {
  public:
    RenderWalk(const std::string& text_, RZAnnotatedDocumentWriter& writer_, RenderState& state_,
               Passes passes)
        : text(text_),
          writer(writer_),
          state(state_),
          warnings(passes != Passes::kTokens),
          tokens(passes != Passes::kWarnings),
          css(text_, writer_),
          errorClass(writer_.ClassId(kErrorTokenClass)),
          commentClass(writer_.ClassId(kCommentClass)),
          selectorClass(writer_.ClassId(kSelectorClass)) {}

    void Walk(RZDTDParsedElement* root) {
        PreOrderWalk<false> walk(root);
        Run(walk);
    }
    // The walk for a tree that nothing reads afterwards, which it deletes as it goes.
    void WalkFreeing(std::unique_ptr<RZDTDParsedElement> root) {
        PreOrderWalk<true> walk(root.get());
        root.release();
        keepsTree = false;
        Run(walk);
    }

  private:
    template <bool kFrees>
    void Run(PreOrderWalk<kFrees>& walk) {
        walk.Run([this](RZDTDParsedElement& node) { return Enter(node); },
                 [this] { css.EndValueSet(); });
    }

    // Lists the node's warning and writes its token; true for a value set, whose
    // verdict ends with its children.
    bool Enter(RZDTDParsedElement& node) {
        // Warnings link to line anchors; the lines they name get one even when no
        // token on them carries a title. Only the walk writes to the list, so the
        // list is read again only after it grew.
        if (listGrew) {
            writer.CollectAnchoredLines();
            listGrew = false;
        }
        if (warnings && !node.warning().empty()) {
            writer.WriteErrorItem(node.warning());
            listGrew = true;
        }
        if (!tokens) return false;
        NodeNames::Entry& entry = names.Of(node.name);
        if (node.posstart == node.posend) {
            // Containers and zero-length closing nodes have no text of their own.
            if (entry.kind != Kind::kValueSet) return false;
            css.ValueSet(node, state.lastProperty);
            return true;
        }
        std::string_view t = node.TextOf(text);
        if (!t.empty())
            state.coveredEnd = std::max<std::size_t>(state.coveredEnd, node.posstart + t.size());
        if (entry.kind == Kind::kAttributeName && t == "style") state.stylePending = 1;
        if (!node.error().empty() || state.errorSeen) {
            // From the first faulty node on nothing can be trusted any more.
            writer.WriteDocumentToken(errorClass, t, node.error());
            state.errorSeen = true;
        } else if (entry.kind == Kind::kAttributeValue && state.stylePending == 1) {
            state.stylePending = 0;
            if (!css.StyleAttribute(node, t)) state.styleError = true;
        } else if (entry.kind == Kind::kComment) {
            writer.WriteDocumentToken(commentClass, t, {});
        } else if (entry.kind == Kind::kProperty) {
            css.PropertyName(node, t);
            state.lastProperty = t;
            state.lastPropertyNode = keepsTree ? &node : nullptr;
        } else if (entry.kind == Kind::kValue) {
            css.Value(node, t);
            state.lastProperty.reset();
            state.lastPropertyNode = nullptr;
        } else if (entry.kind == Kind::kSelectors) {
            writer.WriteDocumentToken(selectorClass, t, {});
        } else {
            if (entry.classId == NodeNames::kNoClass) {
                className.assign(kClassPrefix).append(entry.name);
                entry.classId = writer.ClassId(className);
            }
            writer.WriteDocumentToken(entry.classId, t, {});
        }
        return false;
    }

    const std::string& text;
    RZAnnotatedDocumentWriter& writer;
    RenderState& state;
    const bool warnings;
    const bool tokens;
    zorbel::CSSChecker css;
    NodeNames names;
    const std::uint32_t errorClass;
    const std::uint32_t commentClass;
    const std::uint32_t selectorClass;
    // Reused, so that a class name costs no allocation of its own.
    std::string className;
    // False in the walk that frees nodes, whose state keeps no node.
    bool keepsTree = true;
    // Text may have been added to the error list since it was last read; true at
    // the start, for what callers wrote before the walk.
    bool listGrew = true;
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
