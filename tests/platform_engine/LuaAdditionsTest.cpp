/*
 * Tests for the Lua bindings added to labels, buttons, text fields, ui::Text, FontHelper, Device,
 * RichText, ParticleSystemQuad and ActionTimeline. Each test pushes engine objects into Lua
 * globals, then runs script through Run or Eval and checks the C++ object. Run gives back empty
 * text when a chunk raises nothing, and otherwise the error that RefusalTest compares. To see
 * whether the engine still holds a script function, a test stores the function as a key in a
 * weak-keyed global `watched` and counts the keys left after collection.
 */
#include "LuaEngineFixture.h"

#include "cocos2d/FontHelper.h"
#include "cocos2d/Label.h"
#include "cocos2d/ParticleSystemQuad.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/lua/LuaModules.h"
#include "cocos2d/lua/LuaRichText.h"
#include "cocos2d/ui/UIButton.h"
#include "cocos2d/ui/UIText.h"
#include "cocos2d/ui/UITextField.h"
#include "cocostudio/ActionTimeline.h"
#include "os/Clipboard.h"

#include <tolua++.h>

namespace
{
using namespace cocos2d;
using cocostudio::timeline::ActionTimeline;

// Registers the cocostudio and ui modules in the constructor, so the ccs and ccui tables exist
// before any test or the TimelineTest subclass runs its first script.
class LuaAdditionsTest : public LuaEngineFixture
{
protected:
    LuaAdditionsTest()
    {
        registerCocoStudioModule(L);
        registerUiModule(L);
    }

    // Makes the object a Lua global of its dynamic class.
    template <class T>
    T* Global(T* object, const char* name)
    {
        // The type name is left null, so the object's dynamic class picks the Lua type.
        // lua_setglobal pops the pushed value, which leaves the stack as it was.
        stack->pushObject(object, nullptr);
        lua_setglobal(L, name);
        return object;
    }

