#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cocos2d
{
class Texture2D;
}

namespace spine
{
class TextureLoader;

struct AtlasPage
{
    std::string name;
    int width = 0;
    int height = 0;
    // Held through the atlas's texture loader until the atlas goes.
    cocos2d::Texture2D* texture = nullptr;
};

struct AtlasRegion
{
    std::string name;
    std::size_t page = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool rotate = false;
    int index = -1;
};

// A texture atlas read from its text file: pages (one image each, named
// relative to the atlas file) and the named regions on them.
class Atlas
{
public:
    // Reads the atlas file (found through the engine's search paths) and loads
    // every page's texture; none, with the reason in error, when the file
    // cannot be read, is malformed or names an image that cannot be loaded.
    static std::unique_ptr<Atlas> createFromFile(const std::string& path, TextureLoader& loader, std::string& error);
    // Unloads the page textures.
    ~Atlas();

    Atlas(const Atlas&) = delete;
    Atlas& operator=(const Atlas&) = delete;

    const std::vector<AtlasPage>& getPages() const { return m_pages; }
    const std::vector<AtlasRegion>& getRegions() const { return m_regions; }
    // The first region of that name, or none.
    const AtlasRegion* findRegion(const std::string& name) const;
    cocos2d::Texture2D* getTexture(const AtlasRegion& region) const { return m_pages[region.page].texture; }

private:
    explicit Atlas(TextureLoader& loader) : m_loader(loader) {}

    TextureLoader& m_loader;
    std::vector<AtlasPage> m_pages;
    std::vector<AtlasRegion> m_regions;
};
}
