/*
 * Keeps each secret as a file under "<folder>/secrets/". PathOf checks the name and builds the
 * path, Load reads the whole file, Save writes a temporary file beside it and renames it over the
 * old one, and Erase unlinks it. Every call resolves its path anew, so a refused name or an empty
 * folder leaves Load empty, makes Save false and makes Erase do nothing.
 */
#include "Selvane/SecretStore.h"

#include "cocos2d/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace Selvane
{
namespace
{
// From 1 to 64 letters, digits and "_": with no "/" or "." getting through, a name cannot lead out
// of the secrets folder.
bool ValidName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}

UserFileSecretStore::UserFileSecretStore(std::string folder) : m_folder(std::move(folder))
{}

std::optional<std::string> UserFileSecretStore::PathOf(const std::string& name) const
{
    if (!ValidName(name) || m_folder.empty())
        return std::nullopt;
    return (std::filesystem::path(m_folder) / "secrets" / name).string();
}

std::string UserFileSecretStore::Load(const std::string& name)
{
    auto path = PathOf(name);
    if (!path)
        return {};
    // With O_NOFOLLOW, a link in place of the secret's file makes the open fail, and Load returns
    // empty.
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd == -1)
        return {};
    std::string value;
    char buffer[256];
    for (;;)
    {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        value.append(buffer, static_cast<std::size_t>(got));
    }
    // The last chunk read is wiped from the stack buffer before it goes out of scope.
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    ::close(fd);
    return value;
}

bool UserFileSecretStore::Save(const std::string& name, const std::string& value)
{
    auto path = PathOf(name);
    if (!path)
        return false;
    const std::string folder = std::filesystem::path(*path).parent_path().string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    // Written beside the old value and renamed into place.
    std::string temporary = *path + ".new";
    ::unlink(temporary.c_str());
    // Together with the unlink before it, O_EXCL means a file or link left at the temporary name
    // is never written through.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1)
        return false;
    std::size_t written = 0;
    while (written < value.size())
    {
        ssize_t put = ::write(fd, value.data() + written, value.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<std::size_t>(put);
    }
    bool ok = written == value.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path->c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void UserFileSecretStore::Erase(const std::string& name)
{
    if (auto path = PathOf(name))
        ::unlink(path->c_str());
}

std::shared_ptr<ISecretStore> WritableFolderSecretStore()
{
    return std::make_shared<UserFileSecretStore>(cocos2d::FileUtils::getInstance()->getWritablePath());
}
}
