#include "app/tls_program.h"

#include <string>

#include "core/url.h"
#include "framework/tls/interface_device.h"
#include "framework/tls/read_xml_setting.h"

namespace zorbel {

void AddHttpsInterface(std::vector<RZLyraxInterfaceDescriptor>& interfaces,
                       std::map<std::int32_t, InterfaceDeviceMaker>& deviceMakers) {
    // Certificate and key come from ./zorbel.xml in the working folder; a
    // missing or broken file gives the defaults beside the program.
    std::string certificate = RZReadXMLSetting("./zorbel.xml", "zorbel", "zorbel",
                                               "zorbelserverssl", "cacert", "cacert.pem");
    std::string key = RZReadXMLSetting("./zorbel.xml", "zorbel", "zorbel", "zorbelserverssl",
                                       "privkey", "privkey.pem");
    interfaces.emplace_back(
        "127.0.0.1", 8001, RZ_PROTOCOL_HTTPS,
        std::map<std::string, std::string>{{"cacertificate", certificate}, {"privatekey", key}});
    deviceMakers[RZ_PROTOCOL_HTTPS] = MakeHttpsDevice;
}

}  // namespace zorbel
