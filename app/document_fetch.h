// Fetching a document by URL for the checker page with the HTTP client: the body,
// whether the fetch succeeded, and the client's log of request and response
// heads. The client and its buffers live only inside one fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/stop_signal.h"

namespace zorbel {

struct FetchedDocument {
    // False when the client could not open the URL, failed while reading (result
    // 5) or threw; the body is then not to be checked.
    bool ok = false;
    // The body up to its first NUL byte; after the time limit, what arrived.
    std::string text;
    std::string log;
};

// Told the bytes the body holds each time it grows; false ends the fetch as
// failed (the memory it would take is not there).
using FetchGrowth = std::function<bool(std::size_t heldBytes)>;

// Fetches url (redirections followed by the client) within timeLimit; once
// stop (may be null) is set, the fetch ends as failed within one bounded wait.
FetchedDocument FetchDocument(const std::string& url, std::chrono::milliseconds timeLimit,
                              std::shared_ptr<zorbel::StopSignal> stop = nullptr,
                              const FetchGrowth& grew = nullptr);

}  // namespace zorbel
