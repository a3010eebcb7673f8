/*
 * Builds the Lua module tables: the core "cc" classes, "gl", "ccexp", the network preloads, "ccs"
 * and "ccui". Class tables are made with tolua inside a scope that keeps the global table on the
 * stack. That scope is closed before the manual additions run, which find their tables by raw
 * global lookup. A base must be registered before its derived classes, so the core bindings come
 * first.
 */
#include "cocos2d/lua/LuaModules.h"

#include "cocos2d/Camera.h"
#include "cocos2d/Label.h"
#include "cocos2d/Node.h"
#include "cocos2d/ParticleSystemQuad.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/lua/LuaAdditions.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/ui/UIButton.h"
#include "cocos2d/ui/UIRichText.h"
#include "cocos2d/ui/UIText.h"
#include "cocos2d/ui/UITextField.h"
#include "cocostudio/ActionTimeline.h"

#include <string>

extern "C" int luaopen_socket_core(lua_State* L);
extern "C" int luaopen_mime_core(lua_State* L);

namespace cocos2d
{
namespace
{
// tolua registers into the table on top of the stack: the global table here.
class GlobalModule
{
public:
    // Pushes in the constructor and pops in the destructor, so each scope leaves the stack as it
    // found it.
    explicit GlobalModule(lua_State* L) : m_L(L) { lua_pushvalue(L, LUA_GLOBALSINDEX); }
    ~GlobalModule() { lua_pop(m_L, 1); }
    GlobalModule(const GlobalModule&) = delete;
    GlobalModule& operator=(const GlobalModule&) = delete;

private:
    lua_State* m_L;
};

// A module table of the global table; created unless it exists.
void module(lua_State* L, const char* name)
{
    tolua_module(L, name, 0);
}

int refRetain(lua_State* L)
{
    if (Ref* object = toNative<Ref>(L, 1, "cc.Ref"))
        object->retain();
    return 0;
}

int refRelease(lua_State* L)
{
    if (Ref* object = toNative<Ref>(L, 1, "cc.Ref"))
        object->release();
    return 0;
}

int refGetReferenceCount(lua_State* L)
{
    Ref* object = toNative<Ref>(L, 1, "cc.Ref");
    // A value that is not a live cc.Ref returns no result, which Lua reads as nil.
    if (!object)
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(object->getReferenceCount()));
    return 1;
}

void registerCoreClasses(lua_State* L)
{
    GlobalModule global(L);
    module(L, "cc");
    tolua_beginmodule(L, "cc");
    // Empty base: cc.Ref is the root, and each later base names a class already registered above
    // it.
    registerLuaClass(L, "Ref", "cc.Ref", "", typeid(Ref));
    tolua_beginmodule(L, "Ref");
    tolua_function(L, "retain", refRetain);
    tolua_function(L, "release", refRelease);
    tolua_function(L, "getReferenceCount", refGetReferenceCount);
    tolua_endmodule(L);
    registerLuaClass(L, "Node", "cc.Node", "cc.Ref", typeid(Node));
    registerLuaClass(L, "Label", "cc.Label", "cc.Node", typeid(Label));
    registerLuaClass(L, "Sprite", "cc.Sprite", "cc.Node", typeid(Sprite));
    registerLuaClass(L, "Scene", "cc.Scene", "cc.Node", typeid(Scene));
    registerLuaClass(L, "Scheduler", "cc.Scheduler", "cc.Ref", typeid(Scheduler));
    registerLuaClass(L, "Camera", "cc.Camera", "cc.Node", typeid(Camera));
    registerLuaClass(L, "Texture2D", "cc.Texture2D", "cc.Ref", typeid(Texture2D));
    registerLuaClass(L, "ParticleSystem", "cc.ParticleSystem", "cc.Node", typeid(ParticleSystem));
    registerLuaClass(L, "ParticleSystemQuad", "cc.ParticleSystemQuad", "cc.ParticleSystem", typeid(ParticleSystemQuad));
    // Device and Director get no native type record and no collector, unlike the classes
    // registered through registerLuaClass.
    tolua_usertype(L, "cc.Device");
    tolua_cclass(L, "Device", "cc.Device", "", nullptr);
    tolua_usertype(L, "cc.Director");
    tolua_cclass(L, "Director", "cc.Director", "", nullptr);
    tolua_endmodule(L);
}
}

