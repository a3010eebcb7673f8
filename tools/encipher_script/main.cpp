// Enciphers a script the way the client's script loader deciphers it: the sign
// followed by the XXTEA ciphertext of the text and its length.
//
//   encipher_script --key-file <file> --sign <sign> <input> <output>
//
// The key is read from a file (its first line) so that it never shows in a
// process list; only its first 16 bytes are used. Every error names the
// system's reason.

#include "cocos2d/lua/ScriptCipher.h"
#include "os/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace
{
constexpr const char* kUsage = "usage: encipher_script --key-file <file> --sign <sign> <input> <output>\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// The file's bytes, or nullopt with the system's reason in `reason`.
std::optional<std::string> readFile(const std::string& path, std::string& reason)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
    {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char block[64 * 1024];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file.get())) > 0)
        bytes.append(block, count);
    if (std::ferror(file.get()))
    {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    return bytes;
}
}

int main(int argc, char** argv)
{
    std::string keyFile, sign, input, output;
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--key-file" && i + 1 < argc)
            keyFile = argv[++i];
        else if (argument == "--sign" && i + 1 < argc)
            sign = argv[++i];
        else if (input.empty())
            input = argument;
        else if (output.empty())
            output = argument;
        else
            return usage();
    }
    if (keyFile.empty() || sign.empty() || input.empty() || output.empty())
        return usage();

    // Enciphering in place would leave no plain copy to come back to.
    std::error_code sameError;
    if (input == output || std::filesystem::equivalent(input, output, sameError))
    {
        std::fprintf(stderr, "encipher_script: refused: the output %s is the input\n", output.c_str());
        return 1;
    }

    std::string reason;
    auto key = readFile(keyFile, reason);
    if (!key)
    {
        std::fprintf(stderr, "encipher_script: cannot read the key file %s: %s\n", keyFile.c_str(), reason.c_str());
        return 1;
    }
    key->erase(std::min(key->find_first_of("\r\n"), key->size()));
    if (key->empty())
    {
        std::fputs("encipher_script: the key file holds no key\n", stderr);
        return 1;
    }
    auto plain = readFile(input, reason);
    if (!plain)
    {
        std::fprintf(stderr, "encipher_script: cannot read %s: %s\n", input.c_str(), reason.c_str());
        return 1;
    }
    if (plain->empty())
    {
        // The chunk format cannot carry an empty script.
        std::fprintf(stderr, "encipher_script: %s is empty\n", input.c_str());
        return 1;
    }

    std::string chunk = sign + cocos2d::encipherChunk(*plain, cocos2d::makeXxteaKey(*key));
    os::ReplacingFile file(output);
    if (!file.Append(chunk) || !file.Commit())
    {
        std::fprintf(stderr, "encipher_script: cannot write %s: %s\n", output.c_str(), std::strerror(file.Error()));
        return 1;
    }
    return 0;
}
