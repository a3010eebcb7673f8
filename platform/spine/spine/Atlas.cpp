/*
 * Parses a text atlas in one pass over its lines, then loads each page's image through the given
 * loader. A blank line ends a block, and the next line names a page. Unindented key: value lines
 * right after it are page fields, of which only size is read. The first other unindented line
 * starts a region, and indented key: value lines set that region's fields. Each region keeps the
 * index of the page it follows. The destructor hands every page texture back to the same loader.
 */
#include "spine/Atlas.h"

#include "spine/TextureLoader.h"

#include "cocos2d/FileUtils.h"

#include <charconv>
#include <sstream>

namespace spine
{
namespace
{
// Strips spaces, tabs and carriage returns at both ends, so CRLF files read like LF ones: "  xy:
// 2, 4\r" becomes "xy: 2, 4", and an all-blank line becomes empty.
std::string trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// "a, b, ..." as whole numbers; false when a part is not one.
bool parseNumbers(const std::string& text, std::vector<int>& numbers)
{
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ','))
    {
        part = trim(part);
        int value = 0;
        // Each part must be a whole int with nothing left over: " 12 " gives 12, but "12px",
        // "1.5", the empty part in "1,,2" or a value beyond int's range fails.
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size())
            return false;
        numbers.push_back(value);
    }
    return true;
}

bool parsePair(const std::string& text, int& first, int& second)
{
    std::vector<int> numbers;
    // Exactly two numbers: "2048, 1024" sets first to 2048 and second to 1024; on failure neither
    // output is touched.
    if (!parseNumbers(text, numbers) || numbers.size() != 2)
        return false;
    first = numbers[0];
    second = numbers[1];
    return true;
}
}

std::unique_ptr<Atlas> Atlas::createFromFile(const std::string& path, TextureLoader& loader, std::string& error)
{
    auto* files = cocos2d::FileUtils::getInstance();
    std::string fullPath = files->fullPathForFilename(path);
    std::string text = fullPath.empty() ? std::string() : files->getStringFromFile(fullPath);
    if (text.empty())
    {
        error = "Atlas file cannot be read: " + path;
        return nullptr;
    }
    // The folder keeps its slash: "/res/hero.atlas" gives "/res/"; with no slash, npos + 1 wraps
    // to 0 and the folder is empty.
    std::string folder = fullPath.substr(0, fullPath.find_last_of('/') + 1);

    std::unique_ptr<Atlas> atlas(new Atlas(loader));
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    // Starts true so the first non-blank line always names a page, which keeps m_pages non-empty
    // whenever a region takes the index of the last page.
    bool pageExpected = true;
    bool inPageHeader = false;
    AtlasRegion* region = nullptr;
    auto malformed = [&](const std::string& what) {
        error = "Malformed atlas " + path + " at line " + std::to_string(lineNumber) + ": " + what;
        return nullptr;
    };
    while (std::getline(lines, raw))
    {
        ++lineNumber;
        std::string line = trim(raw);
        if (line.empty())
        {
            // A blank line also closes the region, so an indented line straight after the next
            // page name is an error.
            pageExpected = true;
            region = nullptr;
            continue;
        }
        if (pageExpected)
        {
            atlas->m_pages.push_back(AtlasPage{line});
            pageExpected = false;
            inPageHeader = true;
            continue;
        }
        bool indented = raw[0] == ' ' || raw[0] == '\t';
        auto colon = line.find(':');
        // Once the page header is over, an unindented line names a region even if it holds a
        // colon.
        if (!indented && !(inPageHeader && colon != std::string::npos))
        {
            inPageHeader = false;
            atlas->m_regions.push_back(AtlasRegion{line, atlas->m_pages.size() - 1});
            // Retaken for each new region, so growth of m_regions never leaves it pointing at a
            // moved element.
            region = &atlas->m_regions.back();
            continue;
        }
        if (colon == std::string::npos)
            return malformed(line);
        std::string key = trim(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (!indented)
        {
            AtlasPage& page = atlas->m_pages.back();
            if (key == "size" && !parsePair(value, page.width, page.height))
                return malformed(line);
            continue;
        }
        if (!region)
            return malformed("a region property outside a region");
        bool good = true;
        // Unknown keys are ignored; rotate is true only for "true" or "90", and any other value
        // clears it.
        if (key == "xy")
            good = parsePair(value, region->x, region->y);
        else if (key == "size")
            good = parsePair(value, region->width, region->height);
        else if (key == "rotate")
            region->rotate = value == "true" || value == "90";
        else if (key == "index")
        {
            std::vector<int> numbers;
            // One number only; without an index key the region keeps -1.
            good = parseNumbers(value, numbers) && numbers.size() == 1;
            if (good)
                region->index = numbers[0];
        }
        if (!good)
            return malformed(line);
    }
    if (atlas->m_pages.empty())
    {
        error = "Atlas file has no page: " + path;
        return nullptr;
    }
    for (AtlasPage& page : atlas->m_pages)
    {
        // Textures load only after the whole file parsed, so a malformed file loads none; if one
        // page fails, the atlas is destroyed on return and its destructor runs over every page.
        page.texture = loader.load(folder + page.name);
        if (!page.texture)
        {
            error = "Atlas page image cannot be loaded: " + folder + page.name;
            return nullptr;
        }
    }
    return atlas;
}

Atlas::~Atlas()
{
    for (AtlasPage& page : m_pages)
        m_loader.unload(page.texture);
}

const AtlasRegion* Atlas::findRegion(const std::string& name) const
{
    for (const AtlasRegion& region : m_regions)
        if (region.name == name)
            return &region;
    return nullptr;
}
}
