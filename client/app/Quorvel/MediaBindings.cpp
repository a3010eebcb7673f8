#include "Quorvel/MediaBindings.h"

#include "SrtStream/SrtStreamDecodeThreads.h"
#include "SrtStream/SrtStreamPlayer.h"
#include "SrtStream/SrtStreamProbe.h"
#include "efk/EffectsLua.h"

#include <chrono>

namespace Quorvel
{
void RegisterMediaBindings(lua_State* L)
{
    efk::RegisterLuaBindings(L);
    // The probe holds its settings (skip flag off, default time-out 20000 ms);
    // made here when no script has asked for it yet.
    Selvane::SrtStreamProbe::GetInstance();
    Selvane::SrtStreamProbe::RegisterLuaBindings(L);
    Selvane::SrtStreamPlayer::RegisterLuaBindings(L);
}

void StopMediaThreads()
{
    // A stopped thread ends within a second or so (its connection is told to
    // abort); one stuck in its sound device gives up after a few more.
    Selvane::StopDecodeThreads(std::chrono::seconds(8));
}
}
