#pragma once

#include <string>

namespace Patchwell
{
// What the updater shows while it works: the splash window's status label,
// progress bar and message box.
class UserInterface
{
public:
    virtual ~UserInterface() = default;

    virtual void SetStatusText(const std::string& text) = 0;
    // A file transfer starts; its progress follows.
    virtual void BeginTransfer(const std::string& name) = 0;
    // Progress of the current transfer, 0 to 100.
    virtual void SetProgress(int percent) = 0;
    // The message box: the user is told, the work goes on.
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
    // Called between steps and during transfers, where a window would handle its messages.
    virtual void PumpMessages() = 0;
    // The run's last lines are said: what is held goes now, before the game
    // is started on the same outputs.
    virtual void EndOutput() = 0;
    // True once the user has closed the updater's window (or interrupted it).
    virtual bool QuitRequested() const = 0;
};
}
