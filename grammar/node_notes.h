// zorbel::NodeNotes: the texts only some parse nodes carry -- an element's tag, a
// marker, an error, a warning -- in one word of the node. Fewer than one node in
// ten carries any, and most of those are the start nodes of elements, which carry
// their tag alone: a name of the HTML tag table, which is lasting (node_text.h).
// So the word is empty, or the address of that lasting tag (marked kTagOnly), or
// the address of a block with all four texts, made once a node needs more.
//
// A start node's marker is its tag: marker() reads the tag where no marker was set.
#pragma once
#include <cstdint>
#include <string>

#include "grammar/node_text.h"

namespace zorbel {

class NodeNotes {
  public:
    NodeNotes() noexcept = default;
    NodeNotes(const NodeNotes&) = delete;
    NodeNotes& operator=(const NodeNotes&) = delete;
    ~NodeNotes() {
        if (Held()) delete Held();
    }

    const std::string& tag() const noexcept;
    // The marker set, else the tag.
    const std::string& marker() const noexcept;
    const NodeText& error() const noexcept { return Held() ? Held()->error : kNoText; }
    const NodeText& warning() const noexcept { return Held() ? Held()->warning : kNoText; }

    void SetTag(NodeText text);
    void SetMarker(NodeText text) { Set(&Texts::marker, std::move(text)); }
    void SetError(NodeText text) { Set(&Texts::error, std::move(text)); }
    void SetWarning(NodeText text) { Set(&Texts::warning, std::move(text)); }

  private:
    struct Texts {
        NodeText tag;
        NodeText marker;
        NodeText error;
        NodeText warning;
    };
    // Marks a word that is the address of a lasting tag (strings are aligned, so the
    // low bit of their address is free).
    static constexpr std::uintptr_t kTagOnly = 1;
    static const NodeText kNoText;

    Texts* Held() const noexcept {
        return (word & kTagOnly) ? nullptr : reinterpret_cast<Texts*>(word);
    }
    // The block of four texts, made on the first text the word cannot hold; a tag
    // held in the word moves into it.
    Texts& Block();
    void Set(NodeText Texts::*field, NodeText text);

    std::uintptr_t word = 0;
};

}  // namespace zorbel
