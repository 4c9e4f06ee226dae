#include "framework/client/url.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "core/platform/net.h"
#include "core/text.h"
#include "framework/client/limits.h"
#include "framework/net/limits.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUserAgent = "Wimo/1.7";

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (zorbel::AsciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view lowerPattern, std::size_t from = 0) {
    for (std::size_t at = from; at + lowerPattern.size() <= text.size(); ++at) {
        if (StartsWithNoCase(text.substr(at), lowerPattern)) return at;
    }
    return std::string_view::npos;
}

// Optional white space around field values and chunk sizes (RFC 9110, section 5.6.3).
constexpr std::string_view kOptionalWhitespace = " \t";

// The values of every field of that name (lower case) in a response head, in
// their order, the status line excluded. Fields are matched by name at the
// start of their line (RFC 9112, section 5), so "Content-Location" is not
// "Location".
std::vector<std::string_view> FieldValues(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t lineStart = head.find(kLineEnd);
    while (lineStart != std::string_view::npos) {
        lineStart += kLineEnd.size();
        std::size_t lineEnd = head.find(kLineEnd, lineStart);
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
            values.push_back(zorbel::Trim(line.substr(name.size() + 1), kOptionalWhitespace));
        }
        lineStart = lineEnd;
    }
    return values;
}

