/*
 * Tests Processor, which on each Tick calls Process on native processes and then on Lua module
 * tables, each group in ascending id. Additions and removals are queued as requests, and the plain
 * fixture shows how those requests hold, cancel and release their processes. ProcessorLuaTest runs
 * on the framework's own processor and records module calls in the Lua list seen as "name:dt". It
 * checks that failures are reported to the error sink without stopping the tick.
 */
#include "FrameworkFixture.h"

#include "Selvane/IComp.h"
#include "Selvane/Processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using Selvane::Processor;
using SelvaneTest::Log;

namespace
{
// Logs its name into the shared log on each Process, then runs the optional body, which tests use
// to throw or to change the processor in the middle of a tick.
class Step : public Selvane::IProcess
{
public:
    Step(std::shared_ptr<Log> log, std::string name, std::function<void()> body = {})
        : m_log(std::move(log)), m_name(std::move(name)), m_body(std::move(body))
    {}
    void Process(float) override
    {
        m_log->push_back(m_name);
        if (m_body)
            m_body();
    }

private:
    std::shared_ptr<Log> m_log;
    std::string m_name;
    std::function<void()> m_body;
};

class ProcessorTest : public ::testing::Test
{
protected:
    std::shared_ptr<Step> MakeStep(const std::string& name, std::function<void()> body = {})
    {
        return std::make_shared<Step>(log, name, std::move(body));
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    Processor processor;
};
}

TEST_F(ProcessorTest, RunsProcessesInAscendingIdFromTheNextTick)
{
    // The processes are added out of order, and no request takes effect before the first Tick;
    // from then on ids 1, 100 and 102 run in that order.
    processor.AddProcess(102, MakeStep("core"));
    processor.AddProcess(100, MakeStep("comps"));
    processor.AddProcess(1, MakeStep("tasks"));
    EXPECT_TRUE(log->empty());
    processor.Tick(0);
    processor.Tick(0);
    EXPECT_EQ((Log{"tasks", "comps", "core", "tasks", "comps", "core"}), *log);
}

TEST_F(ProcessorTest, PendingRequestsKeepTheirProcessesUntilTheOppositeRequest)
{
    auto p = MakeStep("p");
    std::weak_ptr<Step> watch = p;
    processor.AddProcess(5, p);
    // The removal cancels the pending addition but stays queued itself, so it still holds p after
    // the test drops its own pointer.
    processor.RemoveProcess(5, p);
    p.reset();
    processor.Tick(0);
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(watch.expired()) << "the pending removal still holds it";

    processor.AddProcess(5, MakeStep("q"));
    EXPECT_TRUE(watch.expired()) << "dropped from the pending removals by the addition";
    processor.Tick(0);
    processor.AddProcess(5, MakeStep("r"));
    processor.Tick(0);
    EXPECT_EQ((Log{"q", "q"}), *log) << "an addition for a running id changes nothing";
}

TEST_F(ProcessorTest, ChangesMadeDuringATickTakeEffectAtTheNextOne)
{
    auto late = MakeStep("late");
    auto victim = MakeStep("victim");
    processor.AddProcess(1, MakeStep("first", [&] {
        // This is true only in the first tick, when "first" is the log's only entry, so the
        // changes are made once.
        if (log->size() == 1)
        {
            processor.RemoveProcess(3, victim);
            processor.AddProcess(2, late);
        }
    }));
    processor.AddProcess(3, victim);
    processor.Tick(0);
    EXPECT_EQ((Log{"first"}), *log) << "removed by an earlier process of the same tick";
    processor.Tick(0);
    // late was added during the first tick and runs only from the second.
    EXPECT_EQ((Log{"first", "first", "late"}), *log);
}

TEST_F(ProcessorTest, DestructionDropsEveryProcess)
{
    std::weak_ptr<Step> running;
    std::weak_ptr<Step> removed;
    {
        Processor local;
        auto a = MakeStep("a");
        auto b = MakeStep("b");
        running = a;
        removed = b;
        local.AddProcess(1, a);
        // b is only ever a pending removal, yet it is released as well.
        local.RemoveProcess(2, b);
        local.Tick(0);
    }
    EXPECT_TRUE(running.expired());
    EXPECT_TRUE(removed.expired());
}

namespace
{
class ProcessorLuaTest : public FrameworkTest
{
protected:
    ProcessorLuaTest()
    {
        Start();
        Frames(1); // the error sink is initialised and registered
        CatchErrors();
        processor = root()->GetProcessor();
        EXPECT_EQ("", Run("seen = {}\n"
                          "function Module(name) return { Process = function(self, dt)\n"
                          "  seen[#seen + 1] = name .. ':' .. dt end } end"));
    }

