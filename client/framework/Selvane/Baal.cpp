/*
 * Builds and tears down the framework's root objects. Start hands the settings' script key and
 * sign to the Lua engine, registers the framework classes, makes the processor, component and
 * module managers and scene strategy, adds the factory's start components and schedules the
 * processor. The four objects sit in shared pointers under m_mutex, so any thread can copy them
 * through the getters while Start or DropFramework swaps them. EndRunForHandOver and TakeHandOver
 * pass one deferred action from the running game to the application's teardown. ParseXML and
 * FillXmlTable turn XML text into nested Lua tables.
 */
#include "Selvane/Baal.h"

#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/CoreStrategy.h"
#include "Selvane/FileTaskQueue.h"
#include "Selvane/LuaEnvironment.h"
#include "Selvane/ModuleMgr.h"
#include "Selvane/Processor.h"

#include "Orrin/MD5Checksum.h"
#include "Orrin/Singleton.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"
#include "cocos2d/network/HttpClient.h"
#include "luabridge/Namespace.h"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>

namespace Selvane
{
namespace
{
using Root = Orrin::Singleton<Baal, 0>;

// Fills the table on top of the stack from the node.
void FillXmlTable(lua_State* L, const tinyxml2::XMLNode* node)
{
    // Each level of nesting keeps one more table on the stack; when the stack cannot grow by five
    // slots, a Lua error with this message is raised.
    luaL_checkstack(L, 5, "LuaXML_ParseNode : recursion too deep");
    if (const tinyxml2::XMLElement* element = node->ToElement())
    {
        lua_pushstring(L, element->Name());
        lua_setfield(L, -2, "name");
        if (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute())
        {
            lua_newtable(L);
            for (; attribute; attribute = attribute->Next())
            {
                lua_pushstring(L, attribute->Value());
                lua_setfield(L, -2, attribute->Name());
            }
            lua_setfield(L, -2, "attr");
        }
    }
    // Layout: name and attr for an element, its element and text children at 1..n in document
    // order, then n. For <a x="1">hi<b/></a> the document's table holds n=1 and [1]={name="a",
    // attr={x="1"}, [1]="hi", [2]={name="b", n=0}, n=2}.
    int count = 0;
    for (const tinyxml2::XMLNode* child = node->FirstChild(); child; child = child->NextSibling())
    {
        if (child->ToElement())
        {
            lua_newtable(L);
            FillXmlTable(L, child);
        }
        else if (const tinyxml2::XMLText* text = child->ToText())
        {
            lua_pushstring(L, text->Value());
        }
        else
        {
            // Skipped nodes take no index, so the numbering has no gaps.
            continue; // comments, declarations and the like
        }
        lua_rawseti(L, -2, ++count);
    }
    lua_pushnumber(L, count);
    lua_setfield(L, -2, "n");
}
}

Baal* Baal::GetInstance()
{
    // Gives nullptr once the singleton is destroyed, so callers during exit get nothing rather
    // than a destroyed object.
    return Root::IsDestroyed() ? nullptr : &Root::Instance();
}

Baal::Baal() : m_fileTasks(std::make_shared<FileTaskQueue>())
{}

Baal::~Baal()
{
    DropFramework();
}

void Baal::Start(std::shared_ptr<CompFactory> factory, const StartSettings& settings)
{
    if (m_started)
        return;
    // Connect timeout in seconds for every request of the engine's shared HTTP client.
    cocos2d::network::HttpClient::getInstance()->setTimeoutForConnect(5);

    auto* engine = cocos2d::LuaEngine::getInstance();
    cocos2d::ScriptEngineManager::getInstance()->setScriptEngine(engine);
    cocos2d::LuaStack* stack = engine->getLuaStack();
    stack->setXXTEAKeyAndSign(settings.scriptKey.data(), static_cast<int>(settings.scriptKey.size()),
        settings.scriptSign.data(), static_cast<int>(settings.scriptSign.size()));

    lua_State* L = stack->getLuaState();
    registerScriptModules(L);
    lua_register(L, "ParseXML", &Baal::ParseXML);
    RegisterLua(L);

    auto processor = std::make_shared<Processor>();
    auto compMgr = std::make_shared<CompMgr>();
    auto moduleMgr = std::make_shared<ModuleMgr>();
    auto core = std::make_shared<CoreStrategy>(compMgr, moduleMgr);
    core->SetEntryScriptFailure(settings.onEntryScriptFailed);
    core->SetEntryScriptsStart(settings.onEntryScriptsStart);
    compMgr->SetAwaitedListener(settings.onComponentAwaited);
    compMgr->SetAskedListener(settings.onComponentAsked);
    {
        // Published under the lock before any component is added, so components made by AddComp
        // can already reach their peers through the getters.
        std::lock_guard lock(m_mutex);
        m_processor = processor;
        m_compMgr = compMgr;
        m_moduleMgr = moduleMgr;
        m_core = core;
    }
    // The components every scene needs, in the order they are made.
    const std::vector<int> startComps = factory->StartComps();
    compMgr->SetFactory(std::move(factory));
    compMgr->SetProcessor(processor);

    Processor::RegisterLua(L);
    CompMgr::RegisterLua(L);
    ModuleMgr::RegisterLua(L);
    CoreStrategy::RegisterLua(L);

    for (int id : startComps)
        compMgr->AddComp(id);

    processor->AddProcess(PROCESS_CORE_STRATEGY, core);
    processor->AddProcess(PROCESS_COMP_MGR, compMgr);
    processor->AddProcess(PROCESS_MODULE_MGR, moduleMgr);
    processor->Schedule();

    if (settings.registerMediaBindings)
        settings.registerMediaBindings(L);
    // Set last, so a second Start is ignored only after a whole sequence has run.
    m_started = true;
}

void Baal::Shutdown()
{
    // The tick comes off first, so no frame runs against objects being dropped.
    if (auto processor = GetProcessor())
        processor->Unschedule();
    DropFramework();
    // Cleared so that a later Start can build the framework again.
    m_started = false;
}

void Baal::EndRunForHandOver(std::function<bool()> handOver)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_handOver)
            m_handOver = std::move(handOver);
    }
    // The engine is ended on every call, including one whose hand-over was dropped.
    cocos2d::Director::getInstance()->end();
}

