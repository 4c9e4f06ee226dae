// RZURL: the parsed form of a document address, a plain copyable value. The
// HTTP client parses every address it opens and every redirection target into
// one; its scheme codes are the same numbers that name the server's interface
// kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Transfer directions.
inline constexpr std::int32_t RZ_PROTOCOL_IN = 1;
inline constexpr std::int32_t RZ_PROTOCOL_OUT = 2;

// Scheme codes (RZURL::kind); 3 and 4 also name the server's interface kinds.
inline constexpr std::int32_t RZ_PROTOCOL_OTHER = 0;
inline constexpr std::int32_t RZ_PROTOCOL_HTTP = 3;
inline constexpr std::int32_t RZ_PROTOCOL_HTTPS = 4;
inline constexpr std::int32_t RZ_PROTOCOL_FILE = 5;
inline constexpr std::int32_t RZ_PROTOCOL_LYRAX = 6;
inline constexpr std::int32_t RZ_PROTOCOL_LYRAXS = 7;

class RZURL {
  public:
    RZURL() = default;
    // Parse(text, direction).
    explicit RZURL(std::string_view text, std::int32_t direction = RZ_PROTOCOL_IN);

    // Replaces every field by the parts of text, or throws RZException and
    // leaves the record as it was. Messages: "missing URL scheme", "wrong URL
    // scheme", "wrong URL scheme, user not defined", "wrong URL scheme, wrong
    // port number", "wrong URL scheme, missing host", "not supported URL scheme",
    // and "wrong URL, control character" for a text holding a byte below 0x20
    // or 0x7F (so that no address can add a line to a request head).
    void Parse(std::string_view text, std::int32_t direction);

    std::string scheme;  // before the first ":", case kept
    std::string user;
    std::string password;
    std::string host;
    std::string port;      // decimal digits, 1 to 65535 for the authority schemes
    std::string path;      // from the first "/" behind the host ("file": behind "//")
    std::string query;     // without "?"
    std::string fragment;  // without "#"
    std::int32_t kind = RZ_PROTOCOL_OTHER;
    std::int32_t direction = RZ_PROTOCOL_IN;
};
