#pragma once

// The binding layer: namespaces and classes (Namespace.h), references to Lua
// values (LuaRef.h), value conversions (Stack.h) and the exception of failed
// calls (LuaException.h).
#include "luabridge/LuaException.h"
#include "luabridge/LuaRef.h"
#include "luabridge/Namespace.h"
#include "luabridge/Stack.h"
