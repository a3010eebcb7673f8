/*
 * Resolves client file paths against the engine's writable folder and carries out the file manager
 * component's work: existence checks, text reads, user-default storage, confined removal and
 * folder creation, search-path bookkeeping, hexadecimal-to-picture saving and asynchronous file
 * reads. Confine is the gate for paths that change files: it strips the writable prefix, checks
 * the relative name, resolves links inside the folder and rejects anything that leaves it or lands
 * on the folder itself. Init must run before ApplySearchPaths, because it seeds the kept list from
 * the engine. Reading threads are tracked in a mutex-guarded list; finished ones are joined when
 * the next read starts, and all of them on release and destruction.
 */
#include "Selvane/FileManager.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/TaskQueue.h"

#include "Orrin/Exception.h"
#include "Orrin/HexText.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/UserDefault.h"
#include "luabridge/Namespace.h"
#include "os/SafePath.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace Selvane
{
namespace
{
// Resolved on each call, so Lua's GetFileMgr returns the component currently registered under its
// id.
std::shared_ptr<FileManager> GetFrameworkFileManager()
{
    return FindComp<FileManager>(COMP_FILE_MANAGER);
}

// Shorthand for the engine's file-utility singleton, used for the path and file operations here.
cocos2d::FileUtils* Files()
{
    return cocos2d::FileUtils::getInstance();
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character: 'c'
// gives 12, 'G' gives -1.
int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

// The engine's whole-file read gives no bytes both for an empty file and for
// one it could not read.
bool IsEmptyFile(const std::string& path)
{
    // Opened through the same full-path lookup the engine uses, so search paths resolve the same
    // way.
    std::ifstream in(Files()->fullPathForFilename(path), std::ios::binary);
    // True only when the file opens and its first peek hits end of file. A file that cannot be
    // opened gives false.
    return in && in.peek() == std::ifstream::traits_type::eof();
}

}

// The prefix test is a plain text comparison. With writable folder "/w/", "/w/a.txt" is returned
// unchanged and "a.txt" becomes "/w/a.txt". No check for ".." or links happens here.
std::string WritablePath(const std::string& path)
{
    std::string writable = Files()->getWritablePath();
    if (path.compare(0, writable.size(), writable) == 0)
        return path;
    return writable + path;
}

namespace
{
// The full path, or none with the reason in `why`.
std::optional<std::string> Confine(const std::string& path, std::string& why)
{
    std::string writable = Files()->getWritablePath();
    // A full path under the folder and its relative form are checked the same way: "/w/sub/f" and
    // "sub/f" both become "sub/f".
    std::string relative = path.compare(0, writable.size(), writable) == 0 ? path.substr(writable.size()) : path;
    // A script's path: a backslash is a separator.
    auto checked = os::CheckRelativeName(relative, os::NameSource::Local);
    if (!checked)
    {
        // A non-empty path whose relative part is empty or names the folder itself gets the
        // folder-itself reason. An empty path and every other refusal take the library's
        // explanation.
        why = !path.empty() && (relative.empty() || os::NamesTheFolderItself(relative))
                  ? "it names the writable folder itself"
                  : os::WhyRefused(relative, os::NameSource::Local);
        return std::nullopt;
    }
    // A link inside the folder must not lead out of it, nor back to the folder itself.
    auto resolved = os::ResolveInside(writable, *checked);
    // Resolving an empty name yields the folder itself. A link such as "sub" that points at the
    // writable folder therefore compares equal and is refused.
    if (!resolved || resolved == os::ResolveInside(writable, {}))
    {
        why = resolved ? "a link in it leads back to the folder itself" : "a link in it leads out of the folder";
        return std::nullopt;
    }
    // The result joins the folder with the checked name, not with the link-resolved path.
    return writable + *checked;
}
}

std::optional<std::string> ConfinedWritablePath(const std::string& path)
{
    std::string why;
    // The reason is discarded: callers of this overload get only the empty result.
    return Confine(path, why);
}

std::optional<std::string> ConfinedWritablePath(const std::string& path, std::string_view caller)
{
    std::string why;
    auto confined = Confine(path, why);
    if (!confined)
        DebugComp::TraceRefusal(std::string(caller), "refused \"" + os::PrintableName(path) +
                                                         "\": not a path below the writable folder " +
                                                         Files()->getWritablePath() + ": " + why);
    return confined;
}

void FileManager::Init()
{
    // The writable folder goes first in the engine's list. The whole list, including entries the
    // engine already had, is then copied into the kept list so that ApplySearchPaths restores it.
    std::string writable = Files()->getWritablePath();
    Files()->addSearchPath(writable, true);
    std::vector<std::string> paths = Files()->getSearchPaths();
    m_searchPaths.assign(paths.begin(), paths.end());
}

void FileManager::Register()
{
    RegisterLua(GetEngineLuaState());
}

bool FileManager::IsFileExist(const std::string& path, int mode)
{
    // Mode 0 lets the engine search. Mode 1 goes through WritablePath, which does no confinement.
    if (mode == 0)
        return Files()->isFileExist(path);
    if (mode == 1)
        return Files()->isFileExist(WritablePath(path));
    ORRIN_THROW_NOT_IMPLEMENTED();
}

bool FileManager::IsDirectory(const std::string& path, int mode)
{
    if (mode == 0)
        return Files()->isDirectoryExist(path);
    if (mode == 1)
        return Files()->isDirectoryExist(WritablePath(path));
    ORRIN_THROW_NOT_IMPLEMENTED();
}

std::string FileManager::ReadTextFile(const std::string& path, int mode)
{
    std::string full;
    if (mode == 0)
        full = path;
    else if (mode == 1)
        full = WritablePath(path);
    else
        ORRIN_THROW_NOT_IMPLEMENTED();
    // A missing file and an empty file both return empty text, so the caller cannot tell them
    // apart.
    return Files()->isFileExist(full) ? Files()->getStringFromFile(full) : std::string();
}

std::string FileManager::LoadGameData(const std::string& key)
{
    // An empty key never reaches the user-default store.
    if (key.empty())
        return {};
    return cocos2d::UserDefault::getInstance()->getStringForKey(key);
}

void FileManager::SaveGameData(const std::string& key, const std::string& value)
{
    if (key.empty())
        return;
    auto* defaults = cocos2d::UserDefault::getInstance();
    defaults->setStringForKey(key, value);
    // Flushing on each save writes the value to storage at once, not at some later flush.
    defaults->flush();
}

void FileManager::RemoveFile(const std::string& path)
{
    // A refused path is skipped after the refusal is traced; there is no result to report.
    if (auto full = ConfinedWritablePath(path, ORRIN_FUNCTION))
        Files()->removeFile(*full);
}

bool FileManager::CreateDirectory(const std::string& path)
{
    auto full = ConfinedWritablePath(path, ORRIN_FUNCTION);
    // A refused path gives false without calling the engine.
    return full && Files()->createDirectory(*full);
}

void FileManager::AddSearchPath(const std::string& path, bool front, bool remember)
{
    // The engine is told even when remember is false or the path is already kept.
    Files()->addSearchPath(path, front);
    // The kept list holds each path once: a second AddSearchPath of "patch/" with remember true
    // changes only the engine's list.
    if (!remember || std::find(m_searchPaths.begin(), m_searchPaths.end(), path) != m_searchPaths.end())
        return;
    if (front)
        m_searchPaths.push_front(path);
    else
        m_searchPaths.push_back(path);
}

void FileManager::ApplySearchPaths()
{
    // Replaces the engine's list wholesale, which drops any path that was added with remember
    // false.
    Files()->setSearchPaths(std::vector<std::string>(m_searchPaths.begin(), m_searchPaths.end()));
}

bool FileManager::SaveStringToImage(const std::string& path, const std::string& hexText)
{
    auto full = ConfinedWritablePath(path, ORRIN_FUNCTION);
    // Every character is validated before decoding starts, so "0g" is rejected outright. A refused
    // path returns false before the text is examined.
    if (!full || !std::all_of(hexText.begin(), hexText.end(), [](char c) { return HexValue(c) >= 0; }))
        return false;
    // Odd lengths round down: "ABC" yields one byte, 0xAB, and the trailing C is ignored.
    std::vector<unsigned char> bytes(hexText.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(HexValue(hexText[2 * i]) * 16 + HexValue(hexText[2 * i + 1]));

    // The image is released below whether decoding or saving failed.
    auto* image = new cocos2d::Image();
    // Saving is attempted only after the bytes decode into a picture. The true argument writes the
    // file without alpha.
    bool saved = image->initWithImageData(bytes.data(), bytes.size()) && image->saveToFile(*full, true);
    image->release();
    return saved;
}

void FileManager::GetFileDataToString(const std::string& path, luabridge::LuaRef callback)
{
    // The reference travels to the main thread inside the task and is let go
    // of there; the reading thread moves it on and never drops a copy itself.
    auto function = std::make_shared<luabridge::LuaRef>(std::move(callback));
    // Joins only readers whose done flag is set, so it waits on no read still in progress and the
    // list does not grow with every call.
    JoinReaders(true);
    // Shared between the thread and its list entry; the thread sets it as its final step.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([path, function = std::move(function), done]() mutable {
        // Runs on the reading thread. The path is used as given, through the engine's search
        // paths.
        cocos2d::Data data = Files()->getDataFromFile(path);
        // A null result counts as read only when the file exists and is empty, which then delivers
        // empty text.
        bool read = !data.isNull() || IsEmptyFile(path);
        // For example, bytes 0x0a and 0xff become "0AFF".
        std::string text = read ? Orrin::ToUpperHex(data.getBytes(), data.getSize()) : std::string();

        // The queue is looked up from the reading thread when the read ends, so its presence is
        // judged then, not when the read started.
        if (auto queue = FindComp<TaskQueue>(COMP_TASK_QUEUE))
        {
            queue->PushTask([function = std::move(function), read, text = std::move(text), path] {
                // Checked on the main thread when the task runs, so a value that is not a function
                // is dropped without a call.
                if (!function->isFunction())
                    return;
                if (read)
                    (*function)(text);
                else
                    (*function)(luabridge::LuaRef(function->state()), "cannot read " + path);
            });
        }
        else
        {
            // No queue to deliver through: only the release happens, on the main thread.
            cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread(
                [function = std::move(function)] {});
        }
        *done = true;
    });
    // The thread may already have finished by now. Its entry is still added and is joined later.
    std::lock_guard lock(m_readersMutex);
    m_readers.push_back({std::move(reader), std::move(done)});
}

FileManager::~FileManager()
{
    // Joins every reader, finished or not. Destroying a std::thread that is still joinable would
    // call std::terminate.
    JoinReaders(false);
}

void FileManager::JoinReaders(bool finishedOnly)
{
    std::vector<Reader> joining;
    {
        std::lock_guard lock(m_readersMutex);
        // The predicate keeps an entry only when finishedOnly is set and its flag is still false.
        // With finishedOnly false nothing is kept, so every reader moves to joining.
        auto keep = std::partition(m_readers.begin(), m_readers.end(),
            [finishedOnly](const Reader& reader) { return finishedOnly && !*reader.done; });
        std::move(keep, m_readers.end(), std::back_inserter(joining));
        // Erasing the moved-from tail leaves only the readers that are still running.
        m_readers.erase(keep, m_readers.end());
    }
    // Joined after the lock is released, so a push from GetFileDataToString is not held up by a
    // join.
    for (auto& reader : joining)
        reader.thread.join();
}

void FileManager::RegisterLua(lua_State* L)
{
    // Only part of the component is exposed to scripts. The constructor binding lets a script
    // build a new FileManager, which is not the registered one that GetFileMgr returns.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetFileMgr", &GetFrameworkFileManager)
        .beginClass<FileManager>("FileManager")
        .addConstructor<void (*)()>()
        .addFunction("LoadGameData", &FileManager::LoadGameData)
        .addFunction("SaveGameData", &FileManager::SaveGameData)
        .addFunction("AddSearchPath", &FileManager::AddSearchPath)
        .addFunction("IsFileExist", &FileManager::IsFileExist)
        .addFunction("IsDirectory", &FileManager::IsDirectory)
        .addFunction("SaveStringToImage", &FileManager::SaveStringToImage)
        .addFunction("GetFileDataToString", &FileManager::GetFileDataToString)
        .endClass()
        .endNamespace();
}
}
