// The script loader's costs: deciphering a 1 MiB chunk beside a plain copy of
// the same bytes (the floor), and requiring a 200 KiB module through the
// searcher enciphered and plain.

#include "cocos2d/FileUtils.h"
#include "cocos2d/lua/LuaEngine.h"
#include "cocos2d/lua/ScriptCipher.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
const char key[] = "HexaCrane_vukt7mz8q";
const char sign[] = "Brinmoor";
// One mebibyte, the size of both the copied and the deciphered chunk.
constexpr std::size_t chunkSize = 1 << 20;

// Fills the text with a repeating a to z pattern so its content is the same on every call.
std::string Text(std::size_t size)
{
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

void BM_CopyOneMebibyte(benchmark::State& state)
{
    std::string source = Text(chunkSize);
    std::string target(chunkSize, '\0');
    for (auto _ : state)
    {
        // DoNotOptimize and ClobberMemory keep the compiler from dropping a copy whose result is
        // never read.
        std::memcpy(target.data(), source.data(), chunkSize);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // Bytes per second here is the floor to compare with the decipher rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunkSize));
}
BENCHMARK(BM_CopyOneMebibyte);

void BM_DecipherOneMebibyte(benchmark::State& state)
{
    auto xxteaKey = cocos2d::makeXxteaKey(key);
    // The chunk is enciphered once outside the loop, so only deciphering is timed.
    std::string cipher = cocos2d::encipherChunk(Text(chunkSize), xxteaKey);
    for (auto _ : state)
    {
        auto plain = cocos2d::decipherChunk(cipher, xxteaKey);
        benchmark::DoNotOptimize(plain->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunkSize));
}
BENCHMARK(BM_DecipherOneMebibyte);

// A module of about 200 KiB: a table filled by many short statements.
std::string Module()
{
    std::string module = "local t = {}\n";
    // Statements are appended until the text reaches 200 KiB, then the table is returned.
    for (int i = 0; module.size() < 200 * 1024; ++i)
        module += "t[" + std::to_string(i) + "] = 'entry number " + std::to_string(i) + " of the module'\n";
    return module + "return t\n";
}

class ModuleFolder
{
public:
    ModuleFolder()
    {
        m_folder = std::filesystem::temp_directory_path() / ("bench-script-loading-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        std::string module = Module();
        std::ofstream(m_folder / "plain.lua", std::ios::binary) << module;
        // The enciphered file is the sign followed by the cipher, made with the same key given to
        // the Lua stack below.
        std::ofstream(m_folder / "secret.luac", std::ios::binary)
            << sign + cocos2d::encipherChunk(module, cocos2d::makeXxteaKey(key));
        cocos2d::FileUtils::getInstance()->setSearchPaths({m_folder.string() + "/"});
        auto* stack = cocos2d::LuaEngine::getInstance()->getLuaStack();
        // 19 and 8 are the lengths of key and sign.
        stack->setXXTEAKeyAndSign(key, 19, sign, 8);
        L = stack->getLuaState();
        luaL_dostring(L, "package.path = '?.lua'");
    }

    ~ModuleFolder()
    {
        // Destroying the engine singleton gives the next benchmark a fresh Lua state; L is not
        // usable after this.
        cocos2d::LuaEngine::destroyInstance();
        std::filesystem::remove_all(m_folder);
    }

    lua_State* L;

private:
    std::filesystem::path m_folder;
};

void Require(benchmark::State& state, const char* name)
{
    ModuleFolder folder;
    // Clearing package.loaded makes every require load and run the module again instead of
    // returning the cached table.
    std::string code = std::string("package.loaded['") + name + "'] = nil; require('" + name + "')";
    for (auto _ : state)
        if (luaL_dostring(folder.L, code.c_str()) != 0)
        {
            state.SkipWithError(lua_tostring(folder.L, -1));
            break;
        }
}

void BM_RequirePlainModule(benchmark::State& state)
{
    Require(state, "plain");
}
BENCHMARK(BM_RequirePlainModule)->Unit(benchmark::kMicrosecond);

void BM_RequireEncipheredModule(benchmark::State& state)
{
    Require(state, "secret");
}
BENCHMARK(BM_RequireEncipheredModule)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
