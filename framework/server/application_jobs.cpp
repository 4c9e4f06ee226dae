// Provisional bodies until the interface jobs are in this tree; the server jobs'
// own file replaces this one.
#include <iostream>

#include "framework/server/application.h"

void RZLyraxApplication::StartInterfaces() {}

void RZLyraxApplication::Stop() {}

void RZLyraxApplication::OpenDocument(std::string host, std::int32_t port, std::string protocol,
                                      RZLyraxInterfaceDevice*) {
    std::cout << "\nplease, open document at " << protocol << "://" << host << ":" << port
              << "\n\n";
}
