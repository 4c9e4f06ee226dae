// Request records as the head parser leaves them, for tests that hand requests
// to contexts without a connection.
#pragma once

#include <cstdint>
#include <string>

#include "framework/server/http_records.h"

namespace zorbel::testing {

// Method code, target, request path, directory, file name and the raw query.
inline void SetTarget(RZHTMLinHeader& request, std::int32_t methodCode, const std::string& target) {
    request.Reset();
    request.methodCode = methodCode;
    request.requestTarget = target;
    const std::size_t query = target.find('?');
    request.requestPath = target.substr(0, query);
    if (query != std::string::npos) request.headers["#allformdataget"] = target.substr(query + 1);
    const std::size_t slash = request.requestPath.rfind('/');
    request.directory = request.requestPath.substr(0, slash);
    request.fileName = request.requestPath.substr(slash + 1);
}

}  // namespace zorbel::testing
