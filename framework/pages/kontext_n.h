// RZHTMLKontextN, the base of application contexts: a page context with a widget
// manager for its current page and a self-reloading status page that polls the
// context until its work is finished, then posts to a target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/pages/start_kontext_n.h"
#include "framework/pages/widget_manager.h"

class RZHTMLKontextN : public RZHTMLStartKontextN {
  public:
    // A child factory that makes nothing; an empty title.
    RZHTMLKontextN(RZLyraxApplication* application_, std::int32_t kindNumber_, std::string name_,
                   zorbel::SettingsMap* settings_, RZHTMLStartKontextN* parent_);
    ~RZHTMLKontextN() override;

    // The context's name.
    std::string StartPageName() override;
    // Acts only on the command "reloadstatuspage": the script that submits the
    // final form when the work is finished, else (after 500 ms) the one that polls
    // again.
    virtual void ReloadStatusPage(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                  std::string key);
    // Replaces the document by the page that polls until the work is finished and
    // then posts to target.
    virtual void MakeStatusPage(std::string target);
    // An element the status page shows below its forms; null: none.
    virtual std::unique_ptr<RZXMLComplexElement> StatusPageExtraElement(std::string text);
    virtual bool IsWorkFinished();

    RZWidgetManager& WidgetManager() { return widgetManager; }

  protected:
    // Destroyed before the document of the base, so it unhooks live elements.
    RZWidgetManager widgetManager;
};

namespace zorbel {

// The polling script of the status page.
std::string StatusPagePollingScript();

}  // namespace zorbel
