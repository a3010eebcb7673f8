/*
 * Exercises Orrin::Exception and its throwing macros. It checks the what() text built from file,
 * line and message, and the condition text carried by ORRIN_CHECK and ORRIN_ASSERT. It checks the
 * fixed messages of the throw idioms, and how ORRIN_FUNCTION and Detail::FunctionName reduce a
 * pretty function text to a bare qualified name. The last test installs a process-wide handler
 * through ExceptionManager and clears it again, so while it runs, any exception in the process
 * reaches its globals.
 */
#include "Orrin/Exception.h"
#include "Orrin/ExceptionManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
struct Sample
{
    // CheckLine equals the line of ThrowCheck's body, which is where the macro expands and so the
    // line the exception must report; inserting a line between the two breaks the test.
    static constexpr int CheckLine = __LINE__ + 1;
    static void ThrowCheck(int value) { ORRIN_CHECK(value > 10); }
    void ThrowAssert() const { ORRIN_ASSERT(m_ready == true); }
    bool m_ready = false;
};

// The unnamed parameters give the function a parameter list, so the test shows that the list is
// stripped from the reported name.
std::string NameInFreeFunction(int, const char*)
{
    return std::string(ORRIN_FUNCTION);
}
}

namespace Orrin::Demo
{
class Widget
{
public:
    Widget() : m_name(ORRIN_FUNCTION) {}
    std::string Name() const { return std::string(ORRIN_FUNCTION); }
    std::string LambdaName() const
    {
        // ORRIN_FUNCTION expands inside the lambda's own call operator, yet the expected name is
        // the enclosing member, so lambda decorations are dropped.
        return [] { return std::string(ORRIN_FUNCTION); }();
    }
    std::string m_name;
};

// The test instantiates this with std::vector<int> and expects the name without any template
// argument list.
template <typename T>
std::string TemplateFunctionName()
{
    return std::string(ORRIN_FUNCTION);
}
}

TEST(ExceptionTest, WhatGivesFileLineAndMessageButNotTheFunction)
{
    // Arguments are line, file, function and message in that order; the expected what() text shows
    // the function is left out of it.
    Orrin::Exception exception(12, "Orrin/Sample", "Orrin::Sample::Run", "Invalid argument");
    EXPECT_STREQ("File: Orrin/Sample, Line: 12, What: Invalid argument", exception.what());
    // Two calls to what() must give equal text, compared by content, not by pointer.
    EXPECT_STREQ(exception.what(), exception.what());

    // The copy must keep every field and produce the same what() text.
    Orrin::Exception copy = exception;
    EXPECT_EQ(12, copy.GetLine());
    EXPECT_EQ("Orrin/Sample", copy.GetFile());
    EXPECT_EQ("Orrin::Sample::Run", copy.GetFunction());
    EXPECT_EQ("Invalid argument", copy.GetMessage());
    EXPECT_STREQ(exception.what(), copy.what());
}

TEST(ExceptionTest, CheckAndAssertCarryTheConditionTextAndTheirOwnPlace)
{
    try
    {
        Sample::ThrowCheck(3);
        // Reached only if ThrowCheck returns, which would mean 3 > 10 passed.
        FAIL() << "no throw";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ("Check failed \"value > 10\"", e.GetMessage());
        // The anonymous namespace appears as "{anonymous}" in the expected name.
        EXPECT_EQ("{anonymous}::Sample::ThrowCheck", e.GetFunction());
        EXPECT_EQ(__FILE__, e.GetFile());
        EXPECT_EQ(Sample::CheckLine, e.GetLine());
    }
    // 11 > 10 holds, so the check passes without throwing.
    EXPECT_NO_THROW(Sample::ThrowCheck(11));

    Sample sample;
    try
    {
        sample.ThrowAssert();
        FAIL() << "no throw";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ("Assertion failed \"m_ready == true\"", e.GetMessage());
        EXPECT_EQ("{anonymous}::Sample::ThrowAssert", e.GetFunction());
    }
}

