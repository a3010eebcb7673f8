/*
 * Turns permission, join-game and transfer result codes into their enumerator names for traces. It
 * also maps a permission type to the deny reason kept for the caller. Each ToString switches over
 * the known values through VL2_NAME, and a value without a case falls out of the switch to a text
 * holding its number. KeptAccessDenyReason must run with the trace mutex already held, since some
 * of its cases write trace lines without locking.
 */
#include "Vl2/ValueNames.h"

#include "Orrin/Format.h"
#include "Orrin/ThreadCheck.h"
#include "Orrin/Trace.h"

#include <cstdint>

namespace Vl2
{
namespace
{
std::string Unknown(std::uint32_t value)
{
    // The raw number is printed unsigned after the switch finds no name, so the trace still shows
    // which code arrived.
    return Orrin::Format("%u (unknown value)", value);
}
}

// The # operator spells the argument, so VL2_NAME(PERMISSION_TYPE_OK) becomes case
// PERMISSION_TYPE_OK: return "PERMISSION_TYPE_OK". The macro leaves off the semicolon so that each
// use supplies its own.
#define VL2_NAME(value)                                                                                                \
    case value:                                                                                                        \
        return #value

std::string ToString(PermissionType value)
{
    // There is no default case, so any value not listed leaves the switch and reaches the Unknown
    // call below it.
    switch (value)
    {
        VL2_NAME(PERMISSION_TYPE_NOT_READY);
        VL2_NAME(PERMISSION_TYPE_OK);
        VL2_NAME(PERMISSION_TYPE_UNKNOWN_USER);
        VL2_NAME(PERMISSION_TYPE_DUPLICATE);
        VL2_NAME(PERMISSION_TYPE_INVALID_ACCOUNT);
        VL2_NAME(PERMISSION_TYPE_ACCESS_DENIED);
        VL2_NAME(PERMISSION_TYPE_CONNECTION_FAILED);
        VL2_NAME(PERMISSION_TYPE_CREDIT_UNSUCCESS);
        VL2_NAME(PERMISSION_TYPE_USER_FULL);
        VL2_NAME(PERMISSION_TYPE_VERSION_FAILED);
        VL2_NAME(PERMISSION_TYPE_ACCOUNT_DISABLE);
        VL2_NAME(PERMISSION_TYPE_UNDEFINED);
        VL2_NAME(PERMISSION_TYPE_USER_NAME_IS_EMPTY);
        VL2_NAME(PERMISSION_TYPE_USER_IP_IS_NOT_ALLOWED);
        VL2_NAME(PERMISSION_TYPE_CHECK_KEY_IS_ZERO);
        VL2_NAME(PERMISSION_TYPE_L1_ACCESS_DENIED);
        VL2_NAME(PERMISSION_TYPE_NOT_SOBER);
        VL2_NAME(PERMISSION_TYPE_RECONNECT_ERROR);
        VL2_NAME(PERMISSION_TYPE_NO_BASE);
        VL2_NAME(PERMISSION_TYPE_CENTRAL_NOT_FOUND);
        VL2_NAME(PERMISSION_TYPE_TIMEOUT);
        VL2_NAME(PERMISSION_TYPE_RELOGIN_TOO_FAST);
        VL2_NAME(PERMISSION_TYPE_FROM_BASE_RECONNECT_SUCCESSFUL);
        VL2_NAME(PERMISSION_TYPE_ENCRYPTION_DISAGREED);
    }
    return Unknown(value);
}

std::string ToString(UserJoinGameResult value)
{
    switch (value)
    {
        VL2_NAME(USER_JOIN_GAME_SUCCESS);
        VL2_NAME(USER_JOIN_GAME_INVALID_THEME_NAME);
        VL2_NAME(USER_JOIN_GAME_THEME_NOT_ACTIVE);
        VL2_NAME(USER_JOIN_GAME_GAME_SERVER_TIMEOUT);
        VL2_NAME(USER_JOIN_GAME_USER_IP_NOT_ALLOWED);
        VL2_NAME(USER_JOIN_GAME_VERSION_NOT_MATCHED);
        VL2_NAME(USER_JOIN_GAME_USER_ALREADY_JOINED);
        VL2_NAME(USER_JOIN_GAME_CANNOT_JOIN_MORE_GAMES);
        VL2_NAME(USER_JOIN_GAME_TEMPORARY_NOT_ALLOW);
        VL2_NAME(USER_JOIN_GAME_PREPARING_SHUTDOWN);
        VL2_NAME(USER_JOIN_GAME_INVALID_THEME_IP);
        VL2_NAME(USER_JOIN_GAME_THEME_IS_FULL);
        VL2_NAME(USER_JOIN_GAME_USER_IS_DUPLICATE);
        VL2_NAME(USER_JOIN_GAME_GAME_SERVER_IS_SHUTTINGDOWN);
        VL2_NAME(USER_JOIN_GAME_GAME_SERVER_HAS_EXCEPTION);
        VL2_NAME(USER_JOIN_GAME_GAME_SERVER_BAD_REJECTION);
        VL2_NAME(USER_JOIN_GAME_VALIDATION_TIMEOUT);
        VL2_NAME(USER_JOIN_GAME_REJECTED);
        VL2_NAME(USER_JOIN_GAME_MONEY_IS_BELOW_MINIMUM);
        VL2_NAME(USER_JOIN_GAME_MONEY_IS_ABOVE_MAXIMUM);
        VL2_NAME(USER_JOIN_GAME_LEVEL_IS_BELOW_MINIMUM);
        VL2_NAME(USER_JOIN_GAME_LEVEL_IS_ABOVE_MAXIMUM);
        VL2_NAME(USER_JOIN_GAME_REPEATED_DISCONNECT);
        VL2_NAME(USER_JOIN_GAME_GUILD_CONTEST_HAS_NO_GUILD);
        VL2_NAME(USER_JOIN_GAME_GUILD_CONTEST_AUDIT);
        VL2_NAME(USER_JOIN_GAME_UNJOINED);
        VL2_NAME(USER_JOIN_GAME_UNDEF);
    }
    return Unknown(value);
}

std::string ToString(TransferResult value)
{
    switch (value)
    {
        VL2_NAME(TRANSFER_RESULT_UNDEF);
        VL2_NAME(TRANSFER_RESULT_ALLOWED);
        VL2_NAME(TRANSFER_RESULT_DENIED_BUSY);
        VL2_NAME(TRANSFER_RESULT_DENIED_FULL);
        VL2_NAME(TRANSFER_RESULT_DENIED_DUPLICATE);
        VL2_NAME(TRANSFER_RESULT_DENIED_NO_BASE);
        VL2_NAME(TRANSFER_RESULT_DENIED_TIMEOUT);
        VL2_NAME(TRANSFER_RESULT_ALREADY_TRANSFERING);
        VL2_NAME(TRANSFER_RESULT_ALREADY_TRANSFERED);
    }
    return Unknown(static_cast<std::uint32_t>(value));
}

#undef VL2_NAME

// Returns the permission type itself for the reasons the caller keeps, and 255 (Other) for every
// other value. Four reasons pass unconditionally, a version failure passes with the protocol
// version traced, and three pass only when byLoginServer is set. For example,
// PERMISSION_TYPE_CHECK_KEY_IS_ZERO gives itself from the login server and 255 from any other.
std::uint32_t KeptAccessDenyReason(std::uint8_t permissionType, bool byLoginServer, std::uint16_t protocolVersion)
{
    // The trace writes below take no lock of their own, so the caller must hold the trace mutex to
    // keep them with its own lines.
    ORRIN_CHECK_HELD(Orrin::Trace::GetMutex());
    constexpr std::uint32_t Other = 255;
    switch (permissionType)
    {
    case PERMISSION_TYPE_UNKNOWN_USER:
    case PERMISSION_TYPE_DUPLICATE:
    case PERMISSION_TYPE_ACCESS_DENIED:
    case PERMISSION_TYPE_USER_NAME_IS_EMPTY:
        return permissionType;
    case PERMISSION_TYPE_VERSION_FAILED:
        // protocolVersion is read only in this case.
        Orrin::Trace::WriteInfo("  current protocol version: %u", protocolVersion);
        return permissionType;
    // This reason is traced but still collapses to Other.
    case PERMISSION_TYPE_USER_IP_IS_NOT_ALLOWED:
        Orrin::Trace::WriteInfo(" user ip is not allowed ");
        return Other;
    // only the login server gives these their own meaning
    case PERMISSION_TYPE_CHECK_KEY_IS_ZERO:
        return byLoginServer ? permissionType : Other;
    case PERMISSION_TYPE_L1_ACCESS_DENIED:
        if (!byLoginServer)
            return Other;
        Orrin::Trace::WriteInfo("Rejected by L1");
        return permissionType;
    case PERMISSION_TYPE_RELOGIN_TOO_FAST:
        if (!byLoginServer)
            return Other;
        Orrin::Trace::WriteInfo("  relogin too fast");
        return permissionType;
    default:
        return Other;
    }
}
}
