/*
 * Exercises ServiceClient with an empty UserClient pointer, so there is no session. Command
 * handlers are kept by key and run in key order, so "A" runs before "B" whatever the order they
 * were added. Adding a key a second time throws and keeps the first handler. A handler that
 * removes itself during delivery still sees that command but no later ones. The state handler
 * hears states 1 and 0, while state 2 is neither stored nor reported, and SendCommand returns
 * false.
 */
#include "Vl2/ServiceClient.h"

#include "Orrin/Exception.h"
#include "Vl2/Command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The service client's handlers, delivered to without a session.
TEST(ServiceClientTest, HandlersReceiveEachCommandInKeyOrderAndMayChangeTheTable)
{
    auto service = std::make_shared<Vl2::ServiceClient>(std::weak_ptr<Vl2::UserClient>(), 5);
    std::vector<std::string> calls;
    service->AddCommandHandler("B", [&](const Vl2::Command& c) { calls.push_back("B" + std::to_string(c.GetType())); });
    service->AddCommandHandler("A", [&](const Vl2::Command& c) {
        calls.push_back("A" + std::to_string(c.GetType()));
        service->RemoveCommandHandler("A"); // still sees this command
    });
    // The duplicate "B" throws here, and the final call list shows that the original "B" handler
    // still runs.
    EXPECT_THROW(service->AddCommandHandler("B", [](const Vl2::Command&) {}), Orrin::Exception);
    service->DeliverCommand(Vl2::Command(1));
    service->DeliverCommand(Vl2::Command(2));
    EXPECT_EQ((std::vector<std::string>{"A1", "B1", "B2"}), calls) << "the first B stays after the duplicate";
    EXPECT_FALSE(service->RemoveCommandHandler("unknown"));

    std::vector<std::uint32_t> states;
    service->SetStateHandler([&](std::uint32_t state) { states.push_back(state); });
    // States are set in the order 1, 2, 0, so the handler hearing {1, 0} shows 2 was skipped in
    // the middle of the run.
    for (std::uint32_t state : {1u, 2u, 0u})
        service->SetState(state);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0}), states) << "state 2 is neither kept nor reported";
    EXPECT_EQ(0u, service->GetState());
    EXPECT_FALSE(service->SendCommand(Vl2::Command(3))); // without a session: nothing, no crash
}
}
