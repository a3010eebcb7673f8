#pragma once

#include "Vl2/Command.h"

namespace Vl2
{
// What became of a pass command handed to a game's channel.
enum class PassSendOutcome
{
    Queued,    // queued at the session for the game
    Gone,      // the session is gone
    Left,      // the game client has left its game
    NotJoined, // the game was never joined: it has no index to send to
    Refused,   // the session refused it and traced why
};

// A game client's channel to its game: the way its models send pass commands
// (already wrapped in their pass type). Called on any thread.
class IGamePassChannel
{
public:
    virtual ~IGamePassChannel() = default;
    virtual PassSendOutcome SendPassCommand(const Command& passCommand) = 0;
};
}
