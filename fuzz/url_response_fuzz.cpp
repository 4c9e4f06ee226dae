// What a web site sends back when the user names its address: the URL client
// reads the answers of a fetch, each cut into writes as a socket delivers them,
// through its own steps over a real connection. A listener on 127.0.0.1 plays the
// site. The fetch opens the listener's own address; every later name lookup of
// the process, those of the redirections, is answered with that address too, so
// no fuzzed address reaches anyone else, and a host under ".invalid" (RFC 6761,
// section 6.4) finds no one at all.
//
// Input: two bytes that give the sizes of the writes (1 to 256 bytes, taking
// turns), then the answers of the connections the fetch makes, one after the
// other, separated by kNextAnswer (a redirection opens the next connection; the
// fourth answer is the rest of the input). The site closes a connection after
// its last write, so every fetch ends without waiting on a time-out.
//
// What must hold: the step results are 1 to 5 and only the documented
// exceptions leave a step; the fetch ends within a bounded number of steps, and
// once ended every step gives 5; a head without end stops at its limit; body
// bytes are the bytes sent, in order, never more than announced (Content-Length,
// chunks, the parts of a multipart/x-mixed-replace stream), and only behind a
// head within its limit whose framing is sound (chunked alone, or lengths that
// agree); a complete body is exactly what the framing announced; at most three
// redirections are followed, each to an "http" address, and one to "https" opens
// nothing; every request the site receives is one well-formed head. The fetch
// runs twice, in the input's pieces and with each answer in one write, and must
// end alike with the same body.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "core/limits.h"
#include "core/platform/net.h"
#include "core/socket_ipvx.h"
#include "core/text.h"
#include "framework/client/limits.h"
#include "framework/client/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::string_view kNextAnswer = "#next-answer#";
// The first connection and the three redirections the client follows.
constexpr std::size_t kMaxAnswers = kRZURLMaxRedirections + 1;
constexpr std::int32_t kAcceptWaitMs = 2000;

void Check(bool holds) {
    if (!holds) std::abort();
}

// The site: a listener on 127.0.0.1 that every lookup names, made once per process.
struct Site {
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    std::mutex lock;
    std::string lastHost;  // guarded by lock: the host of the latest lookup
};

Site& TheSite();

int SiteLookup(const char* host, const char*, const addrinfo* hints, addrinfo** list) {
    Site& site = TheSite();
    const std::string name = host ? host : "";
    {
        std::lock_guard<std::mutex> guard(site.lock);
        site.lastHost = name;
    }
    if (zorbel::AsciiLower(name).ends_with(".invalid")) return EAI_NONAME;
    return ::getaddrinfo("127.0.0.1", std::to_string(site.port).c_str(), hints, list);
}

Site& TheSite() {
    // Never freed: a lookup's helper thread may still ask for it at exit.
    static Site* const site = [] {
        auto* made = new Site;
        Check(made->listener.Listen("127.0.0.1", made->port, kRZListenBacklog) == 0);
        return made;
    }();
    return *site;
}

std::string LastHost() {
    Site& site = TheSite();
    std::lock_guard<std::mutex> guard(site.lock);
    return site.lastHost;
}

// The client prints its redirections and the socket its failures; a fuzzer has
// no use for either. Never freed, like the site.
void QuietConsole() {
    static zorbel::ConsoleCapture* const out = new zorbel::ConsoleCapture;
    static zorbel::ConsoleCapture* const err =
        new zorbel::ConsoleCapture(zorbel::ConsoleStream::kError);
    out->Take();
    err->Take();
}

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() &&
           zorbel::AsciiLower(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

// Decimal digits at the start; none without a digit. Saturates instead of
// overflowing, which no comparison below can mistake for a real length.
std::optional<std::uint64_t> LeadingNumber(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX
                                              : value * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// A response head ends at its first empty line (RFC 9112, section 2.1).
std::optional<std::string_view> HeadOf(std::string_view answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return answer.substr(0, end);
}

// The values of every field of that name (lower case) after the status line
// (RFC 9112, section 5: the name, a colon, the value between optional blanks).
std::vector<std::string_view> FieldValues(std::string_view head, std::string_view lowerName) {
    std::vector<std::string_view> values;
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        if (line.size() > lowerName.size() && line[lowerName.size()] == ':' &&
            StartsWithNoCase(line, lowerName))
            values.push_back(zorbel::Trim(line.substr(lowerName.size() + 1), " \t"));
        start = end;
    }
    return values;
}

bool IsRedirection(std::string_view head) {
    const std::size_t blank = head.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::optional<std::uint64_t> status = LeadingNumber(head.substr(blank + 1));
    return status && *status >= 301 && *status <= 303;
}

// A chunked body read by the rules of RFC 9112, section 7.1: a size in
// hexadecimal within 32 bits (blanks around it tolerated), an extension only
// behind ";", a size line within the head limit, each chunk closed by CR LF.
// wellFormed when the last chunk was reached by these rules.
struct Chunks {
    std::string data;
    bool wellFormed = false;
};

Chunks DecodeChunks(std::string_view bytes) {
    Chunks chunks;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos || lineEnd + 2 - at > kRZURLMaxHeadBytes)
            return chunks;
        const std::string_view line = zorbel::TrimLeft(bytes.substr(at, lineEnd - at), " \t");
        std::uint64_t size = 0;
        std::size_t digits = 0;
        while (digits < line.size() && zorbel::HexDigitValue(line[digits]) >= 0) {
            size = size * 16 + static_cast<std::uint64_t>(zorbel::HexDigitValue(line[digits]));
            if (size > 0xFFFFFFFFull) return chunks;
            ++digits;
        }
        const std::string_view rest = zorbel::TrimLeft(line.substr(digits), " \t");
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return chunks;
        at = lineEnd + 2;
        if (size == 0) {
            chunks.wellFormed = true;
            return chunks;
        }
        if (bytes.size() - at < size + 2 || bytes.substr(at + size, 2) != "\r\n") return chunks;
        chunks.data.append(bytes.substr(at, size));
        at += size + 2;
    }
}