    // Lua functions kept only by the engine show up in this weak table until they are released.
    int WatchedCount()
    {
        // Precondition: the script must already have made `watched` a global. A single collection
        // may leave keys whose release is still pending, so it collects twice before counting. For
        // example, one handler held by a live rich text gives 1, and 0 once the rich text is gone.
        return std::stoi(Eval("(function() local n = 0; collectgarbage(); collectgarbage(); "
                              "for _ in pairs(watched) do n = n + 1 end; return n end)()"));
    }
};

// Only Lua true switches bold on. Values that are truthy elsewhere in Lua, such as 1, 5 and 'yes',
// switch it off. The getters give back Lua booleans.
TEST_F(LuaAdditionsTest, BoldSwitchesTakeOnlyTrueAsTrue)
{
    auto* label = Global(Label::create(), "label");
    auto* button = Global(ui::Button::create(), "button");
    auto* field = Global(ui::TextField::create(), "field");

    ASSERT_EQ("", Run("label:setBoldEnabled(true); button:setTitleBoldEnabled(true); field:setBoldEnabled(true)"));
    EXPECT_TRUE(label->isBoldEnabled());
    EXPECT_TRUE(button->isTitleBoldEnabled());
    EXPECT_TRUE(field->isBoldEnabled());
    EXPECT_EQ("true true true", Eval("tostring(label:isBoldEnabled()) .. ' ' .. tostring(button:isTitleBoldEnabled()) "
                                     ".. ' ' .. tostring(field:isBoldEnabled())"));

    ASSERT_EQ("", Run("label:setBoldEnabled(1); button:setTitleBoldEnabled(5); field:setBoldEnabled('yes')"));
    EXPECT_FALSE(label->isBoldEnabled());
    EXPECT_FALSE(button->isTitleBoldEnabled());
    EXPECT_FALSE(field->isBoldEnabled());

    // Without an object nothing happens and nothing comes back.
    EXPECT_EQ("", Run("cc.Label.setBoldEnabled(nil, true); ccui.Button.setTitleBoldEnabled(nil, true)"));
    // select('#', ...) counts returned values, so "0" means the getter returned nothing at all,
    // not even nil. A plain table as self is treated like nil.
    EXPECT_EQ("0 0 0", Eval("select('#', cc.Label.isBoldEnabled(nil)) .. ' ' .. "
                            "select('#', ccui.Button.isTitleBoldEnabled({})) .. ' ' .. "
                            "select('#', ccui.TextField.isBoldEnabled(nil))"));
}

// Unlike the Label, Button and TextField switches, the ui::Text setter raises an error for a
// non-boolean argument (see BoldWithANumber below) instead of reading it as false.
TEST_F(LuaAdditionsTest, TextBoldChecksItsArgument)
{
    auto* text = Global(ui::Text::create(), "text");
    ASSERT_EQ("", Run("text:setBoldEnabled(true)"));
    EXPECT_TRUE(text->isBoldEnabled());
    EXPECT_EQ("true", Eval("text:isBoldEnabled()"));
    ASSERT_EQ("", Run("text:setBoldEnabled(false)"));
    EXPECT_FALSE(text->isBoldEnabled());
}

TEST_F(LuaAdditionsTest, PlatformFontNameFollowsTheBoldArgument)
{
    std::string regular = FontHelper::getPlatformFontName(FontWeight::Regular);
    std::string bold = FontHelper::getPlatformFontName(FontWeight::Bold);
    // If both weights mapped to one name, the checks below could not tell the two branches apart.
    ASSERT_NE(regular, bold);
    // No argument, false and 1 all select the regular weight; only true selects bold.
    EXPECT_EQ(regular, Eval("cc.FontHelper.getPlatformFontName()"));
    EXPECT_EQ(regular, Eval("cc.FontHelper.getPlatformFontName(false)"));
    EXPECT_EQ(regular, Eval("cc.FontHelper.getPlatformFontName(1)"));
    EXPECT_EQ(bold, Eval("cc.FontHelper.getPlatformFontName(true)"));
}

TEST_F(LuaAdditionsTest, CopyTextPutsTheTextOnTheClipboard)
{
    // The decimal escapes \195\169 in Lua are the same two bytes as \xC3\xA9 in C++, so the
    // clipboard receives the bytes unchanged.
    EXPECT_EQ("true", Eval("cc.Device:copyText('h\\195\\169llo 12')"));
    EXPECT_EQ("h\xC3\xA9llo 12", os::GetClipboardText());
    // A number argument is accepted and stored as its text form.
    EXPECT_EQ("true", Eval("cc.Device:copyText(42)"));
    EXPECT_EQ("42", os::GetClipboardText());
}

TEST_F(LuaAdditionsTest, RichTextRunsItsHandlerOnLinkClicks)
{
    // The handler is held only by a local and the weak `watched` table, so it stays alive only if
    // createWithHandler keeps a reference to it.
    ASSERT_EQ("", Run("watched = setmetatable({}, {__mode = 'k'})\n"
                      "local handler = function(url) opened = url end\n"
                      "watched[handler] = true\n"
                      "rich = ccui.RichText:createWithHandler(handler)"));
    lua_getglobal(L, "rich");
    auto* rich = dynamic_cast<LuaRichText*>(static_cast<Ref*>(tolua_tousertype(L, -1, nullptr)));
    lua_pop(L, 1);
    ASSERT_NE(nullptr, rich);
    rich->openUrl("https://example.org/page");
    EXPECT_EQ("https://example.org/page", Eval("opened"));
    EXPECT_EQ(0, lua_gettop(L));

    // The handler lives as long as the rich text.
    EXPECT_EQ(1, WatchedCount());
    // Clearing the pool drops the only reference to the rich text, which destroys it and releases
    // its handler.
    AutoreleasePool::getInstance()->clear();
    EXPECT_EQ(0, WatchedCount());
    EXPECT_EQ("0", Eval("select('#', rich:getReferenceCount())")); // the value no longer reaches the object
}

TEST_F(LuaAdditionsTest, DestroyedObjectsAreNoLongerReached)
{
    auto* label = Label::create();
    // The extra retain keeps the label alive through the pool clear. The release after it destroys
    // the label while the Lua global still holds its value.
    label->retain();
    Global(label, "label");
    AutoreleasePool::getInstance()->clear();
    label->release();
    EXPECT_EQ("", Run("label:setBoldEnabled(true)"));
    EXPECT_EQ("0", Eval("select('#', label:isBoldEnabled())"));
    // a new object at the same address gets a value of its own
    auto* other = Global(Label::create(), "other");
    EXPECT_EQ("", Run("other:setBoldEnabled(true)"));
    EXPECT_TRUE(other->isBoldEnabled());
}

TEST_F(LuaAdditionsTest, ParticleFrameAnimationForwardsExactCallsOnly)
{
    auto* system = Global(ParticleSystemQuad::create(2), "particles");
    // The new texture is autoreleased to balance its creation, which leaves the Lua global and the
    // particle system as its holders.
    auto* texture = Global(static_cast<Texture2D*>((new Texture2D())->autorelease()), "texture");
    // Frame index 2 gets the texture and the rect {32, 0, 32, 16}. UpdateAnimFrameUV(nil, 2) then
    // gives quad 0 frame 2 and that rect, while quad 1 keeps frame -1.
    ASSERT_EQ("", Run("particles:SetAnimImage(2, texture, {x = 32, y = 0, width = 32, height = 16})\n"
                      "particles:SetAnimTimePerFrame(0.25); particles:SetAnimScale(1.5)\n"
                      "particles:SetAnimTotalFrames(4); particles:UpdateAnimFrameUV(nil, 2)"));
    EXPECT_EQ(texture, system->GetAnimTexture(2));
    EXPECT_EQ(0.25f, system->GetAnimTimePerFrame());
    EXPECT_EQ(1.5f, system->GetAnimScale());
    EXPECT_EQ(4, system->GetAnimTotalFrames());
    EXPECT_EQ(2, system->getQuads()[0].frame);
    EXPECT_EQ((Rect{32, 0, 32, 16}), system->getQuads()[0].textureRect);
    EXPECT_EQ(-1, system->getQuads()[1].frame);

    // Anything but the exact arguments is ignored without an error.
    for (const char* call : {"particles:SetAnimScale('big')", "particles:SetAnimScale()",
             "particles:SetAnimScale(2, 3)", "particles:SetAnimTimePerFrame(true)", "particles:SetAnimTotalFrames(2.5)",
             "particles:SetAnimImage(3, texture)", "particles:SetAnimImage(3, {}, {})",
             "particles:SetAnimImage('3', texture, {})", "particles:SetAnimImage(3, texture, {}, 1)",
             "particles:UpdateAnimFrameUV(3)", "particles:UpdateAnimFrameUV(nil, 'x')",
             "cc.ParticleSystemQuad.SetAnimScale(nil, 3)"})
        EXPECT_EQ("", Run(call)) << call;
    EXPECT_EQ(nullptr, system->GetAnimTexture(3));
    EXPECT_EQ(0.25f, system->GetAnimTimePerFrame());
    EXPECT_EQ(1.5f, system->GetAnimScale());
    EXPECT_EQ(4, system->GetAnimTotalFrames());
    EXPECT_EQ(2, system->getQuads()[0].frame);
}

// Keeps one retained timeline per test, so it survives pool clears. `record` appends its arguments
// joined by commas, and `fresh` returns a new closure registered in `watched`, so WatchedCount
// shows how many closures the timeline holds.
class TimelineTest : public LuaAdditionsTest
{
protected:
    TimelineTest()
    {
        timeline = ActionTimeline::create();
        timeline->retain();
        Global(timeline, "timeline");
        EXPECT_EQ("", Run("calls = {}\n"
                          "watched = setmetatable({}, {__mode = 'k'})\n"
                          "function record(...) calls[#calls + 1] = table.concat({...}, ',') end\n"
                          "function fresh() local f = function(...) record(...) end; watched[f] = true; return f end"));
    }

