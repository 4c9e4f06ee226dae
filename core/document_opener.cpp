#include "core/document_opener.h"

#include <string_view>

#include "core/brisol_scheduler2.h"
#include "core/platform/process.h"

namespace {

bool IsWebAddress(std::string_view address) {
    if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
    for (unsigned char c : address) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

RZDocumentOpener::RZDocumentOpener(RZBrisolScheduler2* scheduler_) : scheduler(scheduler_) {}

bool RZDocumentOpener::OpenDocument(const std::string& address, const std::string& mimeType) {
    if (mimeType != "text/html" || !IsWebAddress(address)) return false;
    if (scheduler == nullptr) {
        LaunchBrowser(address);
        return true;
    }
    RZBrisolJobDescription description;
    description.name = "intention";
    description.active = true;
    description.repeat = 0;
    description.exclusionMask = 0;
    scheduler->AddJob(
        [address](RZBrisolJobParametersAndResult* parameters) {
            try {
                LaunchBrowser(address);
            } catch (...) {
                // The user can still type the address; the job must not take the
                // program down.
            }
            return parameters;
        },
        nullptr, description);
    return true;
}

void RZDocumentOpener::LaunchBrowser(const std::string& address) { RZOpenWithShell(address); }