// Whether a part head announces exactly this length in a Content-Length field.
bool AnnouncesLength(std::string_view partHead, std::uint64_t length) {
    const std::string lower = zorbel::AsciiLower(partHead);
    constexpr std::string_view kField = "content-length:";
    for (std::size_t at = lower.find(kField); at != std::string::npos;
         at = lower.find(kField, at + 1)) {
        const std::string_view rest = partHead.substr(at + kField.size());
        if (LeadingNumber(rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size()))) ==
            length)
            return true;
    }
    return false;
}

// The length all Content-Length fields and their list members agree on, each
// nothing but digits (RFC 9110, section 8.6); none when they do not, or when
// there is no such field.
std::optional<std::uint64_t> AgreedLength(std::string_view head) {
    std::optional<std::uint64_t> agreed;
    for (std::string_view value : FieldValues(head, "content-length")) {
        for (;;) {
            const std::size_t comma = value.find(',');
            const std::string_view member = zorbel::Trim(value.substr(0, comma), " \t");
            if (member.empty() || member.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            const std::optional<std::uint64_t> length = LeadingNumber(member);
            if (agreed && agreed != length) return std::nullopt;
            agreed = length;
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return agreed;
}

// What the client delivered of one answer's body, against the bytes sent.
void CheckBody(std::string_view answer, std::uint32_t flags, std::string_view out,
               RZURLReadResult result) {
    const std::optional<std::string_view> head = HeadOf(answer);
    if (!(flags & (RZURLDescriptor::kLengthBody | RZURLDescriptor::kChunked |
                   RZURLDescriptor::kMultipart))) {
        // No body is read without a framing the head announced.
        Check(out.empty() && result != RZ_URL_DONE);
        return;
    }
    Check(head.has_value() && !IsRedirection(*head));
    // A body is read only behind a head within the limit, and only by a
    // framing that is sound: chunked as the one transfer coding, else lengths
    // that agree.
    Check(head->size() + 4 <= kRZURLMaxHeadBytes);
    const std::vector<std::string_view> codings = FieldValues(*head, "transfer-encoding");
    if (flags & RZURLDescriptor::kChunked) {
        Check(codings.size() == 1 && zorbel::AsciiLower(codings.front()) == "chunked");
    } else {
        Check(codings.empty());
        Check(FieldValues(*head, "content-length").empty() || AgreedLength(*head));
    }
    const std::string_view body = answer.substr(head->size() + 4);
    if (flags & RZURLDescriptor::kLengthBody) {
        // The length decides: bytes sent past it are never delivered.
        const std::optional<std::uint64_t> length = AgreedLength(*head);
        Check(length && out.size() <= *length && body.substr(0, out.size()) == out);
        Check(result != RZ_URL_DONE || out.size() == *length);
    } else if (flags & RZURLDescriptor::kChunked) {
        const Chunks chunks = DecodeChunks(body);
        Check(out.size() <= body.size());
        if (chunks.wellFormed) {
            Check(chunks.data.substr(0, out.size()) == out);
            Check(result != RZ_URL_DONE || out == chunks.data);
        } else {
            Check(result != RZ_URL_DONE);
        }
    } else {
        // Each part: its announced length in eight bytes (little-endian), then no
        // more than that many of the bytes behind its head.
        std::size_t sent = 0;
        std::size_t at = 0;
        while (at < out.size()) {
            Check(out.size() - at >= 8);
            std::uint64_t length = 0;
            for (int i = 7; i >= 0; --i)
                length = (length << 8) |
                         static_cast<unsigned char>(out[at + static_cast<std::size_t>(i)]);
            at += 8;
            const std::size_t partHeadEnd = body.find("\r\n\r\n", sent);
            Check(partHeadEnd != std::string_view::npos &&
                  AnnouncesLength(body.substr(sent, partHeadEnd - sent), length));
            sent = partHeadEnd + 4;
            const std::size_t taken =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, out.size() - at));
            Check(body.substr(sent, taken) == out.substr(at, taken));
            at += taken;
            sent += taken;
        }
    }
}

// A request as the client must send it: "GET", one target without blanks,
// "HTTP/1.1", a Host line naming the host, no control byte but the CR LF that
// ends each line, and nothing behind the empty line.
void CheckRequest(std::string_view request, std::string_view host) {
    Check(request.starts_with("GET /"));
    const std::size_t end = request.find("\r\n\r\n");
    Check(end != std::string_view::npos && end + 4 == request.size());
    for (std::size_t i = 0; i < end + 2; ++i) {
        const unsigned char c = static_cast<unsigned char>(request[i]);
        if (c == '\r') Check(request[i + 1] == '\n');
        if (c == '\n') Check(request[i - 1] == '\r');
        Check(c >= 0x20 || c == '\r' || c == '\n');
        Check(c != 0x7F);
    }
    const std::string_view line = request.substr(0, request.find("\r\n"));
    Check(std::count(line.begin(), line.end(), ' ') == 2 && line.ends_with(" HTTP/1.1"));
    const std::string hostLine = "\r\nHost: " + std::string(host);
    const std::size_t hostAt = request.find(hostLine);
    Check(hostAt == line.size() &&
          (request[hostAt + hostLine.size()] == '\r' || request[hostAt + hostLine.size()] == ':'));
}

// One connection of the fetch, from the site's side: accepted at once, it sends
// its answer a write per step and then closes.
class Connection {
  public:
    Connection(std::string_view answer_, std::string host_)
        : peer(std::make_unique<RZSocketIPvx>()), answer(answer_), host(std::move(host_)) {
        Check(TheSite().listener.Accept(*peer, kAcceptWaitMs) >= 0);
        // Each write goes out at once: Nagle's algorithm would hold it until the
        // client acknowledges the last, which a delayed acknowledgement puts off
        // for up to 40 ms (RFC 1122, section 4.2.3.2).
        const int on = 1;
        Check(::setsockopt(peer->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0);
    }

    // What has been sent so far.
    std::string_view Sent() const { return answer.substr(0, written); }

    // Before each step of the client: the next write, or the close after the last.
    void Feed(std::size_t pieceA, std::size_t pieceB) {
        Write(pieceA, pieceB);
        if (!stepped) heard = peer != nullptr;  // the client sends its request now
        stepped = true;
    }

    void Drain() {
        char area[4096];
        while (peer && zorbel::NetPollReadable(peer->Handle(), 0) > 0) {
            const long n = zorbel::NetReceive(peer->Handle(), area, sizeof area);
            if (n <= 0) break;
            received.append(area, static_cast<std::size_t>(n));
        }
    }

    // Closes; a site that was still there when the client began heard its request.
    void End() {
        Drain();
        peer.reset();
        if (heard) CheckRequest(received, host);
    }

  private:
    void Write(std::size_t pieceA, std::size_t pieceB) {
        if (!peer) return;
        if (written == answer.size()) {
            Drain();
            peer.reset();
            return;
        }
        const std::size_t piece = std::min(writes++ % 2 ? pieceB : pieceA, answer.size() - written);
        for (std::size_t done = 0; done < piece;) {
            const long n =
                zorbel::NetSend(peer->Handle(), answer.data() + written + done, piece - done);
            if (n <= 0) break;  // the client has closed its end
            done += static_cast<std::size_t>(n);
        }
        written += piece;
    }

    std::unique_ptr<RZSocketIPvx> peer;
    std::string_view answer;
    std::string host;  // the host the client looked up
    std::size_t written = 0;
    std::size_t writes = 0;
    bool stepped = false;
    bool heard = false;
    std::string received;
};

std::vector<std::string_view> Answers(std::string_view text) {
    std::vector<std::string_view> answers;
    while (answers.size() + 1 < kMaxAnswers) {
        const std::size_t at = text.find(kNextAnswer);
        if (at == std::string_view::npos) break;
        answers.push_back(text.substr(0, at));
        text.remove_prefix(at + kNextAnswer.size());
    }
    answers.push_back(text);
    return answers;
}

// How one fetch ended: its last result or the exception that ended it, and the
// body it delivered.
struct Outcome {
    std::string end;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

// Writes as large as any answer: each connection's answer in one piece.
constexpr std::size_t kWhole = std::size_t{1} << 20;

// One fetch of the answers, written pieceA and pieceB bytes at a time, every
// property above checked on the way.
Outcome FetchOnce(const std::vector<std::string_view>& answers, std::size_t pieceA,
                  std::size_t pieceB, std::size_t textSize) {
    // Every write takes a step, and a closed connection ends the fetch within two.
    std::size_t stepsLeft = 8 + 4 * kMaxAnswers + textSize / std::min(pieceA, pieceB);

    // A numeric address needs no lookup, and so no thread to run one in: the
    // stand-in comes in only for the addresses the site sends.
    zorbel::NetSetLookupFunction(nullptr);
    RZURLClient client;
    RZURLDescriptor* descriptor =
        client.Open("http://127.0.0.1:" + std::to_string(TheSite().port) + "/page?q=1#part",
                    RZ_PROTOCOL_IN, "", "");
    zorbel::NetSetLookupFunction(&SiteLookup);
    auto connection = std::make_unique<Connection>(answers[0], "127.0.0.1");
    std::size_t next = 1;
    std::int32_t redirections = 0;
    RZByteBuffer out(4096);
    Outcome outcome;

    for (;;) {
        Check(stepsLeft-- > 0);  // a fetch that never ends
        if (!(descriptor->Flags() & RZURLDescriptor::kFinished)) connection->Feed(pieceA, pieceB);
        const std::uint32_t modeBefore = descriptor->Flags() & RZURLDescriptor::kModeMask;
        RZURLReadResult result = 0;
        try {
            result = client.Read(descriptor, out);
        } catch (int code) {
            // A redirection to "https", refused before any connection.
            Check(code == 22);
            const std::optional<std::string_view> head = HeadOf(connection->Sent());
            Check(head && IsRedirection(*head));
            bool https = false;
            for (std::string_view location : FieldValues(*head, "location"))
                https = https || StartsWithNoCase(location, "https:");
            Check(https);
            outcome.end = "https";
            break;
        } catch (const RZException& e) {
            const std::string what = e.what();
            if (what == "too much redirections") {
                Check(redirections == kRZURLMaxRedirections);
                const std::optional<std::string_view> head = HeadOf(connection->Sent());
                Check(head && IsRedirection(*head));
            } else {
                Check(what == "Could not connect" &&
                      zorbel::AsciiLower(LastHost()).ends_with(".invalid"));
            }
            outcome.end = what;
            break;
        }
        connection->Drain();
        Check(result >= RZ_URL_MORE && result <= RZ_URL_ERROR);

        if (result == RZ_URL_REDIRECTED) {
            const std::optional<std::string_view> head = HeadOf(connection->Sent());
            Check(head && IsRedirection(*head) && !FieldValues(*head, "location").empty());
            Check(++redirections <= kRZURLMaxRedirections);
            Check(descriptor->Redirections() == redirections);
            Check(descriptor->Address().kind == RZ_PROTOCOL_HTTP);
            Check(descriptor->Address().host == LastHost());
            connection->End();
            out.Clear();  // as the caller does: the body starts anew
            connection = std::make_unique<Connection>(
                next < answers.size() ? answers[next] : std::string_view(), LastHost());
            ++next;
            continue;
        }
        if (modeBefore == RZURLDescriptor::kRequestSent && result == RZ_URL_MORE &&
            !HeadOf(connection->Sent())) {
            // A head without end is held up to its limit, give or take the last write.
            Check(connection->Sent().size() <= kRZURLMaxHeadBytes + 256);
        }
        CheckBody(connection->Sent(), descriptor->Flags(), out.View(), result);
        if (result == RZ_URL_DONE || result == RZ_URL_ERROR) {
            outcome.end = "result " + std::to_string(result);
            break;
        }
    }

    // An ended fetch does nothing more, and opened nothing the client did not report.
    connection->End();
    RZByteBuffer after(16);
    Check(client.Read(descriptor, after) == RZ_URL_ERROR && after.Size() == 0);
    RZSocketIPvx stray;
    Check(TheSite().listener.Accept(stray, 0) < 0);
    outcome.body.assign(out.View());
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    TheSite();
    QuietConsole();
    const std::size_t pieceA = static_cast<std::size_t>(data[0]) + 1;
    const std::size_t pieceB = static_cast<std::size_t>(data[1]) + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string_view> answers = Answers(text);
    // The same answers give the same end and body however their bytes arrive.
    const Outcome inPieces = FetchOnce(answers, pieceA, pieceB, text.size());
    const Outcome whole = FetchOnce(answers, kWhole, kWhole, text.size());
    Check(inPieces == whole);
    return 0;
}
