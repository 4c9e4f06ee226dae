// Form data: the input's first line is the Content-Type value, the rest the body.
// The body is decoded as the connection does it (its text up to the first 0 byte,
// and the bytes), so both urlencoded and multipart forms of any shape are read.
#include "framework/server/request_parser.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = rzfuzz::Text(data, size);
    const std::size_t feed = input.find('\n');
    RZHTMLinHeader request;
    request.headers["content-type"] = input.substr(0, feed);
    if (feed != std::string::npos)
        request.GetBody(0).Write(std::string_view(input).substr(feed + 1));
    const std::string_view body = request.GetBody(0).View();
    const std::string_view text = body.substr(0, body.find('\0'));
    // The connection decodes only a form within its limits.
    if (zorbel::FormLimitStatus(request, text) == 0) request.DecodeFormData(text);
    (void)RZURLDecode(body);
    return 0;
}
