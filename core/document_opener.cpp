/*
 * Accepts only text/html web addresses and hands them to the shell, at once or from a one-run
 * scheduler job; failed addresses go into a shared record that replays them to whichever listener
 * is set.
 */
#include "core/document_opener.h"

#include <string_view>

#include "core/brisol_scheduler2.h"
#include "core/platform/process.h"

namespace {

bool IsWebAddress(std::string_view address) {
    if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
    for (char c : address) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

namespace zorbel {

void NotOpenedAddresses::Add(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock);
    addresses.push_back(address);
    // Called under the lock, so addresses added from several threads reach the listener one at a
    // time, in stored order.
    if (listener) listener(address);
}

void NotOpenedAddresses::Listen(AddressListener listener_) {
    std::lock_guard<std::mutex> guard(lock);
    listener = std::move(listener_);
    if (!listener) return;
    // Because Add needs the same lock, no address can arrive between this replay and the new
    // listener taking over.
    for (const std::string& address : addresses) listener(address);
}

}  // namespace zorbel

RZDocumentOpener::RZDocumentOpener(RZBrisolScheduler2* scheduler_) : scheduler(scheduler_) {}

bool RZDocumentOpener::OpenDocument(const std::string& address, const std::string& mimeType) {
    if (mimeType != "text/html" || !IsWebAddress(address)) return false;
    if (scheduler == nullptr) {
        LaunchBrowser(address, notOpened);
        return true;
    }
    RZBrisolJobDescription description;
    description.name = "intention";
    description.active = true;
    description.repeat = 0;
    description.exclusionMask = 0;
    scheduler->AddJob(
        [address, record = notOpened](RZBrisolJobParametersAndResult* parameters) {
            try {
                LaunchBrowser(address, record);
            } catch (...) {
                // The user can still type the address; the job must not take the
                // program down.
            }
            return parameters;
        },
        nullptr, description);
    return true;
}

void RZDocumentOpener::OnNotOpened(zorbel::AddressListener listener) {
    notOpened->Listen(std::move(listener));
}

void RZDocumentOpener::LaunchBrowser(const std::string& address,
                                     std::shared_ptr<zorbel::NotOpenedAddresses> notOpened) {
    if (!notOpened) {
        RZOpenWithShell(address);
        return;
    }
    // The callback keeps its own share of the record, so the record lives at least as long as the
    // callback.
    RZOpenWithShell(address, [notOpened](const std::string& failed) { notOpened->Add(failed); });
}
