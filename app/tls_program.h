// What the TLS programs add to the application: HTTPS on 127.0.0.1:8001 beside
// HTTP. It is a library of its own (app_tls) that only they link, so the other
// programs carry neither the TLS device nor the setting reader, nor OpenSSL.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/server/application.h"

namespace zorbel {

// The options of the HTTPS interface, "cacertificate" and "privatekey": the
// certificate and key files that the settings file names, each by default the
// one beside the program.
std::map<std::string, std::string> HttpsOptions(const std::string& settingsFile);

// Adds the HTTPS interface, with the certificate and key that ./zorbel.xml
// names, and the maker of its device; an HttpsSetup of the TLS editions.
void AddHttpsInterface(std::vector<RZLyraxInterfaceDescriptor>& interfaces,
                       std::map<std::int32_t, InterfaceDeviceMaker>& deviceMakers);

}  // namespace zorbel
