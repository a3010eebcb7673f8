/*
 * Tests the CommandProcessor in both directions: Lua command tables become Vl2 commands handed to
 * the Channel, and incoming commands reach Lua handlers. The fixture first runs the Handlers
 * script, whose handlers append "name:arg" strings to the global calls. Calls() reads that list
 * and empties it, so each check sees only the calls made since the previous one. Dispatch builds a
 * command from raw bytes and passes it to DispatchCommand, so a test controls every byte of the
 * content.
 */
#include "LuaTestState.h"

#include "Selvane/CommandProcessor.h"

#include "Orrin/Exception.h"
#include "luabridge/LuaException.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// The owner's channel: keeps what the processor hands over.
struct Channel
{
    static constexpr const char* ProcessorFunction = "Channel::GetCommandFromLuaTable";
    void HandOverCommand(const Vl2::Command& command) { sent.push_back(command); }
    std::vector<Vl2::Command> sent;
};

// Copies the content into a vector so EXPECT_EQ can compare it with an expected byte list and
// print both.
Bytes ContentOf(const Vl2::Command& command)
{
    return Bytes(command.GetContent(), command.GetContent() + command.GetContentLength());
}

// Builds a text field as the tests expect it: a two-byte little-endian length, then the
// characters; Text("ab") is {2, 0, 'a', 'b'}.
Bytes Text(const std::string& text)
{
    Bytes bytes{static_cast<unsigned char>(text.size()), static_cast<unsigned char>(text.size() >> 8)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Writes the bytes one at a time with no length prefix, so a test can also build malformed or
// short content.
Vl2::Command CommandWith(std::uint8_t type, const Bytes& content)
{
    Vl2::Command command(type);
    for (unsigned char byte : content)
        command.Write(std::uint8_t{byte});
    return command;
}

// The scripts' handlers record their calls as "name:arg:arg".
const char Handlers[] = R"(
calls = {}
function record(name, ...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
    calls[#calls + 1] = table.concat(parts, ":")
end
plain = {OnCommand = function(self, type, text) record("plain", type, text) end}
observer = {OnCommand = function(self, type, text) record("observer", type, text) end}
sequence = {
    HandleHeader = function(self, serial) record("header", serial) end,
    HandleItem = function(self, text) record("item", text) end,
    HandleEnd = function(self, text) record("end", text) end,
}
)";

class CommandProcessorTest : public ::testing::Test
{
public:
    // The script must run before Global("plain") is read, or the plain callback would be a nil
    // reference; plain is where any type without its own handler goes.
    void SetUp() override
    {
        ASSERT_EQ("", lua.Run(Handlers));
        processor.SetCallback(Global("plain"));
    }

    luabridge::LuaRef Global(const char* name) { return luabridge::getGlobal(lua.L, name); }

    // The table the chunk returns.
    luabridge::LuaRef Table(const std::string& chunk)
    {
        EXPECT_EQ("", lua.Run("result = " + chunk));
        return Global("result");
    }

    std::string Calls()
    {
        std::string calls = lua.Eval("table.concat(calls, '|')");
        lua.Run("calls = {}");
        return calls;
    }

    void Dispatch(std::uint8_t type, const Bytes& content)
    {
        Vl2::Command command = CommandWith(type, content);
        processor.DispatchCommand(command);
    }

    LuaTestState lua;
    Channel channel;
    // Built after channel, because members are built in the order they are declared and the
    // processor is given the channel's address.
    Selvane::CommandProcessor<Channel> processor{"Test", &channel};
};

TEST_F(CommandProcessorTest, CommandTablesBecomeCommandsOrAreDropped)
{
    struct Case
    {
        const char* table;
        std::optional<std::uint8_t> type; // empty: nothing is sent
        Bytes content;
    };
    const std::string longest(2054, 'x');
    // The type is kept modulo 256 (300 becomes 44), and a numeric string is taken as a number. A
    // nested table becomes type, two-byte length, then its content. The last three cases check a
    // bound: 2054 characters give 2 + 2054 = 2056 bytes and are sent, while 2055 characters are
    // dropped. The nested case gives 3 + 2 + 2052 = 2057 bytes and is also dropped.
    const std::vector<Case> cases = {
        {"{m_type = 300, m_content = 'ab'}", 44, Text("ab")},
        {"{m_type = 1, m_content = {m_type = 2, m_content = 'ab'}}", 1, {2, 4, 0, 2, 0, 'a', 'b'}},
        {"{m_type = 3}", 3, {}},
        {"{m_type = '12', m_content = ''}", 12, Text("")},
        {"{m_type = 3, m_content = 7}", std::nullopt, {}},
        {"{m_type = 3, m_content = true}", std::nullopt, {}},
        {"{m_type = {}, m_content = 'ab'}", std::nullopt, {}},
        {"{m_content = 'ab'}", std::nullopt, {}},
        {"{m_type = 1, m_content = string.rep('x', 2054)}", 1, Text(longest)},
        {"{m_type = 1, m_content = string.rep('x', 2055)}", std::nullopt, {}},
        {"{m_type = 1, m_content = {m_type = 2, m_content = string.rep('x', 2052)}}", std::nullopt, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        channel.sent.clear();
        // Table() runs "result = <chunk>" and returns that global, so each case's table is built
        // fresh.
        processor.SendCommand(Table(c.table));
        if (!c.type)
        {
            EXPECT_TRUE(channel.sent.empty());
            continue;
        }
        ASSERT_EQ(1u, channel.sent.size());
        EXPECT_EQ(*c.type, channel.sent[0].GetType());
        EXPECT_EQ(c.content, ContentOf(channel.sent[0]));
    }
}

TEST_F(CommandProcessorTest, ATableThatContainsItselfIsALuaErrorNotAnEndlessRecursion)
{
    const luabridge::LuaRef loop = Table("{m_type = 1}");
    // Setting its own content on the table makes every nesting level lead back to the same table.
    loop.set("m_content", loop);
    EXPECT_THROW(processor.SendCommand(loop), Selvane::CommandNestingError);
    EXPECT_TRUE(channel.sent.empty());

    // The deepest nesting a command can hold (685 headers of 3 bytes) still
    // builds; a level more is refused as too deep.
    ASSERT_EQ("", lua.Run("deep = {m_type = 9} for i = 2, " + std::to_string(Selvane::CommandProcessorCore::MaxNesting) +
                          " do deep = {m_type = 1, m_content = deep} end"));
    processor.SendCommand(Global("deep"));
    ASSERT_EQ(1u, channel.sent.size());
    // Each wrapping level adds a 3-byte header (type and two-byte length), and the innermost table
    // has no content, so the content is headers only: 685 × 3 = 2055 bytes.
    EXPECT_EQ(685u * 3, channel.sent[0].GetContentLength());
    ASSERT_EQ("", lua.Run("deeper = {m_type = 1, m_content = deep}"));
    EXPECT_THROW(processor.SendCommand(Global("deeper")), Selvane::CommandNestingError);

    // Its message shows the owner's name (a script's service name) escaped.
    Selvane::CommandProcessor<Channel> named{std::string("Serv\x1B]0;owned\x07") + "ice", &channel};
    try
    {
        named.SendCommand(loop);
        ADD_FAILURE() << "no error";
    }
    catch (const Selvane::CommandNestingError& error)
    {
        EXPECT_TRUE(std::string(error.what()).starts_with("Serv\\x1B]0;owned\\x07ice: the command table is nested"))
            << error.what();
    }
}

TEST_F(CommandProcessorTest, DeliveriesReachTheObserverTheSequenceHandlerOrThePlainCallback)
{
    // Observer content is an inner type byte, a two-byte length of the fields, then the fields as
    // Text. The cases show the handler is called once for each field after the first. A single
    // field gives no call, and no fields give one call with empty text.
    auto observerContent = [](std::uint8_t innerType, const std::vector<std::string>& texts) {
        Bytes inner;
        for (const std::string& text : texts)
        {
            const Bytes field = Text(text);
            inner.insert(inner.end(), field.begin(), field.end());
        }
        Bytes content{innerType, static_cast<unsigned char>(inner.size()), static_cast<unsigned char>(inner.size() >> 8)};
        content.insert(content.end(), inner.begin(), inner.end());
        return content;
    };
    // A sequence piece starts with a four-byte little-endian serial (only the low byte is set
    // here), a last flag, and a two-byte item count. The items follow as Text, then an optional
    // end text. The end handler runs only when the last flag is set.
    auto piece = [](std::uint32_t serial, bool last, const std::vector<std::string>& items, const char* end) {
        Bytes content{static_cast<unsigned char>(serial), 0, 0, 0, static_cast<unsigned char>(last ? 1 : 0),
            static_cast<unsigned char>(items.size()), 0};
        for (const std::string& item : items)
        {
            const Bytes field = Text(item);
            content.insert(content.end(), field.begin(), field.end());
        }
        if (end)
        {
            const Bytes field = Text(end);
            content.insert(content.end(), field.begin(), field.end());
        }
        return content;
    };
    processor.AddCallbackForLuaObserver(30, Global("observer"));
    processor.AddCallbackForLuaSequenceJsonCommand(40, Global("sequence"));
    // Registered both ways: the observer has it.
    processor.AddCallbackForLuaObserver(50, Global("observer"));
    processor.AddCallbackForLuaSequenceJsonCommand(50, Global("sequence"));

    struct Case
    {
        std::uint8_t type;
        Bytes content;
        const char* calls;
    };
    // Each of the last three contents claims more than it holds. In the first, length 5 is given
    // for one character. In the second, inner length 9 is given for 3 bytes. The third has 3
    // bytes, short of the 7-byte piece header.
    const std::vector<Case> cases = {
        {30, observerContent(5, {"a", "b", "c"}), "observer:5:b|observer:5:c"},
        {30, observerContent(6, {}), "observer:6:"},
        {30, observerContent(7, {"only"}), ""},
        {50, observerContent(8, {"a", "z"}), "observer:8:z"},
        {40, piece(9, false, {"i1", "i2"}, nullptr), "header:9|item:i1|item:i2"},
        {40, piece(10, true, {"i3"}, nullptr), "header:10|item:i3|end:"},
        {40, piece(11, true, {}, "done"), "header:11|end:done"},
        {60, {}, "plain:60:{}"},
        {61, Text("{\"a\":1}"), "plain:61:{\"a\":1}"},
        // A short content is a reported failure: nothing reaches the handler.
        {61, {5, 0, 'a'}, ""},
        {30, {5, 9, 0, 1, 0, 'a'}, ""},
        {40, {1, 0, 0}, ""},
    };
    for (const Case& c : cases)
    {
        // The trace prints the bytes of a failing case, since the type alone does not tell the
        // cases apart.
        SCOPED_TRACE(testing::PrintToString(c.content));
        Dispatch(c.type, c.content);
        EXPECT_EQ(c.calls, Calls());
    }
}

TEST_F(CommandProcessorTest, RemovedTypesAreNotedAndAnIncompleteSequenceTableIsRefused)
{
    processor.AddCallbackForLuaObserver(30, Global("observer"));
    // A removed observer type falls back to the plain callback and is noted as removed.
    // Registering the type again clears the note.
    processor.RemoveCallbackForLuaObserver(30);
    EXPECT_TRUE(processor.IsRemovedType(30));
    Dispatch(30, Text("x"));
    EXPECT_EQ("plain:30:x", Calls());

    processor.AddCallbackForLuaSequenceJsonCommand(30, Global("sequence"));
    EXPECT_FALSE(processor.IsRemovedType(30));
    // Removing a type that was never registered still marks it as removed.
    processor.RemoveCallbackForLuaSequenceJsonCommand(31);
    EXPECT_TRUE(processor.IsRemovedType(31));

    // The table lacks HandleEnd, so it is not taken as a sequence handler. Type 40 goes to the
    // plain callback and is not marked as removed.
    ASSERT_EQ("", lua.Run("partial = {HandleHeader = sequence.HandleHeader, HandleItem = sequence.HandleItem}"));
    processor.AddCallbackForLuaSequenceJsonCommand(40, Global("partial"));
    Dispatch(40, {});
    EXPECT_EQ("plain:40:{}", Calls());
    EXPECT_FALSE(processor.IsRemovedType(40));

    // Cleared: nothing is delivered, the removed types stay.
    processor.ClearCallbacks();
    Dispatch(30, Text("x"));
    EXPECT_EQ("", Calls());
    EXPECT_TRUE(processor.IsRemovedType(31));
}

TEST_F(CommandProcessorTest, AHandlerMayReplaceItselfWhileItRuns)
{
    ASSERT_EQ("", lua.Run("replacing = {OnCommand = function(self, type, text) record('first', type, text) "
                          "processorReplace() end}"));
    // The fixture's address is the closure's upvalue, so processorReplace can reach the processor
    // from inside a running Lua handler.
    lua_pushlightuserdata(lua.L, this);
    lua_pushcclosure(
        lua.L,
        [](lua_State* L) {
            auto* test = static_cast<CommandProcessorTest*>(lua_touserdata(L, lua_upvalueindex(1)));
            test->processor.AddCallbackForLuaObserver(30, test->Global("observer"));
            return 0;
        },
        1);
    lua_setglobal(lua.L, "processorReplace");
    processor.AddCallbackForLuaObserver(30, Global("replacing"));
    // Both contents are inner type 5 with fields "a" and one more. The first is handled by
    // replacing, which records "b" and then re-registers type 30 for observer, so the second
    // reaches observer.
    Dispatch(30, {5, 6, 0, 1, 0, 'a', 1, 0, 'b'});
    Dispatch(30, {5, 6, 0, 1, 0, 'a', 1, 0, 'c'});
    EXPECT_EQ("first:5:b|observer:5:c", Calls());
}
}