TEST(ExceptionTest, ThrowIdiomMessages)
{
    // Returns the thrown message, or "no throw" when the callable returns normally, so a missing
    // throw shows up as a failed comparison.
    auto messageOf = [](auto thrower) {
        try
        {
            thrower();
        }
        catch (const Orrin::Exception& e)
        {
            return e.GetMessage();
        }
        return std::string("no throw");
    };
    EXPECT_EQ("Invalid argument", messageOf([] { ORRIN_THROW_INVALID_ARGUMENT(); }));
    EXPECT_EQ("Invalid operation", messageOf([] { ORRIN_THROW_INVALID_OPERATION(); }));
    EXPECT_EQ("Not reached", messageOf([] { ORRIN_THROW_NOT_REACHED(); }));
    EXPECT_EQ("Not implemented", messageOf([] { ORRIN_THROW_NOT_IMPLEMENTED(); }));
}

TEST(ExceptionTest, FunctionNameIsTheQualifiedNameOnly)
{
    Orrin::Demo::Widget widget;
    EXPECT_EQ("Orrin::Demo::Widget::Widget", widget.m_name);
    EXPECT_EQ("Orrin::Demo::Widget::Name", widget.Name());
    EXPECT_EQ("Orrin::Demo::Widget::LambdaName", widget.LambdaName());
    EXPECT_EQ("{anonymous}::NameInFreeFunction", NameInFreeFunction(1, ""));
    EXPECT_EQ("Orrin::Demo::TemplateFunctionName", Orrin::Demo::TemplateFunctionName<std::vector<int>>());

    struct Case
    {
        std::string_view pretty;
        std::string_view name;
    };
    // Pretty texts are fed straight to FunctionName, so these rules hold whatever the compiler
    // emits. The return type, the parameters and a trailing const are dropped. A "[with ...]"
    // suffix is dropped, while the template parameters in the scope stay. A "::<lambda(int)>" tail
    // is dropped, and a bare name like "main" comes back unchanged. The return type with "> >"
    // contains spaces, yet the name still starts after it.
    const Case cases[] = {
        {"void Orrin::MemoryReader::ReadUint16(Uint16&)", "Orrin::MemoryReader::ReadUint16"},
        {"std::vector<std::pair<int, int> > Vl2::Model::List(const std::map<int, int>&) const", "Vl2::Model::List"},
        {"static T& Orrin::Singleton<T, L>::Instance() [with T = Foo; unsigned int L = 5]",
            "Orrin::Singleton<T, L>::Instance"},
        {"Orrin::IpAddress::IpAddress(std::string_view)", "Orrin::IpAddress::IpAddress"},
        {"Orrin::IpAddress::~IpAddress()", "Orrin::IpAddress::~IpAddress"},
        {"Vl2::Client::Run()::<lambda(int)>", "Vl2::Client::Run"},
        {"main", "main"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, Orrin::Detail::FunctionName(c.pretty)) << c.pretty;
}

namespace
{
// Globals rather than captures: the handler writes them on the worker thread and the test reads
// them after join(), which orders the accesses.
std::thread::id g_handlerThread;
std::string g_handlerMessage;
int g_handlerCalls = 0;
}

TEST(ExceptionTest, HandlerSeesEveryExceptionOnTheThrowingThreadBeforeTheThrow)
{
    Orrin::ExceptionManager::Instance().SetHandler([](const Orrin::Exception& e) {
        g_handlerThread = std::this_thread::get_id();
        g_handlerMessage = e.GetMessage();
        ++g_handlerCalls;
    });
    std::thread::id thrower;
    std::thread([&] {
        thrower = std::this_thread::get_id();
        try
        {
            ORRIN_THROW_INVALID_OPERATION();
        }
        catch (const Orrin::Exception&)
        {
            // The count is already 1 inside the catch, so the handler ran before the exception
            // reached it.
            EXPECT_EQ(1, g_handlerCalls) << "handler runs before the catch";
        }
    }).join();
    // Clearing the process-wide handler keeps later tests' exceptions from reaching these globals.
    Orrin::ExceptionManager::Instance().SetHandler(nullptr);
    EXPECT_EQ(thrower, g_handlerThread);
    EXPECT_EQ("Invalid operation", g_handlerMessage);
    // With the handler cleared, constructing an exception, even one never thrown, must leave the
    // count at 1.
    Orrin::Exception(1, "f", "g", "after");
    EXPECT_EQ(1, g_handlerCalls);
}
