#pragma once

// Test-only fixture of the GPI tests (included only by *_test.cpp): the run-time fixture's
// published document and manual queues, with the GPI code in its seams, the deferred-action
// list ticked by hand on the fake clock, and helpers that make GPIs and run the queues.

#include <gtest/gtest.h>

#include <string>

#include "document/run_time_test_support.h"
#include "engine/queued_gpis.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "timing/gpi_services.h"
#include "timing/timeline_timer.h"

namespace gpi_test {

class CGpiFixture : public run_time_test::CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        m_Seams = InstallGpiServices();
        ResetEventTimerForTesting();
        EventTimerTick();  // the first tick only takes the clock
    }
    void TearDown() override
    {
        ResetEventTimerForTesting();
        CRunTimeFixture::TearDown();
        RestoreGpiServices(m_Seams);
    }

    /// A GPI of the configuration (the root deletes it).
    CGpi* NewGpi(int32_t direction, int32_t number, const std::string& name)
    {
        auto* gpi = new CGpi(Commissioner());
        gpi->SetNumberAndDirection(number, direction);
        gpi->SetName(name);
        Root().GetGpis().AddTail(gpi);
        return gpi;
    }
    CGpi* NewInput(int32_t number, const std::string& name) { return NewGpi(CGpi::kInput, number, name); }
    CGpi* NewOutput(int32_t number, const std::string& name) { return NewGpi(CGpi::kOutput, number, name); }

    /// The level of a number of a table.
    bool Level(int32_t table, uint32_t number) { return Document().LookupGpiState(table, number)->IsSet() != 0; }
    bool Level(const CGpi* gpi) { return gpi->GetRawState(); }

    /// A change request from a driver one millisecond after the last (equal times are refused).
    bool Change(int32_t table, uint32_t number, int32_t value)
    {
        m_Clock.Advance(1);
        return QueueGpiChange(nullptr, table, number, value, "Test", 0);
    }
    bool Change(const CGpi* gpi, int32_t value)
    {
        return Change(gpi->GetDirection(), static_cast<uint32_t>(gpi->GetNumber()), value);
    }
    /// Runs the queues until nothing is left that a pass posted.
    void Run()
    {
        for (int pass = 0; pass < 4; ++pass)
            RunQueues();
    }
    /// `ms` milliseconds of the "EventTimer" thread and the queues, one millisecond a step.
    void Advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            m_Clock.Advance(1);
            EventTimerTick();
            Run();
        }
    }
    /// Output generation steps since the last call.
    uint64_t OutputSteps()
    {
        const uint64_t before = m_OutputCopy;
        Document().HasGpiStateChanged(m_OutputCopy);
        return m_OutputCopy - before;
    }

    SGpiSeams m_Seams;
    uint64_t m_OutputCopy = 0;
};

}  // namespace gpi_test
