// A test with a whole simulated instrument of its own (see SimInstrument.h), for the tests
// that drive instances from open to destroy against it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/SimInstrument.h"

namespace simtest {

class SimInstrumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instrument = SimInstrument::start();
        ASSERT_NE(instrument, nullptr);
    }

    std::unique_ptr<SimInstrument> instrument;
};

}  // namespace simtest
