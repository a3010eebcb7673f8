#pragma once

#include "Patchwell/FileOperations.h"
#include "Patchwell/InstallName.h"
#include "os/SafePath.h"

#include <optional>
#include <string>

namespace Patchwell
{
// The programs a run needs, the game ("exe") and the updater itself, told by
// the file they are as well as by their names: a name of the installation is
// a program's when it is one name with the game's or the one the updater
// was started by (InstallName's comparison), or when it reaches the running
// updater's file or the game's (a second name, or the link the updater was
// started through). A program keeps a name on every road: the list's swap
// sets its old file aside under a second name until the new one replaces it,
// and an unpack keeps its old copy until the new one replaces it, and never
// sets the running updater aside.
class Programs
{
public:
    Programs() = default;
    // `updaterFile` is the running updater's file, `gameFile` the game's in
    // the installation, each as the system told it when the run began.
    Programs(InstallName game, InstallName updater, std::optional<os::FileId> updaterFile = {},
        std::optional<os::FileId> gameFile = {});

    // The names "exe" and the updater's start gave, as they spelt them; the
    // game's is empty when no game may be started.
    const InstallName& Game() const { return m_game; }
    const InstallName& Updater() const { return m_updater; }

    // True when `file` (reached through `operations` below `installFolder`)
    // is one of the programs.
    bool IsProgram(FileOperations& operations, const std::string& installFolder, const InstallName& file) const;
    // True when `file` is named like one of the programs, whatever stands
    // there: all that tells a name where nothing stands yet.
    bool IsNamed(const InstallName& file) const;
    // True when `file` is the running updater: its name, or its file.
    bool IsRunningUpdater(FileOperations& operations, const std::string& installFolder, const InstallName& file) const;
    // True when the file at `file` is the very one the updater runs from,
    // as the system told it when the run began: a whole program.
    bool IsTheRunningFile(FileOperations& operations, const std::string& installFolder, const InstallName& file) const;
    // The spelling the program that `file` names has in the installation:
    // "exe"'s or the updater's, for a name that is theirs in another
    // spelling (the list's "./GAME" is the game's file "game"); else `file`.
    const InstallName& SpellingOf(const InstallName& file) const;

private:
    InstallName m_game;
    InstallName m_updater;
    std::optional<os::FileId> m_updaterFile;
    std::optional<os::FileId> m_gameFile;
};
}
