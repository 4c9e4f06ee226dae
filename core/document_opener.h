// RZDocumentOpener hands a document address to the user's default browser. The
// work is a one-run scheduler job, so the caller never waits for the desktop.
// The scheduler is the application's and is not owned. The addresses the browser
// could not be asked to open are kept for a listener (a window that shows them),
// in a record shared with the jobs and threads that may outlive the opener.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RZBrisolScheduler2;

namespace zorbel {

using AddressListener = std::function<void(const std::string& address)>;

// The addresses that had to be opened by hand, and who hears of them. Safe from
// any thread; the listener is called under the record's lock, so once Listen has
// put another in place the old one is not running and is never called again.
class NotOpenedAddresses {
  public:
    void Add(const std::string& address);
    // Calls the new listener (which may be empty) with every address added so far,
    // then with each one added later.
    void Listen(AddressListener listener);

  private:
    std::mutex lock;
    std::vector<std::string> addresses;
    AddressListener listener;
};

}  // namespace zorbel

class RZDocumentOpener {
  public:
    // Without a scheduler the browser is asked at once (starting it does not wait
    // for it either).
    explicit RZDocumentOpener(RZBrisolScheduler2* scheduler);

    // True when the job "intention" was submitted to open the address. False, and
    // nothing done, unless the type is exactly "text/html" and the address begins
    // with "http://" or "https://" and holds no control character: the browser
    // is never asked to open a local file or run a script address.
    bool OpenDocument(const std::string& address, const std::string& mimeType);

    // Who hears of the addresses that, once submitted, the browser could not be
    // asked to open (see zorbel::NotOpenedAddresses::Listen); an empty listener
    // stops the calls.
    void OnNotOpened(zorbel::AddressListener listener);

    // The job's work: RZOpenWithShell (core/platform/process.h) with the address,
    // whose failure is added to notOpened when given. Static, so a job still
    // pending never reaches into a destroyed opener.
    static void LaunchBrowser(const std::string& address,
                              std::shared_ptr<zorbel::NotOpenedAddresses> notOpened = nullptr);

  private:
    RZBrisolScheduler2* scheduler;
    std::shared_ptr<zorbel::NotOpenedAddresses> notOpened =
        std::make_shared<zorbel::NotOpenedAddresses>();
};
