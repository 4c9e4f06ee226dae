// One request/response pair as the connection and a context's handler share it.
// The connection makes one exchange and reuses it request after request; a context
// queue holds copies of the handle, so a connection retired while its request waits
// or runs frees nothing the handler still uses.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/server/http_records.h"

namespace zorbel {

struct HttpExchange {
    HttpExchange() { response.Reset(&handover, &handoverLock); }

    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    std::mutex handoverLock;           // with `handover`, the connection's hand-over signal
    std::condition_variable handover;  // response.notification points here
};

using HttpExchangeHandle = std::shared_ptr<HttpExchange>;

}  // namespace zorbel