std::function<bool()> Baal::TakeHandOver()
{
    std::lock_guard lock(m_mutex);
    // exchange leaves m_handOver empty, so a second call returns an empty function.
    return std::exchange(m_handOver, {});
}

void Baal::DropFramework()
{
    std::shared_ptr<Processor> processor;
    std::shared_ptr<CompMgr> compMgr;
    std::shared_ptr<ModuleMgr> moduleMgr;
    std::shared_ptr<CoreStrategy> core;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock empties the members at once, so the getters answer empty while
        // the objects are destroyed.
        processor.swap(m_processor);
        compMgr.swap(m_compMgr);
        moduleMgr.swap(m_moduleMgr);
        core.swap(m_core);
    }
    // Outside the lock: the components' destructors may look their peers up.
    core.reset();
    moduleMgr.reset();
    compMgr.reset();
    processor.reset();
}

std::shared_ptr<Processor> Baal::GetProcessor()
{
    std::lock_guard lock(m_mutex);
    return m_processor;
}

std::shared_ptr<CompMgr> Baal::GetCompMgr()
{
    std::lock_guard lock(m_mutex);
    return m_compMgr;
}

std::shared_ptr<ModuleMgr> Baal::GetModuleMgr()
{
    std::lock_guard lock(m_mutex);
    return m_moduleMgr;
}

std::shared_ptr<CoreStrategy> Baal::GetCore()
{
    std::lock_guard lock(m_mutex);
    return m_core;
}

void Baal::SetSchemesData(const std::string& data)
{
    std::lock_guard lock(m_mutex);
    m_schemesData = data;
}

std::string Baal::GetSchemesData()
{
    std::lock_guard lock(m_mutex);
    return m_schemesData;
}

std::string Baal::GetMD5(const std::string& path, bool stripLineFeeds)
{
    auto* files = cocos2d::FileUtils::getInstance();
    std::string text = files->getStringFromFile(files->fullPathForFilename(path));
    if (stripLineFeeds)
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return Orrin::CMD5Checksum::HashString(text);
}

int Baal::ParseXML(lua_State* L)
{
    size_t length = 0;
    // An argument that is neither a string nor a number raises a Lua error here.
    const char* text = luaL_checklstring(L, 1, &length);
    // Entities are processed and whitespace in text is kept as written.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    lua_newtable(L);
    // A text that does not parse gives an empty document.
    if (document.Parse(text, length) == tinyxml2::XML_SUCCESS)
    {
        FillXmlTable(L, &document);
    }
    else
    {
        lua_pushnumber(L, 0);
        lua_setfield(L, -2, "n");
    }
    // The table on top of the stack is the only result.
    return 1;
}

void Baal::RegisterLua(lua_State* L)
{
    // GetCompMgr is the only framework getter exposed; the device queries answer the constants
    // declared in the header.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .beginClass<Baal>("Baal")
        .addConstructor<void (*)()>()
        .addStaticFunction("GetInstance", &Baal::GetInstance)
        .addFunction("GetCompMgr", &Baal::GetCompMgr)
        .addFunction("Vibrate", &Baal::Vibrate)
        .addFunction("vibrateHaptic", &Baal::vibrateHaptic)
        .addFunction("vibrateCustom", &Baal::vibrateCustom)
        .addFunction("IsFidoAvailable", &Baal::IsFidoAvailable)
        .addFunction("GetFidoBiometryType", &Baal::GetFidoBiometryType)
        .addFunction("IsFidoDevicePasscodeSet", &Baal::IsFidoDevicePasscodeSet)
        .addFunction("IsFidoDisabledInBuild", &Baal::IsFidoDisabledInBuild)
        .addFunction("IsPackLocaleAssets", &Baal::IsPackLocaleAssets)
        .addFunction("IsDebugMode", &Baal::IsDebugMode)
        .addFunction("GetCocos2dVersion", &Baal::GetCocos2dVersion)
        .addFunction("GetMD5", &Baal::GetMD5)
        .addFunction("SetSchemesData", &Baal::SetSchemesData)
        .addFunction("GetSchemesData", &Baal::GetSchemesData)
        .endClass()
        .endNamespace();
}
}
