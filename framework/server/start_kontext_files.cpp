// Static files and CGI of RZHTMLStartKontext: which file a request path names,
// and how a CGI program's or PHP script's output becomes the response.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/count_share.h"
#include "core/platform/files.h"
#include "core/text.h"
#include "core/win_pipe_exec.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"

namespace {

// A candidate is served only when it is a regular, non-empty file small enough
// for the response's content length.
bool UsableSize(std::int64_t size) { return size > 0 && size <= INT32_MAX; }

bool UsableFile(const std::string& path, std::int64_t& size) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode) || !UsableSize(status.st_size)) return false;
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

// The real path (every symbolic link resolved) lies below the root's; so no link
// leads a request out of the tree it may see. realRootAtStart is the root
// resolved when it was set; empty, it is resolved now.
bool BelowRealRoot(const std::string& realRootAtStart, const std::string& root,
                   const std::string& realFile) {
    const std::string realRoot =
        realRootAtStart.empty() ? zorbel::RealPathOf(root) : realRootAtStart;
    if (realRoot.empty() || realFile.empty()) return false;
    const std::string prefix = realRoot.back() == '/' ? realRoot : realRoot + "/";
    return realFile.size() > prefix.size() && realFile.compare(0, prefix.size(), prefix) == 0;
}

bool InsideRoot(const std::string& realRootAtStart, const std::string& root,
                const std::string& file) {
    return BelowRealRoot(realRootAtStart, root, zorbel::RealPathOf(file));
}

// What a relative path below the root is wanted for: a file to send is judged
// by the descriptor that sends it; a script, run by its path, by that path.
enum class Wanted { kFileToSend, kScript };

// The usable file (as UsableFile) that relative names below the root, with every
// link resolved inside it (as InsideRoot). Where the root's handle can tell, the
// kernel walks the path below it once and opens the file. A link it cannot follow
// alone (to an absolute path, out of the root) and a system without the walk take
// the full resolution by name; a file to send is then opened once, without
// waiting on a FIFO, and its descriptor judged again, since the name may lead
// elsewhere by now (a link replaced). A file to send is kept in opened, to be sent
// as it is: nothing opens it again by name.
bool UsableBelowRoot(int rootHandle, const std::string& realRoot, const std::string& root,
                     const std::string& relative, Wanted wanted, std::int64_t& size,
                     zorbel::UniqueFd& opened) {
    const std::size_t first = relative.find_first_not_of('/');
    zorbel::UniqueFd file;
    const zorbel::BelowFolder found = zorbel::OpenBelowFolder(
        rootHandle, first == std::string::npos ? std::string() : relative.substr(first), file);
    if (found == zorbel::BelowFolder::kMissing) return false;
    if (found == zorbel::BelowFolder::kUndecided) {
        const std::string candidate = root + relative;
        // The check by name first: nothing outside the root is opened while
        // the names stand still (a link to a device, a FIFO).
        if (!UsableFile(candidate, size) || !InsideRoot(realRoot, root, candidate)) return false;
        if (wanted == Wanted::kScript) return true;
        file = zorbel::OpenForReading(candidate);
        if (!BelowRealRoot(realRoot, root, zorbel::PathOfOpenFile(file.Get()))) return false;
    }
    if (!zorbel::RegularFileSize(file.Get(), size) || !UsableSize(size)) return false;
    opened = std::move(file);
    return true;
}

