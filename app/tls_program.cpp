#include "app/tls_program.h"

#include <string>

#include "core/url.h"
#include "framework/tls/interface_device.h"
#include "framework/tls/read_xml_setting.h"

namespace zorbel {

std::map<std::string, std::string> HttpsOptions(const std::string& settingsFile) {
    // A missing or broken file gives the defaults.
    return {{"cacertificate", RZReadXMLSetting(settingsFile, "zorbel", "zorbel", "zorbelserverssl",
                                               "cacert", "cacert.pem")},
            {"privatekey", RZReadXMLSetting(settingsFile, "zorbel", "zorbel", "zorbelserverssl",
                                            "privkey", "privkey.pem")}};
}

void AddHttpsInterface(std::vector<RZLyraxInterfaceDescriptor>& interfaces,
                       std::map<std::int32_t, InterfaceDeviceMaker>& deviceMakers) {
    // Certificate and key come from ./zorbel.xml in the working folder.
    interfaces.emplace_back("127.0.0.1", 8001, RZ_PROTOCOL_HTTPS, HttpsOptions("./zorbel.xml"));
    deviceMakers[RZ_PROTOCOL_HTTPS] = MakeHttpsDevice;
}

}  // namespace zorbel
