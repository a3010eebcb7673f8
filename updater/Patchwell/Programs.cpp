/*
 * Tells whether a name in the installation is the game's or the running updater's, first by name
 * (InstallName's comparison, where an empty name never matches) and then, where the run kept file
 * ids, by comparing the id the system gives now for the file at that name with the ones taken when
 * the run began.
 */
#include "Patchwell/Programs.h"

#include <utility>

namespace Patchwell
{
Programs::Programs(
    InstallName game, InstallName updater, std::optional<os::FileId> updaterFile, std::optional<os::FileId> gameFile)
    : m_game(std::move(game)), m_updater(std::move(updater)), m_updaterFile(updaterFile), m_gameFile(gameFile)
{}

bool Programs::IsNamed(const InstallName& file) const
{
    return (!m_game.Empty() && file == m_game) || (!m_updater.Empty() && file == m_updater);
}

const InstallName& Programs::SpellingOf(const InstallName& file) const
{
    if (!m_game.Empty() && file == m_game)
        return m_game;
    if (!m_updater.Empty() && file == m_updater)
        return m_updater;
    return file;
}

bool Programs::IsRunningUpdater(
    FileOperations& operations, const std::string& installFolder, const InstallName& file) const
{
    return (!m_updater.Empty() && file == m_updater) ||
           (m_updaterFile && operations.FileIdOf(Join(installFolder, file.Spelling())) == m_updaterFile);
}

bool Programs::IsTheRunningFile(
    FileOperations& operations, const std::string& installFolder, const InstallName& file) const
{
    // Unlike IsRunningUpdater, the name alone never counts here: only the file's id decides, and
    // without an id taken at the start the answer is false.
    return m_updaterFile && operations.FileIdOf(Join(installFolder, file.Spelling())) == m_updaterFile;
}

bool Programs::IsProgram(FileOperations& operations, const std::string& installFolder, const InstallName& file) const
{
    if (IsNamed(file))
        return true;
    if (!m_updaterFile && !m_gameFile)
        return false;
    // The file is read once, whichever program it may be.
    const std::optional<os::FileId> id = operations.FileIdOf(Join(installFolder, file.Spelling()));
    // The check of `id` comes first: otherwise a file with no id would equal a program id that was
    // never taken, both empty, and pass for a program.
    return id && (id == m_updaterFile || id == m_gameFile);
}
}
