#pragma once
// A scenario run once on each transport that reaches a simulated unit: through the stand-in
// interface library first, then through the real chain and the driver. Each run has a fixture of
// its own, set up and torn down around it, so the two runs share no state; a run whose set-up
// fails fatally keeps its default result.

#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

// `Fixture` is made from a transport and has public SetUp() and TearDown(); `scenario` takes the
// set-up fixture and returns the run's result. The stand-in's result comes first.
template <class Fixture, class Scenario>
auto kxRunOnBothTransports(Scenario scenario) -> std::array<decltype(scenario(std::declval<Fixture&>())), 2> {
    std::array<decltype(scenario(std::declval<Fixture&>())), 2> results{};
    const SimMachine::Transport transports[2] = {SimMachine::Transport::StandIn,
                                                 SimMachine::Transport::Driver};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "stand-in" : "driver");
        Fixture run(transports[i]);
        run.SetUp();
        if (!::testing::Test::HasFatalFailure()) {
            results[i] = scenario(run);
        }
        run.TearDown();
    }
    return results;
}
