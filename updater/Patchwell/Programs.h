#pragma once

#include "Patchwell/FileOperations.h"
#include "os/SafePath.h"

#include <optional>
#include <string>

namespace Patchwell
{
// The programs a run needs, the game ("exe") and the updater itself, told by
// the file they are as well as by their names: a name of the installation is
// a program's when the name rule's one comparison takes it for the game's or
// for the name the updater was started by, or when it reaches the running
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
    Programs(std::string game, std::string updater, std::optional<os::FileId> updaterFile = {},
        std::optional<os::FileId> gameFile = {});

    // The spellings "exe" and the updater's start gave; the game's is empty
    // when no game may be started.
    const std::string& Game() const { return m_game; }
    const std::string& Updater() const { return m_updater; }

    // True when `file` (relative to the installation, reached through
    // `operations`) is one of the programs.
    bool IsProgram(FileOperations& operations, const std::string& installFolder, const std::string& file) const;
    // True when `file` is named like one of the programs, whatever stands
    // there: all that tells a name where nothing stands yet.
    bool IsNamed(const std::string& file) const;
    // True when `file` is the running updater: its name, or its file.
    bool IsRunningUpdater(FileOperations& operations, const std::string& installFolder, const std::string& file) const;

private:
    std::string m_game;
    std::string m_updater;
    std::optional<os::FileId> m_updaterFile;
    std::optional<os::FileId> m_gameFile;
};
}
