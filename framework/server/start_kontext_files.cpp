// Static files and CGI of RZHTMLStartKontext: which file a request path names,
// and how a CGI program's or PHP script's output becomes the response.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "framework/server/start_kontext.h"

namespace {

// A candidate is served only when it is a regular, non-empty file small enough
// for the response's content length.
bool UsableFile(const std::string& path, std::int64_t& size) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode) || status.st_size <= 0) return false;
    if (status.st_size > INT32_MAX) return false;
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The file, with every symbolic link resolved, lies below the root; so no link
// leads a request out of the tree it may see.
bool InsideRoot(const std::string& root, const std::string& file) {
    const std::string realRoot = RealPath(root);
    const std::string realFile = RealPath(file);
    if (realRoot.empty() || realFile.empty()) return false;
    const std::string prefix = realRoot.back() == '/' ? realRoot : realRoot + "/";
    return realFile.size() > prefix.size() && realFile.compare(0, prefix.size(), prefix) == 0;
}

// A path with a control byte (NUL included) names no file; nor does one with a
// ".." segment, whichever separator delimits it.
bool AcceptablePath(std::string_view path) {
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return false;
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

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::int32_t RZHTMLStartKontext::ResolveFile(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    response.status = 404;
    const std::string path = request.GetRequestPath();
    if (!AcceptablePath(path)) return RZ_RESOLVED_NOTHING;
    std::int64_t size = 0;
    if (path.starts_with("/cgi-bin/")) {
        if (cgiBinPath.empty() || request.fileName.empty()) return RZ_RESOLVED_NOTHING;
        const std::string candidate = cgiBinPath + path.substr(9);
        if (!UsableFile(candidate, size) || !InsideRoot(cgiBinPath, candidate)) {
            return RZ_RESOLVED_NOTHING;
        }
        response.servedPath = path;
        request.resolvedFilePath = candidate;
        return RZ_RESOLVED_CGI_PROGRAM;
    }
    if (documentRoot.empty()) return RZ_RESOLVED_NOTHING;
    if (!request.fileName.empty()) {
        const std::string candidate = documentRoot + path;
        if (!UsableFile(candidate, size) || !InsideRoot(documentRoot, candidate)) {
            return RZ_RESOLVED_NOTHING;
        }
        response.servedPath = path;
        request.resolvedFilePath = candidate;
        if (EndsWith(path, ".php")) return RZ_RESOLVED_PHP_SCRIPT;
        response.status = 200;
        response.CreateHeader(0, "OK", size, RZFileKindByExtension(response.servedPath), 0);
        return RZ_RESOLVED_STATIC_FILE;
    }
    const std::string directory = documentRoot + request.directory;
    const std::string indexHtml = directory + "/index.html";
    if (UsableFile(indexHtml, size) && InsideRoot(documentRoot, indexHtml)) {
        response.servedPath = path + "index.html";
        request.resolvedFilePath = indexHtml;
        response.status = 200;
        response.CreateHeader(0, "OK", size, RZFileKindByExtension(response.servedPath), 0);
        return RZ_RESOLVED_STATIC_FILE;
    }
    const std::string indexPhp = directory + "/index.php";
    if (UsableFile(indexPhp, size) && InsideRoot(documentRoot, indexPhp)) {
        response.servedPath = path + "index.php";
        request.resolvedFilePath = indexPhp;
        return RZ_RESOLVED_PHP_SCRIPT;
    }
    return RZ_RESOLVED_NOTHING;
}

void RZHTMLStartKontext::RunCGI(RZHTMLinHeader&, RZHTMLoutHeader&, std::int32_t) {}
