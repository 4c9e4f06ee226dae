// RZHTMLKontextZorbeWEBbase, the checker's page context: one per browser. It
// builds the start page once and answers its seven routes with one work function,
// which takes a document (fetched by URL or uploaded), checks it and answers the
// whole page rebuilt with the result. The context owns its page and the last
// document's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/shared_text.h"
#include "framework/pages/kontext_n.h"

class RZHTMLKontextZorbeWEBbase : public RZHTMLKontextN {
  public:
    // The factory passes (application, 1, "zorbel", the parent's settings, no
    // parent, "zorbelserver"); the server name is kept and not read.
    RZHTMLKontextZorbeWEBbase(RZLyraxApplication* application_, std::int32_t number,
                              std::string name_, zorbel::SettingsMap* settings_,
                              RZHTMLStartKontextN* parent_, std::string serverName_);
    ~RZHTMLKontextZorbeWEBbase() override;

    // Does nothing; nothing calls it.
    virtual void Reserved();

    // Answers every route; always finishes the response with the page (201 for a
    // POST, 200 for a GET), or with the uploaded document for
    // "/zorbel-localfile.html".
    void WorkFunction(RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                      RZHTMLoutHeader& response, std::string command);

    // How long a fetch by URL may take in all (kRZFetchTimeLimitSeconds unless a
    // test shortens it).
    void SetFetchTimeLimit(std::chrono::milliseconds limit) { fetchTimeLimit = limit; }

  private:
    // The uploaded document's text, or the URL of the last successful fetch:
    // what the frame beside the source shows.
    zorbel::SharedText documentText;
    bool fromURL = false;
    std::string serverName;
    std::chrono::milliseconds fetchTimeLimit;
};
