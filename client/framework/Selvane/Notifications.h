#pragma once

// The framework's notifications: each tells the Lua modules first, then every
// started component that implements the matching interface. Main thread only.
namespace Selvane
{
void NotifyOnBaseConnected();
void NotifyOnBaseDisConnected(int reason);
void NotifyOnBackClick();
void NotifyOnAppEnterBackground();
void NotifyOnAppEnterForeground();
}
