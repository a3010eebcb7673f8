#include "os/RemoveTree.h"

namespace os
{
namespace fs = std::filesystem;

namespace
{
bool Gone(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory;
}
}

std::error_code RemoveTree(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (Gone(error) || status.type() == fs::file_type::not_found)
        return {};
    if (error)
        return error;
    if (status.type() == fs::file_type::directory)
    {
        // Goes no deeper than the longest path the system opens.
        std::error_code first;
        std::error_code listing;
        for (fs::directory_iterator entry(path, listing); !listing && entry != fs::directory_iterator();
             entry.increment(listing))
            if (std::error_code failed = RemoveTree(entry->path()); failed && !first)
                first = failed;
        if (listing && !Gone(listing) && !first)
            first = listing;
        if (first)
            return first;
    }
    fs::remove(path, error); // a file already gone is no error
    return error;
}
}