// The value of the first field of that name (lower case).
std::optional<std::string_view> FieldValue(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values = FieldValues(head, name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

// Unsigned decimal digits up to the first other character; nullopt without a
// digit or past max. Checked before each step, so a number past 64 bits cannot
// wrap round to one within max.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// A length that is nothing but decimal digits (RFC 9110, section 8.6), within max.
std::optional<std::uint64_t> Length(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return Decimal(text, max);
}

// What the Content-Length fields of a head say (RFC 9110, section 8.6).
struct ContentLength {
    bool present = false;
    std::optional<std::uint64_t> bytes;  // none when present but unreadable or conflicting
};

// Every field, and every member of a field written as a list, must give the
// same length: a recipient may take repeated equal values as one, and anything
// else leaves the body's end unknown.
ContentLength ContentLengthOf(std::string_view head) {
    ContentLength result;
    for (std::string_view value : FieldValues(head, "content-length")) {
        for (;;) {
            const std::size_t comma = value.find(',');
            const std::optional<std::uint64_t> bytes =
                Length(zorbel::Trim(value.substr(0, comma), kOptionalWhitespace), 0xFFFFFFFFull);
            if (!bytes || (result.present && result.bytes != bytes)) return {true, std::nullopt};
            result = {true, bytes};
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return result;
}

// Marks a head or line that can no longer end within its limit.
constexpr std::uint64_t kTooLong = std::numeric_limits<std::uint64_t>::max();

// The length, terminator included, of the head or line at the start of bytes
// when it ends within limit bytes; 0 while it still may; kTooLong once it
// cannot. Only the first limit bytes are looked at, so the answer is the same
// however the bytes arrived.
std::uint64_t EndWithin(std::string_view bytes, std::string_view terminator, std::uint64_t limit) {
    const std::size_t at = bytes.substr(0, limit).find(terminator);
    if (at != std::string_view::npos) return at + terminator.size();
    return bytes.size() >= limit ? kTooLong : 0;
}

// A chunk-size line (RFC 9112, section 7.1): hexadecimal digits within 32 bits,
// then, after optional blanks, nothing or a ";" that starts an extension, which
// is ignored. Blanks before the digits are tolerated. nullopt for anything else.
std::optional<std::uint64_t> ChunkSize(std::string_view line) {
    line = zorbel::TrimLeft(line, kOptionalWhitespace);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const int d = zorbel::HexDigitValue(line[digits]);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    const std::string_view rest = zorbel::TrimLeft(line.substr(digits), kOptionalWhitespace);
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return value;
}

// Bytes that may not stand in a request target as they are (RFC 3986, section 2;
// RFC 9112, section 3.2): controls, the blank, bytes beyond ASCII and the
// delimiters no URI holds literally. A "%" stays, so what the user typed already
// percent-encoded goes out unchanged.
bool NeedsPercentEncoding(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

void AppendPercentEncoded(std::string& out, std::string_view text) {
    constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!NeedsPercentEncoding(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

bool IsRedirection(std::int32_t status) { return status >= 301 && status <= 303; }

// Grows out geometrically before an append, so that a large body is copied
// a logarithmic number of times instead of once per read. The room stays
// within limit bytes of content unless the append itself needs more.
void MakeRoom(RZByteBuffer& out, std::uint64_t length,
              std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    if (out.FreeSpace() >= length) return;
    const std::uint64_t doubled = 2 * (out.Size() + out.FreeSpace());
    out.Reserve(std::max(out.Size() + length, std::min(doubled, limit)));
}

}  // namespace

RZURLDescriptor::RZURLDescriptor(RZURLClient* client_, std::string_view address_,
                                 std::int32_t direction, std::string_view user,
                                 std::string_view password)
    : client(client_) {
    if (client == nullptr || address_.empty()) {
        throw RZException("missing URL client or descriptor ID");
    }
    address.Parse(address_, direction);
    if (HasControl(user) || HasControl(password)) {
        throw RZException("wrong URL, control character");
    }
    if (!user.empty()) address.user = user;
    if (!password.empty()) address.password = password;
}

RZURLDescriptor::~RZURLDescriptor() = default;

void RZURLDescriptor::Connect() {
    if (flags & kConnected)
        throw RZException("there is an existing connection; can't connect twice");
    remaining = 0;
    if (address.kind == RZ_PROTOCOL_FILE && address.direction == RZ_PROTOCOL_IN) {
        zorbel::Print("url path: ", zorbel::EscapeControlBytes(address.path), "\n");
        // POSIX paths are absolute as written ("file:///tmp/a" is "/tmp/a").
        inputFile = std::make_unique<std::ifstream>(address.path, std::ios::in | std::ios::binary);
        if (!*inputFile) throw RZException("can't open file " + address.path);
        flags |= kConnected;
        return;
    }
    if (address.kind == RZ_PROTOCOL_FILE && address.direction == RZ_PROTOCOL_OUT) {
        outputFile =
            std::make_unique<std::ofstream>(address.path, std::ios::out | std::ios::binary);
        if (!*outputFile) throw RZException("can't open file " + address.path);
        flags |= kConnected;
        return;
    }
    if (address.kind == RZ_PROTOCOL_HTTP && address.direction == RZ_PROTOCOL_IN) {
        ConnectSocket();
        flags |= kConnected;
        redirections = 0;
        return;
    }
    throw RZException("currently not supported protocol");
}

void RZURLDescriptor::ConnectSocket() {
    io.reset();
    receive.reset();
    auto socket = std::make_unique<RZSocketIPvx>();
    // The parser has checked the port: 1 to 65535.
    auto port = static_cast<std::int32_t>(std::stoul(address.port));
    // A time-out of 0 would mean the socket's own default: with nothing left,
    // nothing is tried.
    const std::int32_t left = client->MillisecondsLeft(kRZConnectTimeoutMs);
    if (left <= 0 || socket->Connect(address.host, port, left, client->Stop()) != 0)
        throw RZException("Could not connect");
    io = std::make_unique<RZStandardIOBufferTCPIP>(kRZURLIOStep, kRZURLIOStep, std::move(socket));
    io->WakeOn(client->Stop());
    receive = std::make_unique<RZByteBuffer>(kRZURLReceiveStep);
    delivered = 0;
}

std::string RZURLDescriptor::TakeLog() {
    std::string text = std::move(log);
    log.clear();
    return text;
}

void RZURLDescriptor::Log(std::string_view entry, bool partHead) {
    if (logCut) return;
    const std::uint64_t bytes = entry.size() + 2;
    if (logged + bytes > kRZURLLogBytes ||
        (partHead && partHeadsLogged + bytes > kRZURLLogPartHeadBytes)) {
        log += "\n...\n";
        logCut = true;
        return;
    }
    log += '\n';
    log += entry;
    log += '\n';
    logged += bytes;
    if (partHead) partHeadsLogged += bytes;
}

RZURLReadResult RZURLDescriptor::Fail() {
    flags |= kFinished;
    return RZ_URL_ERROR;
}

RZURLReadResult RZURLDescriptor::Step(RZByteBuffer& out) {
    if (inputFile) return StepFile(out);
    if (!io || !receive || (flags & kFinished)) return RZ_URL_ERROR;
    if (client->Stop() != nullptr && client->Stop()->IsSet()) return Fail();
    if (!(flags & kRequestSent)) SendRequest();

    const std::uint32_t mode = flags & kModeMask;
    const bool peerClosed = Pump();
    RZURLReadResult result = RZ_URL_MORE;
    switch (mode) {
        case kRequestSent:
            result = ReadHead(out);
            break;
        case kRequestSent | kLengthBody:
            result = ReadLengthBody(out);
            break;
        case kRequestSent | kChunked:
            result = ReadChunks(out);
            break;
        case kRequestSent | kMultipart:
            result = ReadParts(out);
            break;
        default:
            break;
    }
    if ((result == RZ_URL_MORE || result == RZ_URL_PART) && peerClosed && !(flags & kFinished)) {
        return PeerClosed();
    }
    return result;
}

RZURLReadResult RZURLDescriptor::StepFile(RZByteBuffer& out) {
    if (inputFile->eof()) return RZ_URL_DONE;
    if (!*inputFile) return RZ_URL_ERROR;
    std::string piece(kRZURLReceiveStep, '\0');
    inputFile->read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::uint64_t>(inputFile->gcount());
    if (got > 0) {
        MakeRoom(out, got);
        out.Append(piece.data(), got);
    }
    if (!inputFile->eof() && !*inputFile) return RZ_URL_ERROR;
    return RZ_URL_MORE;
}

void RZURLDescriptor::SendRequest() {
    std::string request = "GET ";
    if (address.path.empty() || address.path[0] != '/') request += '/';
    AppendPercentEncoded(request, address.path);
    if (!address.query.empty()) {
        request += '?';
        AppendPercentEncoded(request, address.query);
    }
    // The fragment names a place inside the document; it is never sent (RFC 9110, 4.2.4).
    request += " HTTP/1.1\r\nHost: " + address.host;
    if (address.port != "80") request += ":" + address.port;
    request += "\r\nAccept: */*\r\nConnection: Keep-Alive\r\nUser-Agent: ";
    request += kUserAgent;
    request += " (Kestrom, Wimo-lib)\r\n\r\n";
    Log(request, false);
    io->QueueOutput(request);
    io->Flush();
    flags |= kRequestSent;
}

bool RZURLDescriptor::Pump() {
    bool closed = false;
    try {
        io->Send();
        // One poll may wait, no longer than the deadline allows; further reads
        // only take what is already there.
        const std::int32_t waitMs = client->MillisecondsLeft(kRZPollReadWaitMs);
        bool more = (waitMs >= kRZPollReadWaitMs || ReadableWithin(waitMs)) && io->PollRead();
        for (std::uint64_t taken = 0; more && taken < kRZURLStepReadBytes;
             taken += kRZReceiveAreaBytes) {
            more = zorbel::NetPollReadable(io->Socket().Handle(), 0) > 0 && io->PollRead();
        }
    } catch (const RZException&) {
        // Two empty reads in a row are the peer's end of the stream; a time-out
        // is left to the caller's own limit.
        closed = io->ZeroReads() >= 2;
    }
    if (io->IsClosed()) closed = true;
    std::lock_guard<std::mutex> lock(io->InputLock());
    RZByteBuffer& input = io->Input();
    MakeRoom(*receive, input.Size());
    receive->Append(input.Data(), input.Size());
    input.Clear();
    return closed;
}

bool RZURLDescriptor::ReadableWithin(std::int32_t waitMs) {
    const int handles[] = {io->Socket().Handle(),
                           client->Stop() != nullptr ? client->Stop()->Descriptor() : -1};
    return zorbel::NetPollReadableAny(handles, 2, waitMs) >= 0;
}

RZURLReadResult RZURLDescriptor::PeerClosed() {
    // Only a body that its framing says is complete counts as done.
    const std::uint32_t mode = flags & kModeMask;
    const bool complete =
        mode == (kRequestSent | kMultipart) && remaining == 0 && receive->Size() == 0;
    flags |= kFinished;
    return complete ? RZ_URL_DONE : RZ_URL_ERROR;
}

bool RZURLDescriptor::Deliver(RZByteBuffer& out, const char* bytes, std::uint64_t length) {
    if (delivered + length > kRZURLBodyCap) {
        const std::uint64_t room = kRZURLBodyCap - delivered;
        MakeRoom(out, room);
        out.Append(bytes, room);
        delivered = kRZURLBodyCap;
        flags |= kFinished;
        return false;
    }
    MakeRoom(out, length, out.Size() + (kRZURLBodyCap - delivered));
    out.Append(bytes, length);
    delivered += length;
    return true;
}

RZURLReadResult RZURLDescriptor::ReadHead(RZByteBuffer& out) {
    const std::uint64_t headBytes = EndWithin(receive->View(), kHeadEnd, kRZURLMaxHeadBytes);
    if (headBytes == kTooLong) return Fail();
    if (headBytes == 0) return RZ_URL_MORE;
    const std::string head(receive->Data(), headBytes - kHeadEnd.size());
    Log(head, false);

    std::size_t blank = head.find(' ');
    std::optional<std::uint64_t> code =
        blank == std::string::npos ? std::nullopt
                                   : Decimal(std::string_view(head).substr(blank + 1), 999);
    if (!code) {
        flags |= kFinished;
        return RZ_URL_MORE;
    }
    status = static_cast<std::int32_t>(*code);

    if (IsRedirection(status)) {
        // Followed at once, whatever body came with it.
        std::optional<std::string_view> location = FieldValue(head, "location");
        if (!location) {
            flags |= kFinished;
            return RZ_URL_MORE;
        }
        try {
            target.Parse(*location, address.direction);
        } catch (const RZException&) {
            // A relative reference (RFC 9110, 10.2.2) is not resolved: the fetch
            // ends with what it has, nothing.
            flags |= kFinished;
            return RZ_URL_MORE;
        }
        receive->Clear();
        if (target.kind == RZ_PROTOCOL_HTTPS) {
            flags |= kFinished;
            throw 22;  // the fetch's caller takes every exception as a failed fetch
        }
        if (target.kind != RZ_PROTOCOL_HTTP) return Fail();
        return FollowRedirect();
    }

    // The body's framing, from the head's fields whatever the status: a
    // transfer coding decides it over any length (RFC 9112, section 6.3), and
    // of the codings only chunked alone leaves a body this client can read to
    // its end. Anything broken fails the fetch, never a guess that a later read
    // could undo.
    const std::vector<std::string_view> codings = FieldValues(head, "transfer-encoding");
    if (!codings.empty()) {
        if (codings.size() != 1 || !EqualsNoCase(codings.front(), "chunked")) return Fail();
        flags |= kChunked;
        remaining = 0;
        receive->Consume(headBytes);
        return ReadChunks(out);
    }
    const ContentLength length = ContentLengthOf(head);
    if (length.present && !length.bytes) return Fail();
    std::optional<std::string_view> type = FieldValue(head, "content-type");
    if (type && FindNoCase(*type, "multipart/x-mixed-replace") != std::string_view::npos) {
        std::size_t at = type->find("boundary=");
        if (at == std::string_view::npos) {
            flags |= kFinished;
            return RZ_URL_MORE;
        }
        std::string_view name = type->substr(at + 9);
        name = name.substr(0, name.find(';'));
        name = zorbel::Trim(name, kOptionalWhitespace);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        boundary = "--" + std::string(name);
        flags |= kMultipart;
        remaining = 0;
        receive->Consume(headBytes);
        return ReadParts(out);
    }
    if (!length.present) {
        // Without a length, chunks or parts the body is not read.
        flags |= kFinished;
        return RZ_URL_MORE;
    }
    flags |= kLengthBody;
    remaining = *length.bytes;
    receive->Consume(headBytes);
    return ReadLengthBody(out);
}

RZURLReadResult RZURLDescriptor::ReadLengthBody(RZByteBuffer& out) {
    // The length decides where the body ends (RFC 9112, section 6.3). What
    // follows it belongs to no answer of this fetch, whose connection is never
    // used again: it is dropped, whether it came with the body or after it.
    const std::uint64_t take = std::min(receive->Size(), remaining);
    if (take > 0) {
        if (!Deliver(out, receive->Data(), take)) return RZ_URL_ERROR;
        receive->Consume(take);
        remaining -= take;
    }
    if (remaining == 0) {
        receive->Clear();
        return FollowRedirect();
    }
    return RZ_URL_MORE;
}

RZURLReadResult RZURLDescriptor::ReadChunks(RZByteBuffer& out) {
    // Every complete chunk already here is taken before the next wait. remaining
    // counts the chunk's data and the line end that must close it.
    for (;;) {
        if (remaining == 0) {
            const std::uint64_t lineBytes =
                EndWithin(receive->View(), kLineEnd, kRZURLMaxHeadBytes);
            if (lineBytes == kTooLong) return Fail();
            if (lineBytes == 0) return RZ_URL_MORE;
            const std::optional<std::uint64_t> size =
                ChunkSize(std::string_view(receive->Data(), lineBytes - kLineEnd.size()));
            if (!size) return Fail();
            receive->Consume(lineBytes);
            // The last chunk; trailer fields are not read.
            if (*size == 0) return FollowRedirect();
            remaining = *size + kLineEnd.size();
        }
        const std::uint64_t dataLeft =
            remaining > kLineEnd.size() ? remaining - kLineEnd.size() : 0;
        const std::uint64_t take = std::min(dataLeft, receive->Size());
        if (take > 0) {
            if (!Deliver(out, receive->Data(), take)) return RZ_URL_ERROR;
            receive->Consume(take);
            remaining -= take;
        }
        // The data's end must be the line end (RFC 9112, section 7.1), checked
        // byte by byte, as it may arrive split.
        while (remaining > 0 && remaining <= kLineEnd.size() && receive->Size() > 0) {
            if (receive->Data()[0] != kLineEnd[kLineEnd.size() - remaining]) return Fail();
            receive->Consume(1);
            --remaining;
        }
        if (remaining > 0) return RZ_URL_MORE;
    }
}

RZURLReadResult RZURLDescriptor::ReadParts(RZByteBuffer& out) {
    // Every part head already here is taken before the next wait.
    for (;;) {
        if (remaining == 0) {
            const std::uint64_t headBytes =
                EndWithin(receive->View(), kHeadEnd, kRZURLMaxHeadBytes);
            if (headBytes == kTooLong) return Fail();
            if (headBytes == 0) return RZ_URL_PART;
            // A stream of parts that are all head would hold its reader for ever
            // with no body bytes to count.
            if (headBytes > kRZURLBodyCap - delivered) return Fail();
            delivered += headBytes;
            const std::string_view partHead(receive->Data(), headBytes - kHeadEnd.size());
            Log(partHead, true);
            std::size_t at = partHead.find(boundary);
            std::size_t field =
                at == std::string_view::npos ? at : FindNoCase(partHead, "content-length:", at);
            if (field == std::string_view::npos) return Fail();
            std::string_view number = partHead.substr(field + 15);
            number = zorbel::Trim(number.substr(0, number.find(kLineEnd)), kOptionalWhitespace);
            std::optional<std::uint64_t> length =
                Length(number, static_cast<std::uint64_t>(INT64_MAX));
            if (!length) return Fail();
            receive->Consume(headBytes);
            remaining = *length;
            unsigned char bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(remaining >> (8 * i));
            if (!Deliver(out, reinterpret_cast<const char*>(bytes), sizeof bytes)) {
                return RZ_URL_ERROR;
            }
            if (remaining == 0) return FollowRedirect();
        }
        const std::uint64_t take = std::min(remaining, receive->Size());
        if (take == 0) return RZ_URL_PART;
        if (!Deliver(out, receive->Data(), take)) return RZ_URL_ERROR;
        receive->Consume(take);
        remaining -= take;
    }
}

RZURLReadResult RZURLDescriptor::FollowRedirect() {
    if (!IsRedirection(status)) {
        flags |= kFinished;  // later steps have nothing to do
        return RZ_URL_DONE;
    }
    address = target;
    io.reset();
    receive.reset();
    ++redirections;
    zorbel::Print("redircounter: ", redirections, "\n");
    if (redirections > kRZURLMaxRedirections) {
        flags |= kFinished;
        throw RZException("too much redirections");
    }
    ConnectSocket();
    flags = kConnected;
    status = 0;
    remaining = 0;
    return RZ_URL_REDIRECTED;
}

RZURLClient::RZURLClient() = default;

std::int32_t RZURLClient::MillisecondsLeft(std::int32_t most) const {
    if (deadline == std::chrono::steady_clock::time_point::max()) return most;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() < most ? static_cast<std::int32_t>(left.count()) : most;
}

RZURLClient::~RZURLClient() = default;

RZURLDescriptor* RZURLClient::Open(std::string_view address, std::int32_t direction,
                                   std::string_view user, std::string_view password) {
    if (direction != RZ_PROTOCOL_IN && direction != RZ_PROTOCOL_OUT) {
        throw RZException("direction must be RZ_PROTOCOL_IN or RZ_PROTOCOL_OUT");
    }
    std::unique_ptr<RZURLDescriptor> descriptor;
    try {
        descriptor = std::make_unique<RZURLDescriptor>(this, address, direction, user, password);
        descriptor->Connect();
    } catch (...) {
        throw RZException("can't create data source descriptor");
    }
    RZURLDescriptor* handle = descriptor.get();
    descriptors.emplace(handle, std::move(descriptor));
    return handle;
}

RZURLReadResult RZURLClient::Read(RZURLDescriptor* descriptor, RZByteBuffer& out) {
    auto found = descriptors.find(descriptor);
    if (descriptor == nullptr || found == descriptors.end()) return RZ_URL_ERROR;
    return found->second->Step(out);
}

std::string RZURLClient::GetLog(RZURLDescriptor* descriptor) {
    auto found = descriptors.find(descriptor);
    if (found == descriptors.end()) return "";
    return found->second->TakeLog();
}
