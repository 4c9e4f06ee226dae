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
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || keep.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace zorbel
