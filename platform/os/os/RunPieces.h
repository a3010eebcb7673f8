#pragma once

#include <array>
#include <string_view>

// The pieces the writers of `game` and `Patchwell` leave while they work,
// each told by the suffix of its name (ReplacingFile.h gives the rest of
// it): one list, which the start-up clean-up (StoppedRuns.h) looks for
// whichever of the two programs runs it. A writer names its pieces by these
// suffixes and no others.
namespace os
{
// What a piece is: what stands at its name, and what the clean-up does with it.
enum class PieceKind
{
    // A write, a download or a copy under way: a file, which goes.
    Partial,
    // A file set aside for another to take its place (SetAsideName): the
    // file itself, or where its name would be cut, a piece folder that holds
    // that file alone. It gets its name back when its place is empty, and
    // goes when the file stands.
    SetAside,
    // An unpack's staging folder, made for kStagingName: it goes with
    // everything in it.
    Staging,
};

struct PieceSuffix
{
    std::string_view suffix;
    PieceKind kind;
};

// A write or a download of the engine, the scripts or the content sync
// (ReplacingFile's own).
inline constexpr std::string_view kWritePieceSuffix = ".tmp";
// A download, a copy or a record write of the updater.
inline constexpr std::string_view kUpdatePieceSuffix = ".partial";
// An unpack's file on its way to its place.
inline constexpr std::string_view kNewPieceSuffix = ".new";
// An unpack's other name of the file it replaces, kept to the unpack's end.
inline constexpr std::string_view kOldPieceSuffix = ".old";
// The hidden folder an unpack puts its entries in before it moves any...
inline constexpr std::string_view kStagingSuffix = ".staging";
// ... made for this name.
inline constexpr std::string_view kStagingName = "unzip";

// An unpack's pieces.
inline constexpr std::array<PieceSuffix, 3> kUnpackPieces{{{kNewPieceSuffix, PieceKind::Partial},
    {kOldPieceSuffix, PieceKind::SetAside}, {kStagingSuffix, PieceKind::Staging}}};

// Every piece either program makes.
inline constexpr std::array<PieceSuffix, 5> kRunPieces{{{kWritePieceSuffix, PieceKind::Partial},
    {kUpdatePieceSuffix, PieceKind::Partial}, kUnpackPieces[0], kUnpackPieces[1], kUnpackPieces[2]}};
}
