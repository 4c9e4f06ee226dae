// A request head of any bytes: the parser gives a record or a bad-request state,
// never an exception, and a head it accepts has a request path that begins with "/".
#include <cstdlib>

#include "framework/server/request_parser.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string head = rzfuzz::Text(data, size);
    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    zorbel::RequestHeadResult result = zorbel::ParseRequestHeader(request, response, head);
    if (result.state != zorbel::WorkerState::kBadRequest) {
        if (request.method.empty() || !request.requestPath.starts_with('/')) std::abort();
        if (result.bodyBytes < 0 || result.bodyBytes != request.contentLength) std::abort();
    } else if (result.status != 400 && result.status != 413 && result.status != 431 &&
               result.status != 501) {
        std::abort();
    }
    // The same record serves the next request of a connection.
    (void)zorbel::ParseRequestHeader(request, response, "GET / HTTP/1.1\r\n\r\n");
    return 0;
}
