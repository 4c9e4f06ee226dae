#include "core/debug_log.h"

RZDebugLog::RZDebugLog(const std::string& fileName)
    : file(fileName, std::ios::out | std::ios::trunc | std::ios::binary) {
    for (auto& s : streams) s = &file;
}

std::ostream& RZDebugLog::Stream(int level) {
    return *streams[(level >= 1 && level <= 8) ? level - 1 : 8];
}

void RZDebugLog::Write(int level, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    std::ostream& out = Stream(level);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    out.flush();
}

RZDebugLog& RZGlobalDebugLog() {
    static RZDebugLog log("/dev/null");
    return log;
}
