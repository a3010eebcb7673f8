/*
 * Turns a spelling into a name whose key compares as the file systems would, via os::FoldName.
 * Folder, FileName and Marked split the spelling at its last "/", while FoldersOnItsWay splits it
 * at every "/". Each derived name goes back through the constructor, so its key is folded again.
 */
#include "Patchwell/InstallName.h"

#include "os/NameFold.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace Patchwell
{
InstallName::InstallName(std::string spelling, std::string_view* refusal) : m_spelling(std::move(spelling))
{
    // A list's "./" is no part of a name: FilePathOf drops it first.
    assert(!m_spelling.starts_with("./") && !m_spelling.starts_with('/'));
    os::FoldedName fold = os::FoldName(m_spelling);
    if (refusal)
        *refusal = fold.refusal;
    m_key = std::move(fold.key);
    // A zero byte sorts below every other byte, so the key of "a/b" comes before that of "a-b".
    std::replace(m_key.begin(), m_key.end(), '/', '\0');
}

InstallName InstallName::Folder() const
{
    const auto slash = m_spelling.rfind('/');
    return slash == std::string::npos ? InstallName() : InstallName(m_spelling.substr(0, slash));
}

std::string_view InstallName::FileName() const
{
    const auto slash = m_spelling.rfind('/');
    return std::string_view(m_spelling).substr(slash == std::string::npos ? 0 : slash + 1);
}

InstallName InstallName::Child(std::string_view part) const
{
    return InstallName(m_spelling.empty() ? std::string(part) : m_spelling + "/" + std::string(part));
}

InstallName InstallName::Marked(std::string_view mark) const
{
    const std::string_view name = FileName();
    // For "sub/x" and "new_", this keeps "sub/" and gives "sub/new_x".
    return InstallName(m_spelling.substr(0, m_spelling.size() - name.size()) + std::string(mark) + std::string(name));
}

bool InstallName::Below(const InstallName& folder) const
{
    if (folder.Empty())
        return !Empty();
    // The zero-byte test keeps "ab" from counting as below "a": for the key "a\0b" and the folder
    // "a", the byte at index 1 is "\0".
    return m_key.size() > folder.m_key.size() && m_key.starts_with(folder.m_key) && m_key[folder.m_key.size()] == '\0';
}

std::vector<InstallName> InstallName::FoldersOnItsWay() const
{
    std::vector<InstallName> folders;
    for (auto slash = m_spelling.find('/'); slash != std::string::npos; slash = m_spelling.find('/', slash + 1))
        folders.emplace_back(m_spelling.substr(0, slash));
    return folders;
}
}
