// MemorySink: the annotated writer's copy of its view into memory sized for it
// beforehand (annotated_document_writer.cpp). Holds no memory of its own.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/exception.h"

namespace zorbel {

// Writes into memory already sized for the whole output, [out, end). Most texts
// are a few bytes (a class's open tag, a token): those are copied with two
// overlapping loads and stores inline, which costs less than a call to memcpy
// each. Every text is checked against the room left before it is copied, so a
// miscounted size throws instead of writing past the end.
class MemorySink {
  public:
    static constexpr const char* kMiscounted =
        "annotated view: written size differs from the counted size";

    MemorySink(char* out_, char* end_) : out(out_), end(end_) {}
    void Put(std::string_view text) {
        const char* in = text.data();
        const std::size_t n = text.size();
        if (n > static_cast<std::size_t>(end - out)) throw RZException(kMiscounted);
        if (n >= 8 && n <= 16) {
            Copy<8>(in, n);
        } else if (n > 16 && n <= 32) {
            Copy<16>(in, n);
        } else if (n >= 4 && n < 8) {
            Copy<4>(in, n);
        } else if (n != 0 && n < 4) {
            out[0] = in[0];
            out[n / 2] = in[n / 2];
            out[n - 1] = in[n - 1];
        } else {
            std::memcpy(out, in, n);
        }
        out += n;
    }
    char* End() const { return out; }

  private:
    // n bytes, W <= n <= 2W: the first W and the last W, overlapping in between.
    template <std::size_t W>
    void Copy(const char* in, std::size_t n) {
        char head[W];
        char tail[W];
        std::memcpy(head, in, W);
        std::memcpy(tail, in + n - W, W);
        std::memcpy(out, head, W);
        std::memcpy(out + n - W, tail, W);
    }

    char* out;
    char* const end;
};

}  // namespace zorbel
