/*
 * Reads and sets the texts packed into the one word: a lasting tag is kept in the word itself,
 * marked by kTagOnly, while no block exists; any other non-empty text makes the block through
 * Block(), which first moves a tag held in the word into it.
 */
#include "grammar/node_notes.h"

#include <memory>

const zorbel::NodeText zorbel::NodeNotes::kNoText;

const std::string& zorbel::NodeNotes::tag() const noexcept {
    // Clearing the mark bit gives back the lasting string's address.
    if (word & kTagOnly) return *reinterpret_cast<const std::string*>(word & ~kTagOnly);
    return Held() ? Held()->tag.str() : kNoText.str();
}

const std::string& zorbel::NodeNotes::marker() const noexcept {
    const Texts* held = Held();
    return held && !held->marker.empty() ? held->marker.str() : tag();
}

void zorbel::NodeNotes::SetTag(NodeText text) {
    if (!Held() && text.IsLasting()) {
        word = reinterpret_cast<std::uintptr_t>(&text.str()) | kTagOnly;
        return;
    }
    // An empty tag on an empty word is already what tag() reads, so no block is made.
    if (!word && text.empty()) return;
    Block().tag = std::move(text);
}

void zorbel::NodeNotes::Set(NodeText Texts::*field, NodeText text) {
    if (!Held() && text.empty()) return;
    Block().*field = std::move(text);
}

zorbel::NodeNotes::Texts& zorbel::NodeNotes::Block() {
    if (Texts* held = Held()) return *held;
    auto made = std::make_unique<Texts>();
    // Without this step, a tag held in the word would be lost once the word points at the block.
    if (word & kTagOnly)
        made->tag = NodeText::Borrowed(*reinterpret_cast<const std::string*>(word & ~kTagOnly));
    word = reinterpret_cast<std::uintptr_t>(made.release());
    return *reinterpret_cast<Texts*>(word);
}