void registerCoreBindings(lua_State* L)
{
    registerCoreClasses(L);
    {
        // The scope pops the global table before the additions, which push their module tables
        // themselves.
        GlobalModule global(L);
        module(L, "gl");
    }
    // Runs after the classes, so cc.Director, cc.Scheduler and the others already exist as tables
    // to extend.
    registerCoreAdditions(L);
    registerDirectorAdditions(L);
    // Lives to the end of the function, so the global table is popped on return.
    GlobalModule global(L);
    module(L, "ccexp");
}

void registerNetworkModule(lua_State* L)
{
    // The stack is package, preload until the final pop of two.
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, luaopen_socket_core);
    lua_setfield(L, -2, "socket.core");
    lua_pushcfunction(L, luaopen_mime_core);
    lua_setfield(L, -2, "mime.core");
    // The socket library's own Lua modules, as installed with it.
    static const char* const scripts[][2] = {{"socket", "socket.lua"}, {"mime", "mime.lua"}, {"ltn12", "ltn12.lua"},
        {"socket.url", "socket/url.lua"}, {"socket.headers", "socket/headers.lua"}, {"socket.http", "socket/http.lua"},
        {"socket.tp", "socket/tp.lua"}, {"socket.ftp", "socket/ftp.lua"}, {"socket.smtp", "socket/smtp.lua"},
        {"socket.mbox", "socket/mbox.lua"}};
    for (const auto& [name, file] : scripts)
    {
        // For example "socket.url" resolves to the module directory followed by "/socket/url.lua".
        std::string path = std::string(VELMORA_LUA_MODULE_DIR) + "/" + file;
        lua_pushstring(L, path.c_str());
        lua_pushcclosure(
            L,
            [](lua_State* L) {
                // Upvalue 1 is the path; a load failure rethrows the message that luaL_loadfile
                // pushed.
                if (luaL_loadfile(L, lua_tostring(L, lua_upvalueindex(1))) != 0)
                    return lua_error(L);
                // Argument 1 is the module name that require passes to the preload function; the
                // chunk gets it as its vararg, and its one result goes back to require.
                lua_pushvalue(L, 1);
                lua_call(L, 1, 1);
                return 1;
            },
            1);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 2);
}

void registerCocoStudioModule(lua_State* L)
{
    {
        GlobalModule global(L);
        module(L, "ccs");
        tolua_beginmodule(L, "ccs");
        // The base cc.Ref comes from the core bindings, which must have run first.
        registerLuaClass(
            L, "ActionTimeline", "ccs.ActionTimeline", "cc.Ref", typeid(cocostudio::timeline::ActionTimeline));
        tolua_endmodule(L);
    }
    registerStudioAdditions(L);
}

void registerUiModule(lua_State* L)
{
    {
        GlobalModule global(L);
        module(L, "ccui");
        tolua_beginmodule(L, "ccui");
        // Widget comes before its subclasses, which name it as their base; its own base cc.Node
        // comes from the core bindings.
        registerLuaClass(L, "Widget", "ccui.Widget", "cc.Node", typeid(ui::Widget));
        registerLuaClass(L, "Button", "ccui.Button", "ccui.Widget", typeid(ui::Button));
        registerLuaClass(L, "Text", "ccui.Text", "ccui.Widget", typeid(ui::Text));
        registerLuaClass(L, "TextField", "ccui.TextField", "ccui.Widget", typeid(ui::TextField));
        registerLuaClass(L, "RichText", "ccui.RichText", "ccui.Widget", typeid(ui::RichText));
        tolua_endmodule(L);
    }
    registerUiAdditions(L);
}
}