// A path with a control byte (NUL included) names no file; nor does one with a
// ".." segment, whichever separator delimits it.
bool AcceptablePath(std::string_view path) {
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The children running in the process, whichever context started them.
const zorbel::CountShare::Counter& ProgramCounter() {
    static const zorbel::CountShare::Counter counter = zorbel::CountShare::MakeCounter();
    return counter;
}

// RFC 3875 section 4.1, with those that PHP's CGI reads besides (DOCUMENT_ROOT,
// HTTPS, REDIRECT_STATUS, REQUEST_URI, SCRIPT_FILENAME, ...).
constexpr std::string_view kRequestVariables[] = {
    "AUTH_TYPE",      "CONTENT_LENGTH", "CONTENT_TYPE",    "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
    "HTTPS",          "PATH_INFO",      "PATH_TRANSLATED", "QUERY_STRING",    "REDIRECT_STATUS",
    "REMOTE_ADDR",    "REMOTE_HOST",    "REMOTE_IDENT",    "REMOTE_PORT",     "REMOTE_USER",
    "REQUEST_METHOD", "REQUEST_URI",    "SCRIPT_FILENAME", "SCRIPT_NAME",     "SERVER_ADDR",
    "SERVER_NAME",    "SERVER_PORT",    "SERVER_PROTOCOL", "SERVER_SOFTWARE",
};

// By the code the request was dispatched on.
std::string MethodName(const RZHTMLinHeader& request) {
    switch (request.methodCode) {
        case kRZMethodGet:
            return "GET";
        case kRZMethodPost:
            return "POST";
        case kRZMethodLyrax:
            return "LYRAX";
        default:
            return request.method;
    }
}

constexpr bool IsAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::int64_t zorbel::ProgramsRunning() { return ProgramCounter()->load(); }

bool zorbel::NamesProgram(std::string_view path) {
    return path.starts_with("/cgi-bin/") || path.ends_with(".php");
}

std::string zorbel::RealPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::int32_t RZHTMLStartKontext::ResolveFile(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    response.status = 404;
    const std::string path = request.GetRequestPath();
    if (!AcceptablePath(path)) return kRZResolvedNothing;
    std::int64_t size = 0;
    if (path.starts_with("/cgi-bin/")) {
        if (cgiBinPath.empty() || request.fileName.empty()) return kRZResolvedNothing;
        const std::string candidate = cgiBinPath + path.substr(9);
        if (!UsableFile(candidate, size) || !InsideRoot(realCgiBinPath, cgiBinPath, candidate)) {
            return kRZResolvedNothing;
        }
        response.servedPath = path;
        request.resolvedFilePath = candidate;
        return kRZResolvedCGIProgram;
    }
    if (documentRoot.empty()) return kRZResolvedNothing;
    const int root = documentRootHandle.Get();
    zorbel::UniqueFd opened;
    if (!request.fileName.empty()) {
        const bool script = path.ends_with(".php");
        if (!UsableBelowRoot(root, realDocumentRoot, documentRoot, path,
                             script ? Wanted::kScript : Wanted::kFileToSend, size, opened))
            return kRZResolvedNothing;
        response.servedPath = path;
        request.resolvedFilePath = documentRoot + path;
        if (script) return kRZResolvedPHPScript;
        request.resolvedFile = std::move(opened);
        request.resolvedFileSize = size;
        response.status = 200;
        response.CreateHeader(0, "OK", size, RZFileKindByExtension(response.servedPath),
                              kRZUseGivenLength);
        return kRZResolvedStaticFile;
    }
    const std::string indexHtml = request.directory + "/index.html";
    if (UsableBelowRoot(root, realDocumentRoot, documentRoot, indexHtml, Wanted::kFileToSend, size,
                        opened)) {
        response.servedPath = path + "index.html";
        request.resolvedFilePath = documentRoot + indexHtml;
        request.resolvedFile = std::move(opened);
        request.resolvedFileSize = size;
        response.status = 200;
        response.CreateHeader(0, "OK", size, RZFileKindByExtension(response.servedPath),
                              kRZUseGivenLength);
        return kRZResolvedStaticFile;
    }
    const std::string indexPhp = request.directory + "/index.php";
    if (UsableBelowRoot(root, realDocumentRoot, documentRoot, indexPhp, Wanted::kScript, size,
                        opened)) {
        response.servedPath = path + "index.php";
        request.resolvedFilePath = documentRoot + indexPhp;
        return kRZResolvedPHPScript;
    }
    return kRZResolvedNothing;
}

void RZHTMLStartKontext::RunCGI(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                std::int32_t kind) {
    std::vector<std::string> argv;
    if (kind == kRZResolvedCGIProgram) {
        argv.push_back(request.resolvedFilePath);
    } else if (kind == kRZResolvedPHPScript) {
        argv.push_back(kRZPhpInterpreter);  // the script is named by SCRIPT_FILENAME
    } else {
        return;
    }
    RZByteBuffer buffer(kRZCgiOutputStep);
    const std::map<std::string, std::string> environment = zorbel::CgiEnvironment(request, buffer);
    // A NUL byte in the query or the Content-Type cannot go into an environment:
    // the request is malformed (RFC 9112 section 2.2), not a program that fails.
    for (const auto& [name, value] : environment) {
        if (value.find('\0') != std::string::npos) {
            response.status = 400;
            return;
        }
    }
    // Each child is a process, its pipes and a job waiting for it: however many
    // ask, no more than this run, and the others are told to come back.
    zorbel::CountShare program(ProgramCounter());
    if (!program.TakeOneBelow(kRZMaxRunningPrograms)) {
        zorbel::AnswerBusy(response);
        return;
    }
    if (!RZRunProcess(argv, environment, buffer, cgiTimeLimitMs, ShutdownSignal().get(),
                      &zorbel::NamesRequestVariable)) {
        // A child killed by the stop is no missing script: no answer at all.
        if (ShutdownSignal()->IsSet()) response.closeUnanswered = true;
        return;
    }
    zorbel::CgiAnswer answer;
    if (!zorbel::ParseCgiOutput(buffer.View(), answer)) return;
    response.SetBody(answer.body.data(), static_cast<std::int64_t>(answer.body.size()));
    response.status = RZ_STATUS_CREATED_BODY;
    response.SetExtraHeaders(answer.headers);
    response.CreateHeader(201, "OK", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
}

namespace zorbel {

std::map<std::string, std::string> CgiEnvironment(RZHTMLinHeader& request, RZByteBuffer& input) {
    // Scripts rely on the program's environment (TZ, LANG, PHPRC, the user's own
    // variables), which the child inherits; these describe the request and win
    // over inherited ones, and a request variable the request does not set is not
    // inherited either (NamesRequestVariable): a script cannot tell the two apart.
    // A program without PATH still lets scripts find tools.
    std::map<std::string, std::string> environment;
    if (std::getenv("PATH") == nullptr) environment["PATH"] = kRZCgiDefaultPath;
    environment["REDIRECT_STATUS"] = "CGI";
    environment["SCRIPT_FILENAME"] = request.resolvedFilePath;
    environment["REQUEST_METHOD"] = MethodName(request);
    // Empty, not left out, without a query (RFC 3875 section 4.1.7).
    auto query = request.headers.find("#allformdataget");
    environment["QUERY_STRING"] = query == request.headers.end() ? "" : query->second;
    for (const auto& [name, value] : request.headers) {
        // The parser's own keys begin with "#"; a value with a control byte is
        // not passed either, as in the answer's head.
        if (!HeaderNameForEnvironment(name) || !SafeHeaderValue(value)) continue;
        // A client's "Proxy" header must not become HTTP_PROXY, which programs
        // take for their outgoing proxy (RFC 3875 section 4.1.18 lets a server
        // leave out header variables; the "httpoxy" flaw is why this one goes).
        // Nor does an HTTP_PROXY of the program's own environment reach a script.
        if (AsciiLower(name) == "proxy") continue;
        std::string variable = "HTTP_";
        for (char c : name) {
            variable +=
                c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        environment[variable] = value;
    }
    if (request.methodCode != kRZMethodPost) return environment;
    environment["CONTENT_TYPE"] = request.contentType;
    const std::int64_t announced = std::max<std::int64_t>(0, request.contentLength);
    environment["CONTENT_LENGTH"] = std::to_string(announced);
    // Exactly the announced bytes; a body cut short gives what there is.
    const RZByteBuffer& body = request.GetBody(0);
    const std::uint64_t length =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(announced), body.Size());
    input.Append(body.Data(), length);
    return environment;
}

bool ParseCgiOutput(std::string_view output, CgiAnswer& answer) {
    if (output.size() <= 3) return false;
    // The head ends at the first blank line, CRLF CRLF or a bare LF LF
    // (RFC 3875 section 6.3 lets a program end its lines either way).
    const std::size_t crlf = output.find("\r\n\r\n");
    const std::size_t lf = output.find("\n\n");
    std::size_t end = crlf;
    std::size_t separator = 4;
    if (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf)) {
        end = lf;
        separator = 2;
    }
    // A program that writes no head, or nothing before its blank line, failed.
    if (end == std::string_view::npos || end == 0) return false;
    std::string_view head = output.substr(0, end);
    answer.body = std::string(output.substr(end + separator));
    answer.headers.clear();
    int cookies = 0;
    while (!head.empty()) {
        std::size_t lineEnd = head.find('\n');
        std::string_view line = head.substr(0, lineEnd);
        head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name(line.substr(0, colon));
        const std::string value(line.substr(colon + 1));
        if (!IsFieldName(name) || !SafeHeaderValue(value)) continue;
        const std::string lower = AsciiLower(name);
        // The server frames the body itself (RFC 9112 sections 6.1 to 6.3, 9.6).
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection") {
            continue;
        }
        if (name == "Set-Cookie") {
            answer.headers["Set-Cookie@" + std::to_string(cookies++)] = value;
        } else {
            answer.headers[name] = value;
        }
    }
    return true;
}

bool NamesRequestVariable(std::string_view name) {
    return name.starts_with("HTTP_") ||
           std::find(std::begin(kRequestVariables), std::end(kRequestVariables), name) !=
               std::end(kRequestVariables);
}

bool HeaderNameForEnvironment(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!IsAsciiAlphanumeric(c) && c != '-') return false;
    }
    return true;
}

bool IsFieldName(std::string_view name) {
    // tchar of RFC 9110 section 5.6.2.
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    if (name.empty()) return false;
    for (char c : name) {
        if (!IsAsciiAlphanumeric(c) && kSymbols.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool SafeHeaderValue(std::string_view value) {
    for (char c : value) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace zorbel
