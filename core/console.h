// The console: standard output and standard error as the library writes to them.
// Every text goes out as one piece under one lock and is flushed at once, so the
// lines of different threads never interleave and whoever waits on a line sees
// it; tests and fuzz targets point either stream at a stream of their own or at
// nothing. The console holds no stream it did not get: whoever points it at one
// keeps that stream alive until the console points elsewhere.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace zorbel {

enum class ConsoleStream { kOutput, kError };

// Writes the text as it is; the caller gives its own line ends.
void ConsoleWrite(ConsoleStream stream, std::string_view text);

// Formats the parts as one text, as an output stream would, and writes it to
// standard output (Print) or standard error (PrintError).
template <typename... Parts>
void Print(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    ConsoleWrite(ConsoleStream::kOutput, text.str());
}

template <typename... Parts>
void PrintError(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    ConsoleWrite(ConsoleStream::kError, text.str());
}

// Points the stream at target, or at nothing when target is null, and returns
// where it pointed before (std::cout and std::cerr at start).
std::ostream* PointConsole(ConsoleStream stream, std::ostream* target);

// Keeps what is written to one console stream while it lives, then points the
// stream back where it was. Reading is safe while other threads write.
class ConsoleCapture {
  public:
    explicit ConsoleCapture(ConsoleStream stream = ConsoleStream::kOutput);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Text() const;
    // What was written so far; the capture starts empty again.
    std::string Take();

  private:
    ConsoleStream stream;
    std::ostringstream kept;
    std::ostream* previous;
};

// Text from outside (a request, a fetched document, a file name) as it may go to
// the terminal or a log: every control byte, 0x00 to 0x1F and 0x7F, is written as
// \xHH with upper-case digits, and so is each byte of a C1 control (U+0080 to
// U+009F, the UTF-8 pairs C2 80 to C2 9F) and every byte 0x80 to 0x9F that is not
// part of a well-formed UTF-8 character, which a terminal reading ISO 8859-1 takes
// for a C1 control. So no escape sequence of the text reaches the terminal and no
// line end of it starts a line of its own. Every other well-formed UTF-8
// character stays as it is, and so do the other bytes from 0xA0 on. The bytes
// listed in `keep` stay as they are (for a text whose only line ends are the
// system's own).
std::string EscapeControlBytes(std::string_view text, std::string_view keep = {});

}  // namespace zorbel
