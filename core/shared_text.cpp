#include "core/shared_text.h"

#include <utility>

#include "core/limits.h"
#include "core/platform/memory.h"

namespace zorbel {

namespace {

// The bytes of one text, in the string it came in or in memory of its own: a
// block of huge pages for a large one (a page's annotated source), which the next
// check on any thread takes again while checks run; when they go, the give-back
// learns how much went.
struct Holder {
    std::string text;
    std::unique_ptr<char[]> bytes;
    char* block = nullptr;
    std::size_t size = 0;

    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        text = std::string();
        bytes.reset();
        if (block != nullptr) {
            ReturnHugePages(block, size);
        } else {
            GiveBackFreedMemory(size);
        }
    }
};

// Written bytes stay in one block up to this size, then a new block begins: a long
// written stretch grows by blocks, not by copying one string over and over.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

}  // namespace

SharedText::SharedText(std::string text) {
    if (text.empty()) return;
    auto holder = std::make_shared<Holder>();
    holder->size = text.size();
    holder->text = std::move(text);
    view = holder->text;
    owner = std::move(holder);
}

SharedText SharedText::Uninitialised(std::size_t size) {
    SharedText text;
    if (size == 0) return text;
    auto holder = std::make_shared<Holder>();
    // Not zero-filled: the caller writes every byte, so zeroing them first would
    // only touch the memory twice.
    if (size >= kRZSharedTextBlockBytes) {
        holder->block = static_cast<char*>(TakeHugePages(size));
        text.writable = holder->block;
    } else {
        holder->bytes = std::make_unique_for_overwrite<char[]>(size);
        text.writable = holder->bytes.get();
    }
    holder->size = size;
    text.view = std::string_view(text.writable, size);
    text.owner = std::move(holder);
    return text;
}

std::string JoinedText(const std::vector<SharedText>& pieces) {
    std::string joined;
    joined.reserve(TotalSize(pieces));
    for (const SharedText& piece : pieces) joined += piece.View();
    return joined;
}

std::size_t TotalSize(const std::vector<SharedText>& pieces) {
    std::size_t total = 0;
    for (const SharedText& piece : pieces) total += piece.Size();
    return total;
}

void TextPieceBuffer::AppendShared(const SharedText& text) {
    EndBlock();
    if (!text.Empty()) pieces.push_back(text);
}

std::vector<SharedText> TextPieceBuffer::TakePieces() {
    EndBlock();
    return std::exchange(pieces, {});
}

TextPieceBuffer::int_type TextPieceBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    block.push_back(traits_type::to_char_type(c));
    if (block.size() >= kBlockBytes) EndBlock();
    return c;
}

std::streamsize TextPieceBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (count <= 0) return 0;
    block.append(bytes, static_cast<std::size_t>(count));
    if (block.size() >= kBlockBytes) EndBlock();
    return count;
}

void TextPieceBuffer::EndBlock() {
    if (block.empty()) return;
    pieces.emplace_back(std::move(block));
    block = std::string();
}

}  // namespace zorbel
