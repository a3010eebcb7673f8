/*
 * Maps title codes to factories: a fixed four-entry table is searched in order, and a match builds
 * that entry's class with the requested picture size, while unknown codes yield null.
 */
#include "Drovik/ReelvoTitles.h"

#include <array>

namespace Drovik
{
namespace
{
template <class Title>
std::shared_ptr<IReelvoNative> Make(int width, int height)
{
    return std::make_shared<Title>(width, height);
}

constexpr std::array<ReelvoTitle, 4> Titles{{
    {"ald3", "Alderon3/", &Make<ald3ReelvoWin32>},
    {"bris", "Brisket/", &Make<brisReelvoWin32>},
    {"corv4", "Corvane4sp/", &Make<corv4spReelvoWin32>},
    {"dun", "Dunmere/", &Make<dunReelvoWin32>},
}};
}

// The first matching code wins. The returned pointer stays valid for the whole program, since the
// table is static.
const ReelvoTitle* FindReelvoTitle(const std::string& code)
{
    for (const ReelvoTitle& title : Titles)
        if (code == title.code)
            return &title;
    return nullptr;
}

std::shared_ptr<IReelvoNative> MakeCompiledInTitle(const std::string& code, int width, int height)
{
    const ReelvoTitle* title = FindReelvoTitle(code);
    return title ? title->create(width, height) : nullptr;
}
}
