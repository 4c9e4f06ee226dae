#include "app/bootstrap.h"

#include <exception>
#include <iostream>
#include <map>
#include <vector>

#include "app/kontext_zorbe_webbase.h"
#include "core/platform/process.h"
#include "core/url.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/server/application.h"
#include "framework/shell/cl_app_add_on.h"
#include "framework/shell/viewport.h"
#include "framework/storage/read_xml_setting.h"

std::string RZReleaseNumber() { return "63"; }

std::unique_ptr<RZHTMLKontextN> RZCreateZorbeKontext(RZHTMLStartKontextN* parent,
                                                     RZLyraxApplication* application) {
    return std::make_unique<RZHTMLKontextZorbeWEBbase>(
        application, 1, "zorbel", parent->GetSettings(), nullptr, "zorbelserver");
}

std::unique_ptr<RZLyraxApplication> RZCreateZorbelApplication(RZAppViewportBase* viewport,
                                                              bool /*windowed*/, bool tls) {
    std::cout << "Zorbe++ " << RZ_ZORBEL_VERSION << " based on LyraxFrame " << RZ_LYRAXFRAME_VERSION
              << " release#: " << RZReleaseNumber() << std::endl;
    std::vector<RZLyraxInterfaceDescriptor> interfaces;
    interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
    if (tls) {
        // Certificate and key come from ./zorbel.xml in the working folder; a
        // missing or broken file gives the defaults beside the program.
        std::string certificate = RZReadXMLSetting("./zorbel.xml", "zorbel", "zorbel",
                                                   "zorbelserverssl", "cacert", "cacert.pem");
        std::string key = RZReadXMLSetting("./zorbel.xml", "zorbel", "zorbel", "zorbelserverssl",
                                           "privkey", "privkey.pem");
        interfaces.emplace_back("127.0.0.1", 8001, RZ_PROTOCOL_HTTPS,
                                std::map<std::string, std::string>{{"cacertificate", certificate},
                                                                   {"privatekey", key}});
    }
    return std::make_unique<RZLyraxApplication>(
        viewport->GetStorage(), std::move(interfaces), RZCreateZorbeKontext,
        std::map<std::string, std::string>{}, zorbel::MakeDefaultContext);
}

std::unique_ptr<RZAppViewportBase> RZCreateZorbelViewport(const zorbel::Edition& edition) {
    bool tls = edition.tls;
    return std::make_unique<RZAppViewportBase>(
        [tls](RZAppViewportBase* viewport, bool windowed) {
            return RZCreateZorbelApplication(viewport, windowed, tls);
        },
        [](RZPersistentAppStorage&) {});
}

namespace zorbel {

int RunProgram(const Edition& edition, const std::function<int(RZAppViewportBase*)>& shell) {
    try {
        RZIgnoreSigpipeOnce();
        std::unique_ptr<RZAppViewportBase> viewport = RZCreateZorbelViewport(edition);
        const int code = shell(viewport.get());
        viewport.reset();  // shuts the server down
        return code;
    } catch (const std::exception& e) {
        std::cerr << edition.name << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << edition.name << ": start-up failed" << std::endl;
    }
    return 1;
}

int RunConsoleProgram(const Edition& edition) {
    return RunProgram(edition, [](RZAppViewportBase* viewport) {
        RZLyraxCLAppAddOn shell(viewport);
        shell.BeforeRun();
        shell.Run();
        shell.AfterRun();
        return 0;
    });
}

}  // namespace zorbel
