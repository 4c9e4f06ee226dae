/*
 * Checks what an HTTP interface device prints while binding. A port another listener already holds
 * fails every attempt but is reported only once on the error stream. The first bind that works
 * after such failures is reported as well. Further binds, and a bind that works at the first try,
 * print nothing.
 */
#include "framework/server/interface_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/console.h"

namespace {

TEST(InterfaceDevice, ATakenPortIsSaidOnceAndSoIsTheBindThatWorksAtLast) {
    auto holder = std::make_unique<RZSocketIPvx>();
    std::uint32_t taken = 0;
    // Listen is given 0 and fills taken with the port it bound, so the device below aims at a port
    // that is surely in use.
    ASSERT_EQ(holder->Listen("127.0.0.1", taken, kRZListenBacklog), 0);
    const std::string where = "127.0.0.1:" + std::to_string(taken);
    RZLyraxInterfaceDeviceHTTP device("127.0.0.1", static_cast<std::int32_t>(taken), nullptr);
    zorbel::ConsoleCapture errors(zorbel::ConsoleStream::kError);
    zorbel::ConsoleCapture output(zorbel::ConsoleStream::kOutput);
    for (int attempt = 0; attempt < 3; ++attempt) {
        device.Bind();
        EXPECT_EQ(device.IsBound(), 0);
    }
    EXPECT_EQ(errors.Take(), "Could not bind " + where + "\n");
    holder.reset();
    device.Bind();
    EXPECT_EQ(device.IsBound(), 1);
    EXPECT_EQ(errors.Take(), "Bound " + where + "\n");
    device.Bind();
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(output.Text(), "");

    // A port bound at the first try is not mentioned.
    RZLyraxInterfaceDeviceHTTP chosen("127.0.0.1", 0, nullptr);
    chosen.Bind();
    EXPECT_EQ(chosen.IsBound(), 1);
    EXPECT_EQ(errors.Text(), "");
}

}  // namespace
