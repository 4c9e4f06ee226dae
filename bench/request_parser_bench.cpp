// Request heads as a browser sends them (about 500 bytes, a dozen fields) through
// the head parser, with the two records reused as a kept-alive connection does, and
// an urlencoded form body through the form decoder.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/server/request_parser.h"

namespace {

// The head ends with an empty line, so the string is one complete request head, and
// SetBytesProcessed below counts all of it.
const std::string kHead =
    "GET /check/page.html?lyraxid=lyraxid00007f3a5c0012e0kjyde HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: http://127.0.0.1:8080/index.html\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: session=4f2a9c1e\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "\r\n";

// The body holds percent escapes and plus signs as well as several & and = separators, so each
// decode does unescaping as well as splitting.
const std::string kForm =
    "lyraxid=lyraxid00007f3a5c0012e0kjyde&lyraxcommand=check&url=https%3A%2F%2Fexample.org%2F"
    "index.html%3Fa%3D1&mode=full&comment=a+few+words+%C3%A9t%C3%A9";

void BM_ParseBrowserHead(benchmark::State& state) {
    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    for (auto _ : state) {
        // Only the result's presence is kept alive; its value is never checked, so a head that
        // failed to parse would be timed all the same.
        zorbel::RequestHeadResult result = zorbel::ParseRequestHeader(request, response, kHead);
        benchmark::DoNotOptimize(result);
    }
    // One item is one whole head, so items per second is heads per second.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kHead.size()));
}
BENCHMARK(BM_ParseBrowserHead);

void BM_DecodeUrlencodedBody(benchmark::State& state) {
    RZHTMLinHeader request;
    // The content type is set once, outside the timed loop, so the loop times only the decoding of
    // the body.
    request.headers["content-type"] = "application/x-www-form-urlencoded";
    for (auto _ : state) {
        request.DecodeFormData(kForm);
        benchmark::DoNotOptimize(request.parameters);
    }
    // Only items are counted here; each item is one decode of the whole body.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeUrlencodedBody);

}  // namespace
