#pragma once

struct lua_State;

namespace spine
{
// The skeletal animation table "sp": the classes "sp.SkeletonRenderer" and
// "sp.SkeletonAnimation" (a renderer) with their create functions, loading
// through the shared skeleton-data cache, early release, skin merging, skin
// and animation name lists and attachment changes. Registered with the
// engine's other script modules; needs the core classes ("cc") first.
void registerSpineModule(lua_State* L);
}
