// A CGI child's output of any bytes: the head split off it holds only header names
// of token characters and values without control bytes, never a framing
// field, and the response head made from it ends at its one blank line, so a child
// cannot add lines to the head or split the response.
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "framework/server/http_records.h"
#include "framework/server/start_kontext.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output = rzfuzz::Text(data, size);
    zorbel::CgiAnswer answer;
    if (!zorbel::ParseCgiOutput(output, answer)) return 0;
    for (const auto& [name, value] : answer.headers) {
        const std::string field = name.substr(0, name.find('@'));
        if (!zorbel::IsFieldName(field) || !zorbel::SafeHeaderValue(value)) {
            std::abort();
        }
        const std::string lower = zorbel::AsciiLower(field);
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection") {
            std::abort();
        }
    }
    RZHTMLoutHeader response;
    response.SetBody(answer.body.data(), static_cast<std::int64_t>(answer.body.size()));
    response.SetExtraHeaders(answer.headers);
    const std::string head =
        response.CreateHeader(201, "OK", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    const std::size_t blank = head.find("\r\n\r\n");
    const bool redirect = head.rfind("HTTP/1.1 30", 0) == 0;
    if (blank == std::string::npos || (!redirect && blank + 4 != head.size())) std::abort();
    for (std::size_t i = 0; i < blank; ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
        if (head[i] == '\r' && head[i + 1] != '\n') std::abort();
    }
    return 0;
}
