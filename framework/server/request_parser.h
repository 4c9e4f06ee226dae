// The request head parser and the URL decoding of form fields. The parser fills a
// request record from one complete head; the connection worker calls it under its
// request lock and reads the result to choose its next state. The form decoder is
// RZHTMLinHeader::DecodeFormData (http_records.h), defined in request_parser.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/server/http_records.h"
#include "framework/server/worker_state.h"

namespace zorbel {

struct RequestHeadResult {
    // The worker's next state: kComplete (no body), kBody (bodyBytes of body
    // follow) or kBadRequest (answer with status, then close).
    zorbel::WorkerState state = zorbel::WorkerState::kBadRequest;
    std::int64_t bodyBytes = 0;  // body bytes still to read (kBody)
    // With kBadRequest: 400 for a bad request line or Content-Length, 413 for a body
    // above kRZMaxRequestBody, 431 for a head of more than kRZMaxHeadLines lines,
    // 501 for a body framed by Transfer-Encoding.
    std::int32_t status = 0;
};

// Parses the head (request line and fields, up to and including the blank line that
// ends it) into request; resets both records first, the response keeping its
// notification. Never throws on any bytes; only running out of memory escapes.
RequestHeadResult ParseRequestHeader(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                     std::string_view head);

// Whether DecodeFormData reads the request's body as a form (urlencoded or
// multipart, by its Content-Type in any letter case); the route of such a
// request may stand in its body.
bool HasFormType(const RZHTMLinHeader& request);
// Whether that form is a multipart one: an upload, whose file a check may read.
bool IsMultipartForm(const RZHTMLinHeader& request);

// 413 when the form DecodeFormData would decode from text (and the request's
// body) is past the form limits of limits.h: an urlencoded text longer than
// kRZMaxFormBodyBytes or with more than kRZMaxFormFields fields, a multipart
// body of more than kRZMaxFormParts parts or with a part head longer than
// kRZMaxPartHeadBytes; else 0. Decodes nothing.
std::int32_t FormLimitStatus(RZHTMLinHeader& request, std::string_view text);

}  // namespace zorbel

// "+" to a blank, then each "%" with up to two hex digits to that byte (a byte of 0,
// from "%00" or from an escape without digits, is dropped). A "%" made by decoding
// is not decoded again.
std::string RZURLDecode(std::string_view text);
