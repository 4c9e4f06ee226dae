#include "framework/shell/cl_app_add_on.h"

#include <iostream>
#include <string>

#include "framework/shell/viewport.h"

RZLyraxCLAppAddOn::RZLyraxCLAppAddOn(RZAppViewportBase* viewport_)
    : RZLyraxCLAppAddOn(viewport_, std::cin) {}

RZLyraxCLAppAddOn::RZLyraxCLAppAddOn(RZAppViewportBase* viewport_, std::istream& input_)
    : viewport(viewport_), input(input_) {}

RZLyraxCLAppAddOn::~RZLyraxCLAppAddOn() = default;

bool RZLyraxCLAppAddOn::ProcessEvents() {
    // The end of input or a read error ends the loop as "quit" does, so a
    // program started without input stops right after starting its server.
    std::string word;
    while (input >> word) {
        if (word == "quit") break;
    }
    done = true;
    return true;
}

void RZLyraxCLAppAddOn::BeforeRun() {}

void RZLyraxCLAppAddOn::Run() {
    viewport->Run(false);
    while (!done) ProcessEvents();
    viewport->Stop();
}

void RZLyraxCLAppAddOn::AfterRun() {}
