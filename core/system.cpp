/*
 * Process-level wrappers: environment changes through setenv and unsetenv, sleeping, and per-byte
 * widening through the current global locale.
 */
#include "core/system.h"

#include <chrono>
#include <cstdlib>
#include <locale>
#include <thread>

int RZSetEnv(std::string name, std::string value, bool) {
    if (value.empty()) return ::unsetenv(name.c_str());
    return ::setenv(name.c_str(), value.c_str(), 1);
}

void RZSleepSeconds(unsigned seconds) {
    // Widened to 64 bits before the multiplication, so seconds times 1000 cannot wrap in unsigned
    // arithmetic.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uint64_t(seconds) * 1000));
}

std::wstring RZToWideString(std::string text) {
    std::wstring wide(text.size(), L'\0');
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    facet.widen(text.data(), text.data() + text.size(), wide.data());
    return wide;
}
