// The top of the four programs: the viewport factory, the application creator
// (version banner and listening interfaces), the context factory that makes a
// checker page for every new browser, and the console and windowed program
// bodies that the entry points call. An edition names the program and brings
// the HTTPS interface in the TLS programs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/server/application.h"

class RZAppViewportBase;

namespace zorbel {

// What a TLS program adds to its application: the HTTPS interface and the maker
// of its device.
using HttpsSetup = void (*)(std::vector<RZLyraxInterfaceDescriptor>& interfaces,
                            std::map<std::int32_t, InterfaceDeviceMaker>& deviceMakers);

struct Edition {
    const char* name;  // "Zorbel", "Zorbel_ssl", "XZorbel" or "XZorbel_ssl"
    HttpsSetup https;  // AddHttpsInterface (app/tls_program.h) or null: HTTP alone
};

// Bodies of main: they catch what start-up throws, say it on standard error and
// return a non-zero code instead of aborting.
int RunConsoleProgram(const Edition& edition);
int RunWindowedProgram(const Edition& edition);

// Runs a program's shell around a fresh viewport (SIGPIPE ignored first) and
// returns the shell's exit code; what it throws is said on standard error and
// gives 1.
int RunProgram(const Edition& edition, const std::function<int(RZAppViewportBase*)>& shell);

}  // namespace zorbel

inline constexpr const char* kRZZorbelVersion = "1.2.0";
inline constexpr const char* kRZLyraxFrameVersion = "1.13.0";

std::unique_ptr<RZAppViewportBase> RZCreateZorbelViewport(const zorbel::Edition& edition);
std::unique_ptr<RZLyraxApplication> RZCreateZorbelApplication(RZAppViewportBase* viewport,
                                                              bool windowed,
                                                              zorbel::HttpsSetup https);
std::unique_ptr<RZHTMLStartKontext> RZCreateZorbeKontext(RZHTMLStartKontext* parent,
                                                         RZLyraxApplication* application);
std::string RZReleaseNumber();