    void AddModule(int id, const std::string& table)
    {
        ASSERT_EQ("", Run("module_ = " + table));
        processor->AddProcessorModule(id, luabridge::getGlobal(L, "module_"));
    }

    std::string Seen() { return Eval("table.concat(seen, ' ')"); }

    std::shared_ptr<Processor> processor;
};
}

TEST_F(ProcessorLuaTest, ModulesRunAfterTheNativeProcessesInAscendingId)
{
    AddModule(7, "Module('seven')");
    AddModule(2, "Module('two')");
    // Id 3 is above module 2, yet the native process runs first, because all native processes run
    // before any module.
    processor->AddProcess(3, std::make_shared<Step>(log, "native", [this] { Run("seen[#seen + 1] = 'native'"); }));
    processor->Tick(0.5f);
    EXPECT_EQ("native two:0.5 seven:0.5", Seen());
}

TEST_F(ProcessorLuaTest, RemovalOfAnUnknownModuleIsCalledOffByALaterAddition)
{
    // Removing an id that has no module is kept as a request, and the addition then cancels it, so
    // seven runs.
    processor->RemoveProcessorModule(7);
    AddModule(7, "Module('seven')");
    processor->Tick(0);
    EXPECT_EQ("seven:0", Seen());
    processor->RemoveProcessorModule(7);
    processor->Tick(0);
    EXPECT_EQ("seven:0", Seen());
}

TEST_F(ProcessorLuaTest, AFailureIsReportedAndTheTickGoesOn)
{
    processor->AddProcess(4, std::make_shared<Step>(log, "bad", [] { throw std::runtime_error("native broke"); }));
    processor->AddProcess(6, std::make_shared<Step>(log, "good"));
    // Module 1 has no Process function and module 2 raises. Both are reported on every tick while
    // module 3 still runs.
    AddModule(1, "{}");
    AddModule(2, "{ Process = function() error('lua broke') end }");
    AddModule(3, "Module('three')");

    processor->Tick(0);
    processor->Tick(0);
    EXPECT_EQ((Log{"bad", "good", "bad", "good"}), *log);
    EXPECT_EQ("three:0 three:0", Seen());
    auto errors = Errors();
    // Three reports per tick over two ticks: the native throw, the missing function and the Lua
    // error, in that order.
    ASSERT_EQ(6u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Selvane::Processor::Tick ["));
    EXPECT_NE(std::string::npos, errors[0].find("] \nprocess 4: native broke|2"));
    EXPECT_NE(std::string::npos, errors[1].find("] \nmodule 1: "));
    EXPECT_NE(std::string::npos, errors[2].find("lua broke|2"));
}

TEST_F(ProcessorLuaTest, ScriptsMakeProcessorsOfTheirOwn)
{
    // p is local and never handed to the framework, so its module never runs; scripts also cannot
    // reach the framework's processor through Selvane.GetProcessor.
    EXPECT_EQ("", Run("local p = Selvane.Processor()\n"
                      "p:AddProcessorModule(1, Module('own'))\n"
                      "p:RemoveProcessorModule(1)"));
    Frames(2);
    EXPECT_EQ("", Seen()) << "a processor of the scripts' own is never ticked";
    EXPECT_EQ("nil", Eval("Selvane.GetProcessor"));
}
