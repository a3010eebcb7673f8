#pragma once

#include "Selvane/CompServices.h"
#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct lua_State;

namespace Selvane
{
// Component 6: the client's file questions and small key-value storage. It
// puts the writable folder in front of the engine's search paths and keeps its
// own list of search paths, which every scene change hands to the engine again.
//
// Paths under the writable folder: a path that begins with the writable folder
// keeps its place, any other is taken relative to it, so the folder is never
// doubled. Removing, creating and writing go only inside the writable folder:
// a path that would leave it ("..", an absolute path elsewhere, a drive letter,
// a link pointing out) is refused. Main thread only, except where said.
class FileManager : public IComp, public ILuaBridge, public ISearchPaths, public IFileQuery
{
public:
    FileManager() = default;
    // Waits for the files still being read.
    ~FileManager() override;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    void Init() override;
    void Start() override {}
    // Waits for the files still being read.
    void Release() override { JoinReaders(false); }
    void Register() override;

    // Mode 0 takes the path as given (through the search paths), mode 1 under
    // the writable folder; other modes throw Orrin::Exception "Not implemented".
    bool IsFileExist(const std::string& path, int mode) override;
    bool IsDirectory(const std::string& path, int mode);
    // The whole file; empty when it is missing.
    std::string ReadTextFile(const std::string& path, int mode) override;

    // The user-default text of the key; empty for an empty or unknown key.
    std::string LoadGameData(const std::string& key);
    // Stores and flushes at once; nothing for an empty key.
    void SaveGameData(const std::string& key, const std::string& value);

    void RemoveFile(const std::string& path);
    bool CreateDirectory(const std::string& path);

    // Always tells the engine; remembers the path (once, at the front or the
    // back) when asked to.
    void AddSearchPath(const std::string& path, bool front, bool remember);
    // Replaces the engine's search paths with the kept list.
    void ApplySearchPaths() override;
    const std::deque<std::string>& GetSearchPaths() const { return m_searchPaths; }

    // Decodes hexadecimal text (two digits a byte; a last unpaired digit is
    // ignored) into a picture and writes it to the path under the writable
    // folder without alpha. False when the text is not hexadecimal, is no
    // picture, or the path is refused or cannot be written.
    bool SaveStringToImage(const std::string& path, const std::string& hexText);

    // Reads the file (taken as given) on a thread of its own and calls the Lua
    // function on the main thread with the bytes as upper-case hexadecimal
    // text, or with nil and a reason when the file cannot be read. The Lua
    // reference is released on the main thread either way. The reading thread
    // belongs to this object, which waits for it when released or destroyed.
    void GetFileDataToString(const std::string& path, luabridge::LuaRef callback);

    // Registers "GetFileMgr" and the class "FileManager" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    struct Reader
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Joins every reading thread, or only those that have finished.
    void JoinReaders(bool finishedOnly);

    std::deque<std::string> m_searchPaths;
    std::mutex m_readersMutex;
    std::vector<Reader> m_readers;
};

// The full path of a path under the writable folder.
std::string WritablePath(const std::string& path);
// The same, or none when the path would leave the writable folder or names
// the folder itself.
std::optional<std::string> ConfinedWritablePath(const std::string& path);
// The same for a caller that reports nothing else of a refusal: a refused
// path is told in one warning line of the caller (its qualified name) that
// names the path (unprintable bytes escaped) and why it is refused, bounded
// with the other refusals by the error sink.
std::optional<std::string> ConfinedWritablePath(const std::string& path, std::string_view caller);
}
