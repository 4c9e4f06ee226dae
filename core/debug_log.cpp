/*
 * Opens the leveled log's one file and sets, from what that file turns out to be, whether lines
 * are dropped or flushed one by one; it also holds the process-wide log and the escaping of
 * outside text.
 */
#include "core/debug_log.h"

#include <sys/stat.h>

#include "core/console.h"

// A developer who wants to read the log names its file when the build is
// configured; the programs take no option of their own for it.
#ifndef ZORBEL_DEBUG_LOG
#define ZORBEL_DEBUG_LOG "/dev/null"
#endif

const char* const kRZDebugLogFile = ZORBEL_DEBUG_LOG;

RZDebugLog::RZDebugLog(const std::string& fileName)
    : file(fileName, std::ios::out | std::ios::trunc | std::ios::binary) {
    for (auto& s : streams) s = &file;
    struct stat target {};
    struct stat null {};
    // A file that opened but cannot be stat'ed is also taken as going nowhere.
    if (!file.is_open() || ::stat(fileName.c_str(), &target) != 0) {
        discarding = true;
    } else if (S_ISREG(target.st_mode)) {
        flushEachLine = false;
    } else if (S_ISCHR(target.st_mode) && ::stat("/dev/null", &null) == 0 &&
               target.st_rdev == null.st_rdev) {
        discarding = true;
    }
}

std::ostream& RZDebugLog::Stream(int level) {
    // Levels outside 1 to 8, such as 0 or 9, all share index 8, the ninth stream.
    return *streams[(level >= 1 && level <= 8) ? level - 1 : 8];
}

void RZDebugLog::Write(int level, std::string_view text) {
    if (!Wants(level)) return;
    std::lock_guard<std::mutex> lock(mutex);
    std::ostream& out = Stream(level);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    if (flushEachLine) out.flush();
}

RZDebugLog& RZGlobalDebugLog() {
    static RZDebugLog log(kRZDebugLogFile);
    return log;
}

std::ostream& operator<<(std::ostream& out, RZEscapedLogText part) {
    return out << zorbel::EscapeControlBytes(part.text);
}
