#include "core/console.h"

#include <iostream>
#include <mutex>

namespace zorbel {

namespace {

struct Console {
    // The standard streams exist from here on, even for a line printed while the
    // statics of other files are made.
    std::ios_base::Init streamsReady;
    std::mutex mutex;
    std::ostream* targets[2] = {&std::cout, &std::cerr};
};

// Never destroyed: a job that prints while the program exits still finds it.
Console& TheConsole() {
    static Console* const console = new Console;
    return *console;
}

std::ostream*& TargetOf(Console& console, ConsoleStream stream) {
    return console.targets[stream == ConsoleStream::kOutput ? 0 : 1];
}

void AppendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

bool InRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// Bytes of the well-formed UTF-8 sequence that text begins with (The Unicode
// Standard, table 3-7: no overlong form, no surrogate, nothing past U+10FFFF);
// 0 when it begins with none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    // The range of the second byte, which the lead decides; the rest are 80-BF.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!InRange(text, 1, low, high)) return 0;
    for (std::size_t at = 2; at < length; ++at) {
        if (!InRange(text, at, 0x80, 0xBF)) return 0;
    }
    return length;
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, std::string_view text) {
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mutex);
    std::ostream* target = TargetOf(console, stream);
    if (target == nullptr) return;
    target->write(text.data(), static_cast<std::streamsize>(text.size()));
    target->flush();
}

std::ostream* PointConsole(ConsoleStream stream, std::ostream* target) {
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mutex);
    std::ostream* previous = TargetOf(console, stream);
    TargetOf(console, stream) = target;
    return previous;
}

ConsoleCapture::ConsoleCapture(ConsoleStream stream_)
    : stream(stream_), previous(PointConsole(stream_, &kept)) {}

ConsoleCapture::~ConsoleCapture() { PointConsole(stream, previous); }

std::string ConsoleCapture::Text() const {
    std::lock_guard<std::mutex> lock(TheConsole().mutex);
    return kept.str();
}

std::string ConsoleCapture::Take() {
    std::lock_guard<std::mutex> lock(TheConsole().mutex);
    std::string text = kept.str();
    kept.str(std::string());
    return text;
}

std::string EscapeControlBytes(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            if ((byte >= 0x20 && byte != 0x7F) || keep.find(c) != std::string_view::npos) {
                out += c;
            } else {
                AppendHexByte(out, byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control, U+0080 to U+009F (ECMA-48 section 5.2: 0x9B is CSI).
            AppendHexByte(out, byte);
            AppendHexByte(out, static_cast<unsigned char>(text[i + 1]));
        } else if (length != 0) {
            out.append(text.substr(i, length));
        } else if (byte <= 0x9F && keep.find(c) == std::string_view::npos) {
            // Outside any character: a terminal reading bytes as ISO 8859-1
            // takes it for the C1 control of the same value.
            AppendHexByte(out, byte);
        } else {
            out += c;
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace zorbel
