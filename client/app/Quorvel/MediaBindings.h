#pragma once

struct lua_State;

namespace Quorvel
{
// The media layer's Lua classes, registered as the last step of the start
// sequence: the effect namespace "efk", the stream probe (with its settings)
// and the stream player.
void RegisterMediaBindings(lua_State* L);

// Ends every stream decode thread before the process tears down.
void StopMediaThreads();
}
