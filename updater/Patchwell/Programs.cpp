#include "Patchwell/Programs.h"

#include "Patchwell/NameRule.h"

#include <utility>

namespace Patchwell
{
Programs::Programs(
    std::string game, std::string updater, std::optional<os::FileId> updaterFile, std::optional<os::FileId> gameFile)
    : m_game(std::move(game)), m_updater(std::move(updater)), m_updaterFile(updaterFile), m_gameFile(gameFile)
{}

bool Programs::IsNamed(const std::string& file) const
{
    return (!m_game.empty() && NameRule::SameName(file, m_game)) ||
           (!m_updater.empty() && NameRule::SameName(file, m_updater));
}

bool Programs::IsRunningUpdater(
    FileOperations& operations, const std::string& installFolder, const std::string& file) const
{
    return (!m_updater.empty() && NameRule::SameName(file, m_updater)) ||
           (m_updaterFile && operations.FileIdOf(installFolder + "/" + file) == m_updaterFile);
}

bool Programs::IsProgram(FileOperations& operations, const std::string& installFolder, const std::string& file) const
{
    if (IsNamed(file))
        return true;
    if (!m_updaterFile && !m_gameFile)
        return false;
    // The file is read once, whichever program it may be.
    const std::optional<os::FileId> id = operations.FileIdOf(installFolder + "/" + file);
    return id && (id == m_updaterFile || id == m_gameFile);
}
}
