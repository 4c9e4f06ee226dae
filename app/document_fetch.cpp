#include "app/document_fetch.h"

#include <exception>

#include "app/limits.h"
#include "core/byte_buffer.h"
#include "core/console.h"
#include "core/url.h"
#include "framework/client/url.h"

namespace zorbel {

FetchedDocument FetchDocument(const std::string& url, std::chrono::milliseconds timeLimit,
                              std::shared_ptr<zorbel::StopSignal> stop, const FetchGrowth& grew) {
    FetchedDocument fetched;
    RZURLClient client;
    client.SetStopSignal(std::move(stop));
    // One clock for the whole fetch: the first connect, every read, and each
    // redirection's connect draw on it.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    client.SetDeadline(deadline);
    RZURLDescriptor* descriptor = nullptr;
    try {
        descriptor = client.Open(url, RZ_PROTOCOL_IN, "", "");
        // Each read lands in a small buffer and is moved on into the body, which
        // grows geometrically: a large page costs no copy per step.
        RZByteBuffer step(kRZFetchBufferStep);
        std::string body;
        bool failed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const RZURLReadResult result = client.Read(descriptor, step);
            const std::size_t held = body.capacity();
            body.append(step.View());
            step.Clear();
            if (grew && body.capacity() != held && !grew(body.capacity())) {
                zorbel::Print("fetch of ", zorbel::EscapeControlBytes(url),
                              " ended: no memory is free for its body\n");
                failed = true;
                break;
            }
            if (result == RZ_URL_DONE) break;
            if (result == RZ_URL_ERROR) {
                failed = true;
                break;
            }
            // The redirection's target is fetched from its start.
            if (result == RZ_URL_REDIRECTED) body.clear();
        }
        if (!failed) {
            const std::size_t end = body.find('\0');
            if (end != std::string::npos) body.resize(end);
            fetched.text = std::move(body);
            fetched.ok = true;
        }
    } catch (const std::exception& error) {
        zorbel::Print("fetch of ", zorbel::EscapeControlBytes(url),
                      " failed: ", zorbel::EscapeControlBytes(error.what()), "\n");
    } catch (...) {
        // The client throws a bare code for a redirection to "https".
        zorbel::Print("fetch of ", zorbel::EscapeControlBytes(url), " failed\n");
    }
    if (descriptor != nullptr) fetched.log = client.GetLog(descriptor);
    return fetched;
}

}  // namespace zorbel
