// zorbel::SharedText, immutable bytes that several owners hold at once: a page
// keeps the text of its source view, and each response that sends the page sends
// those same bytes instead of a copy. The bytes are freed with the last owner,
// and their release is reported to the memory give-back (GiveBackFreedMemory),
// wherever that happens: after sending, when a page is rebuilt, when a page
// context is dropped. zorbel::TextPieceBuffer is a stream buffer that writes a
// text as a list of such pieces, so that markup written through a stream and
// shared texts make one body without a whole copy of it.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace zorbel {

class SharedText {
  public:
    SharedText() = default;
    // Takes the string's bytes without copying them.
    explicit SharedText(std::string text);

    // A text of exactly `size` bytes that `write` fills, given the first byte. The
    // memory is not zero-filled first: write must set every byte.
    template <class Write>
    static SharedText Written(std::size_t size, Write&& write) {
        SharedText text = Uninitialised(size);
        if (size > 0) write(text.writable);
        text.writable = nullptr;
        return text;
    }

    std::string_view View() const { return view; }
    std::size_t Size() const { return view.size(); }
    bool Empty() const { return view.empty(); }
    // The same for every copy of one text, and for no other text while one of its
    // copies lives: what counts a text once however many hold it goes by it.
    const void* Identity() const { return owner.get(); }

  private:
    static SharedText Uninitialised(std::size_t size);

    std::shared_ptr<const void> owner;
    std::string_view view;
    char* writable = nullptr;  // only while Written fills it
};

// The bytes of all pieces in order (tests and small answers).
std::string JoinedText(const std::vector<SharedText>& pieces);
// Their total size.
std::size_t TotalSize(const std::vector<SharedText>& pieces);

// Collects what is written through an std::ostream as pieces: written bytes go
// into blocks of their own, and AppendShared adds a shared text as the next piece
// as it is. A writer that finds this buffer behind its stream can so put a large
// text into the result without copying it.
class TextPieceBuffer : public std::streambuf {
  public:
    TextPieceBuffer() = default;

    // Ends the block being written and adds text after it.
    void AppendShared(const SharedText& text);
    // The pieces written so far, in order; the buffer is empty afterwards.
    std::vector<SharedText> TakePieces();

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

  private:
    void EndBlock();

    std::vector<SharedText> pieces;
    std::string block;  // the written bytes since the last shared piece
};

}  // namespace zorbel