    // A test that releases the timeline itself sets the pointer to null, which skips the release
    // here.
    ~TimelineTest() override
    {
        if (timeline)
            timeline->release();
    }

    // Entries are joined with ';', for example "walk,1;walk,30".
    std::string Calls() { return Eval("table.concat(calls, ';')"); }

    ActionTimeline* timeline;
};

TEST_F(TimelineTest, AnimationCallbacksGetNameAndFrame)
{
    // The setters return the timeline itself so calls can be chained. The end callback has no mode
    // here and fires on every end, at frames 30 and 31. The end of "run" has no callback and
    // records nothing.
    EXPECT_EQ("true", Eval("timeline:setAnimationEndCallback('walk', fresh()) == timeline"));
    EXPECT_EQ("true", Eval("timeline:setAnimationStartCallback('walk', fresh(), 0) == timeline"));
    timeline->onAnimationStarted("walk", 1);
    timeline->onAnimationEnded("walk", 30);
    timeline->onAnimationEnded("run", 5);
    timeline->onAnimationEnded("walk", 31);
    EXPECT_EQ("walk,1;walk,30;walk,31", Calls());
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(TimelineTest, ModeOneRunsOnceAndOtherModesAlways)
{
    // Mode 1 fires once, so "once" records only frame 0. Mode 2 fires on both ends.
    ASSERT_EQ("", Run("timeline:setAnimationEndCallback('once', fresh(), 1)\n"
                      "timeline:setAnimationEndCallback('two', fresh(), 2)"));
    for (int i = 0; i < 2; ++i)
    {
        timeline->onAnimationEnded("once", i);
        timeline->onAnimationEnded("two", i);
    }
    EXPECT_EQ("once,0;two,0;two,1", Calls());
}

TEST_F(TimelineTest, FramePassedAndLastFrame)
{
    EXPECT_EQ("true", Eval("timeline:setFramePassedCallback(12, fresh()) == timeline"));
    // Frame 11 has no callback. Frame 12 records "12", because a frame-passed callback receives
    // only the frame number.
    timeline->onFramePassed(11);
    timeline->onFramePassed(12);
    EXPECT_EQ("true", Eval("timeline:removeFramePassedCallback(12) == timeline"));
    timeline->onFramePassed(12);

    EXPECT_EQ("true", Eval("timeline:setLastFrameCallFunc(function() record('last') end) == timeline"));
    timeline->onLastFrame();
    // The new function replaces the earlier one and receives the extra argument 'done'; the
    // last-frame callback passes nothing else.
    ASSERT_EQ("", Run("timeline:setLastFrameCallFunc(record, 'done')"));
    timeline->onLastFrame();
    EXPECT_EQ("12;last;done", Calls());
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(TimelineTest, RemovedCallbacksStopAndReleaseTheirFunctions)
{
    ASSERT_EQ("", Run("timeline:setAnimationEndCallback('walk', fresh())\n"
                      "timeline:setAnimationStartCallback('walk', fresh())"));
    // Both closures are held by the timeline. Removing the callbacks must let Lua collect them,
    // which takes the count to 0.
    EXPECT_EQ(2, WatchedCount());
    EXPECT_EQ("true", Eval("timeline:removeAnimationEndCallback('walk') == timeline"));
    ASSERT_EQ("", Run("timeline:removeAnimationStartCallback('walk')"));
    timeline->onAnimationEnded("walk", 1);
    timeline->onAnimationStarted("walk", 1);
    EXPECT_EQ("", Calls());
    EXPECT_EQ(0, WatchedCount());
}

TEST_F(TimelineTest, DestroyedTimelineReleasesItsFunctions)
{
    ASSERT_EQ("", Run("timeline:setAnimationEndCallback('walk', fresh())\n"
                      "timeline:setAnimationStartCallback('walk', fresh())\n"
                      "timeline:setFramePassedCallback(3, fresh())\n"
                      "timeline:setLastFrameCallFunc(fresh())"));
    EXPECT_EQ(4, WatchedCount());
    AutoreleasePool::getInstance()->clear();
    // Releasing the last reference destroys the timeline. Nulling the pointer stops the fixture
    // destructor from releasing it a second time.
    timeline->release();
    timeline = nullptr;
    EXPECT_EQ(0, WatchedCount());
}

// name labels the instantiated test, code is the Lua chunk to run, and message is the exact text
// the error must end with.
struct Refusal
{
    const char* name;
    const char* code;
    const char* message;
};

// Makes gtest print the chunk, not raw bytes, when a case fails.
void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << r.code;
}

// Builds on TimelineTest, so the `timeline` global exists for the timeline cases.
class RefusalTest : public TimelineTest, public ::testing::WithParamInterface<Refusal>
{};

TEST_P(RefusalTest, RaisesTheExactText)
{
    Global(ui::Text::create(), "text");
    std::string error = Run(GetParam().code);
    // Lua puts the caller's position in front: "[string \"...\"]:1: ".
    std::string message = GetParam().message;
    // Guards the substr below: a shorter error would make the start position wrap around.
    ASSERT_GE(error.size(), message.size()) << error;
    EXPECT_EQ(message, error.substr(error.size() - message.size()));
    EXPECT_EQ("]:1: ", error.substr(error.size() - message.size() - 5, 5)) << error;
}

// The messages are matched exactly, including where the space and newline fall ("1 \n" against
// "1\n "). The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(Additions, RefusalTest,
    ::testing::Values(Refusal{"BoldWithoutArgument", "text:setBoldEnabled()",
                          "ccui.Text:setBoldEnabled has wrong number of arguments: 0, was expecting 1 \n"},
        Refusal{"BoldWithTwoArguments", "text:setBoldEnabled(true, 1)",
            "ccui.Text:setBoldEnabled has wrong number of arguments: 2, was expecting 1 \n"},
        Refusal{"BoldWithANumber", "text:setBoldEnabled(1)",
            "invalid arguments in function 'lua_cocos2dx_ui_Text_setBoldEnabled'"},
        Refusal{"RichTextWithTwoArguments", "ccui.RichText:createWithHandler(print, 2)",
            "ccui.RichText:createWithHandler has wrong number of arguments: 2, was expecting 1\n "},
        Refusal{"RichTextWithText", "ccui.RichText:createWithHandler('x')",
            "invalid arguments in function 'lua_cocos2dx_RichText_createWithHandler'"},
        Refusal{"CopyTextWithoutArgument", "cc.Device:copyText()",
            "cc.Device:copyText has wrong number of arguments: 0, was expecting 1\n "},
        Refusal{"CopyTextWithATable", "cc.Device:copyText({})",
            "invalid arguments in function 'lua_cocos2dx_Device_copyText'"},
        Refusal{"EndCallbackWithoutFunction", "timeline:setAnimationEndCallback('walk')",
            "ccs.ActionTimeline:setAnimationEndCallback expects 2 to 4 arguments (animationName, callback, [mode])"},
        Refusal{"EndCallbackWithATableForName", "timeline:setAnimationEndCallback({}, print)",
            "ccs.ActionTimeline:setAnimationEndCallback expects 2 to 4 arguments (animationName, callback, [mode])"},
        Refusal{"StartCallbackWithTextForFunction", "timeline:setAnimationStartCallback('walk', 'print')",
            "ccs.ActionTimeline:setAnimationStartCallback expects 2 to 4 arguments (animationName, callback, [mode])"},
        Refusal{"FrameCallbackWithAFractionalFrame", "timeline:setFramePassedCallback(2.5, print)",
            "ccs.ActionTimeline:setFramePassedCallback expects 2 to 4 arguments"},
        Refusal{"FrameCallbackWithoutFunction", "timeline:setFramePassedCallback(2)",
            "ccs.ActionTimeline:setFramePassedCallback expects 2 to 4 arguments"},
        Refusal{"RemoveEndCallbackWithoutName", "timeline:removeAnimationEndCallback()",
            "ccs.ActionTimeline:removeAnimationEndCallback expects 1 argument (animationName)"},
        Refusal{"RemoveStartCallbackWithATableForName", "timeline:removeAnimationStartCallback({})",
            "ccs.ActionTimeline:removeAnimationStartCallback expects 1 argument (animationName)"},
        Refusal{"RemoveFrameCallbackWithoutFrame", "timeline:removeFramePassedCallback()",
            "ccs.ActionTimeline:removeFramePassedCallback expects 1 argument"},
        Refusal{"LastFrameCallbackWithoutFunction", "timeline:setLastFrameCallFunc()",
            "ccs.ActionTimeline:setLastFrameCallFunc has wrong number of arguments: 0, was expecting 1 \n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
}
