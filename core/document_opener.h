// RZDocumentOpener hands a document address to the user's default browser. The
// work is a one-run scheduler job, so the caller never waits for the desktop.
// The scheduler is the application's and is not owned.
#pragma once

#include <string>

class RZBrisolScheduler2;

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

    // The job's work: RZOpenWithShell (core/platform/process.h) with the address.
    // Static, so a job still pending never reaches into a destroyed opener.
    static void LaunchBrowser(const std::string& address);

  private:
    RZBrisolScheduler2* scheduler;
};
