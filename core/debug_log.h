// RZDebugLog: the leveled diagnostic log. Nine level streams (1 to 8, and one for
// every other level) all write to one file; RZGlobalDebugLog() is the process-wide
// log on kRZDebugLogFile: "/dev/null", unless the build names another file (the
// CMake option ZORBEL_DEBUG_LOG). Lines are written whole under the log's mutex
// through Line() or Write(), so the lines of different threads never interleave.
//
// A log whose lines go nowhere (its file is /dev/null, or could not be opened)
// makes none: Line() returns before it formats anything and Write() before it
// locks. Callers whose arguments cost something to compute ask Wants() first.
#pragma once

#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

// The levels in use, by what each carries.
inline constexpr int kRZLogServerEvents = 1;   // start-up and connection events, failed jobs
inline constexpr int kRZLogConnectionCap = 2;  // connections refused or closed at the cap
inline constexpr int kRZLogDropped = 3;        // requests refused or dropped, connections given up
inline constexpr int kRZLogAccess = 4;         // the access log: one line per answer
inline constexpr int kRZLogTrace = 5;          // request tracing
inline constexpr int kRZLogScripts = 6;        // scripts sent, and request fragments
inline constexpr int kRZLogResponseHeads = 7;  // response heads as made
inline constexpr int kRZLogRequestLines = 8;   // incoming request lines

// The file of the process-wide log.
extern const char* const kRZDebugLogFile;

class RZDebugLog {
  public:
    // Opens the file for writing; an existing file is truncated.
    explicit RZDebugLog(const std::string& fileName);
    RZDebugLog(const RZDebugLog&) = delete;
    RZDebugLog& operator=(const RZDebugLog&) = delete;

    // Levels 1 to 8 give their own stream, any other level the ninth; all are the
    // one file. Whoever writes to it directly holds Mutex() for the whole line.
    std::ostream& Stream(int level);
    std::mutex& Mutex() { return mutex; }

    // Whether a line of the level is kept anywhere.
    bool Wants(int) const { return !discarding; }

    // Writes the text and a line end to the level's stream under the mutex.
    void Write(int level, std::string_view text);

    // Formats the parts as one line and writes it through Write().
    template <typename... Parts>
    void Line(int level, const Parts&... parts) {
        if (!Wants(level)) return;
        std::ostringstream text;
        (text << ... << parts);
        Write(level, text.str());
    }

  private:
    std::ofstream file;
    std::ostream* streams[9];
    // Guards the file and its streams (their buffers and state), so that each line
    // goes out whole; the members below are set once, by the constructor.
    std::mutex mutex;
    bool discarding = false;
    // A pipe or a terminal is read while the program runs, so each line goes out
    // at once; a file is read afterwards and takes its lines in whole blocks.
    bool flushEachLine = true;
};

// The one log of the process, made on first use (before any server work) and
// destroyed at exit.
RZDebugLog& RZGlobalDebugLog();

// A text from outside the program (an exception's message) as a part of a
// line: its control bytes are escaped as the line is formatted.
struct RZEscapedLogText {
    std::string_view text;
};
std::ostream& operator<<(std::ostream& out, RZEscapedLogText part);

// A line of the process-wide log from code that must go on whatever happens (a
// job's last catch, the scheduler's own threads): when memory has run out, the
// line is lost and the caller goes on without it.
template <typename... Parts>
void RZLogQuietly(int level, const Parts&... parts) noexcept {
    try {
        RZGlobalDebugLog().Line(level, parts...);
    } catch (...) {
    }
}
