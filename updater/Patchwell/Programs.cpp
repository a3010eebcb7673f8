#include "Patchwell/Programs.h"

#include "Patchwell/NameRule.h"

#include <utility>

namespace Patchwell
{
Programs::Programs(
    std::string game, std::string updater, std::optional<os::FileId> updaterFile, std::optional<os::FileId> gameFile)
    : m_game(std::move(game)), m_updater(std::move(updater)), m_updaterFile(updaterFile), m_gameFile(gameFile)
{}

bool Programs::Reaches(FileOperations& operations, const std::string& path, const std::optional<os::FileId>& id) const
{
    return id && operations.FileIdOf(path) == id;
}

bool Programs::IsRunningUpdater(
    FileOperations& operations, const std::string& installFolder, const std::string& file) const
{
    return (!m_updater.empty() && NameRule::SameName(file, m_updater)) ||
           Reaches(operations, installFolder + "/" + file, m_updaterFile);
}

bool Programs::IsProgram(FileOperations& operations, const std::string& installFolder, const std::string& file) const
{
    return (!m_game.empty() && NameRule::SameName(file, m_game)) || IsRunningUpdater(operations, installFolder, file) ||
           Reaches(operations, installFolder + "/" + file, m_gameFile);
}
}
