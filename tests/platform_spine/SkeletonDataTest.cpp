/*
 * Tests loading of atlases and JSON skeleton data through the atlas parser and the JSON reader,
 * using the hero files that the base fixture writes. Read loads hero.atlas, reads the JSON through
 * an attachment loader over that atlas, and then keeps the atlas in m_atlas, so tests can compare
 * attachment textures with page textures after the read. The failure tests are tables: each row
 * expects a null result and an error that begins with the given text, so detail after that prefix,
 * such as a parser message, is allowed.
 */
#include "SpineFixture.h"

#include "spine/Atlas.h"
#include "spine/AttachmentLoader.h"
#include "spine/SkeletonData.h"
#include "spine/SkeletonJson.h"
#include "spine/TextureLoader.h"

namespace
{
using namespace spine;

class SkeletonDataTest : public SpineTest
{
protected:
    // Uses the engine's shared texture loader, so page textures are the texture cache's own, as
    // the first test checks through getTextureForKey; on failure the reason goes into error.
    std::unique_ptr<Atlas> LoadAtlas(const std::string& name, std::string& error)
    {
        return Atlas::createFromFile(name, Cocos2dTextureLoader::getInstance(), error);
    }

    // Reads the JSON over the hero atlas; the reader's error when it fails.
    std::unique_ptr<SkeletonData> Read(const std::string& json, std::string& error, float scale = 1)
    {
        // When the atlas fails, error already holds the atlas reason and m_atlas keeps whatever it
        // held before.
        auto atlas = LoadAtlas("hero.atlas", error);
        if (!atlas)
            return nullptr;
        // The loader and reader refer to *atlas; moving the unique_ptr into m_atlas afterwards
        // keeps the same Atlas object, so the page textures that attachments point to stay alive
        // for the test's checks.
        Cocos2dAtlasAttachmentLoader loader(*atlas);
        SkeletonJson reader(loader);
        reader.setScale(scale);
        auto data = reader.readSkeletonData(json);
        // Assigned even on success, so error always ends up as the reader's error, which may be
        // empty.
        error = reader.getError();
        // Kept whether or not the read succeeded, replacing and destroying any atlas from an
        // earlier Read in the same test.
        m_atlas = std::move(atlas);
        return data;
    }

    // Takes the name of each element in vector order, so a comparison also checks the order of
    // declaration in the file.
    template <class T>
    static std::vector<std::string> Names(const std::vector<std::unique_ptr<T>>& items)
    {
        std::vector<std::string> names;
        for (const auto& item : items)
            names.push_back(item->name);
        return names;
    }

    std::unique_ptr<Atlas> m_atlas;
};

// head has "rotate: 90" and body has "rotate: false" in the atlas. blue-body comes after the
// hero2.png page header, so it sits on page 1 and uses that page's cached texture.
TEST_F(SkeletonDataTest, TheAtlasGivesRegionsOnTheirPagesTextures)
{
    std::string error;
    auto atlas = LoadAtlas("hero.atlas", error);
    ASSERT_NE(nullptr, atlas) << error;
    ASSERT_EQ(2u, atlas->getPages().size());
    EXPECT_EQ(64, atlas->getPages()[0].width);
    // Page 1's height comes from its "size: 32,32" line.
    EXPECT_EQ(32, atlas->getPages()[1].height);

    const AtlasRegion* head = atlas->findRegion("head");
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(24, head->x);
    EXPECT_EQ(4, head->y);
    EXPECT_EQ(16, head->width);
    EXPECT_TRUE(head->rotate);
    EXPECT_FALSE(atlas->findRegion("body")->rotate);
    const AtlasRegion* blueBody = atlas->findRegion("blue-body");
    ASSERT_NE(nullptr, blueBody);
    EXPECT_EQ(1u, blueBody->page);
    EXPECT_EQ(textures()->getTextureForKey(Path("hero2.png")), atlas->getTexture(*blueBody));
    EXPECT_EQ(nullptr, atlas->findRegion("green-hat"));

    // the texture cache and the page hold the texture; the page lets go with the atlas
    cocos2d::Texture2D* page = atlas->getPages()[0].texture;
    EXPECT_EQ(2u, page->getReferenceCount());
    atlas.reset();
    EXPECT_EQ(1u, page->getReferenceCount());
}

// The nullptr row writes no file and runs before any row writes bad.atlas, so the loader finds
// nothing to read. The last row gives only the start of the message, leaving the loader's own
// image reason open.
TEST_F(SkeletonDataTest, BadAtlasesAreRefusedWithTheReason)
{
    const struct
    {
        const char* atlas;
        const char* error;
    } cases[] = {
        {nullptr, "Atlas file cannot be read: bad.atlas"},
        {"\n\n", "Atlas file has no page: bad.atlas"},
        {"hero.png\nbody\n  xy: 2\n", "Malformed atlas bad.atlas at line 3: xy: 2"},
        {"hero.png\nbody\n  size: a, b\n", "Malformed atlas bad.atlas at line 3: size: a, b"},
        {"hero.png\nsize: 64\n", "Malformed atlas bad.atlas at line 2: size: 64"},
        {"hero.png\nbody\n  no colon\n", "Malformed atlas bad.atlas at line 3: no colon"},
        {"missing.png\nbody\n  xy: 0, 0\n", "Atlas page image cannot be loaded: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.atlas ? c.atlas : "(no file)");
        if (c.atlas)
            WriteFile("bad.atlas", c.atlas);
        std::string error;
        EXPECT_EQ(nullptr, LoadAtlas("bad.atlas", error));
        // find returns 0 only when error starts with the expected text; a later position or npos
        // fails the check.
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}

// Read at scale 2 doubles distances: torso x 10 becomes 20 and length 50 becomes 100. Animation
// times are not scaled, so walk's last key at 1.25 gives the duration, and idle, which has no
// timelines, has duration 0.
TEST_F(SkeletonDataTest, JsonDataKeepsTheFilesOrderAndScale)
{
    std::string error;
    auto data = Read(HeroJson, error, 2);
    ASSERT_NE(nullptr, data) << error;
    EXPECT_EQ("3.8.99", data->version);
    EXPECT_EQ((std::vector<std::string>{"root", "torso", "hatbone"}), Names(data->bones));
    EXPECT_EQ((std::vector<std::string>{"body", "head", "hat"}), Names(data->slots));
    EXPECT_EQ((std::vector<std::string>{"walk", "idle", "attack"}), Names(data->animations));
    // Skins stay in file order: default, red, blue. defaultSkin points at the first one, the skin
    // named "default".
    ASSERT_EQ(3u, data->skins.size());
    EXPECT_EQ("red", data->skins[1]->getName());
    EXPECT_EQ(data->skins[0].get(), data->defaultSkin);

    const BoneData* torso = data->findBone("torso");
    EXPECT_EQ(data->findBone("root"), torso->parent);
    EXPECT_FLOAT_EQ(20, torso->x);
    EXPECT_FLOAT_EQ(100, torso->length);
    EXPECT_FLOAT_EQ(1.25f, data->findAnimation("walk")->duration);
    EXPECT_FLOAT_EQ(0, data->findAnimation("idle")->duration);

    Skin* red = data->findSkin("red");
    // Red lists "hatbone" under bones and "aim" under ik, so these are the bones and constraints
    // it carries.
    EXPECT_EQ((std::vector<const BoneData*>{data->findBone("hatbone")}), red->getBones());
    ASSERT_EQ(1u, red->getConstraints().size());
    EXPECT_EQ("aim", red->getConstraints()[0]->name);

    // attachments carry their region's page texture; the body's size comes from the file, scaled
    auto body = std::dynamic_pointer_cast<RegionAttachment>(data->defaultSkin->getAttachment(0, "body"));
    ASSERT_NE(nullptr, body);
    EXPECT_FLOAT_EQ(40, body->width);
    EXPECT_EQ(m_atlas->getPages()[0].texture, body->getTexture());
    auto blueHat = std::dynamic_pointer_cast<RegionAttachment>(data->findSkin("blue")->getAttachment(2, "hat"));
    ASSERT_NE(nullptr, blueHat);
    EXPECT_EQ(m_atlas->getPages()[1].texture, blueHat->getTexture());
    // Worked example: blue-hat gives no width, so the region's 8 is used, times the scale of 2,
    // giving 16.
    EXPECT_FLOAT_EQ(16, blueHat->width); // the region's size when the file gives none

    // the linked mesh of one skin takes its vertices from a mesh of another
    auto cape = std::dynamic_pointer_cast<MeshAttachment>(data->findSkin("blue")->getAttachment(1, "cape"));
    auto redHead = std::dynamic_pointer_cast<MeshAttachment>(red->getAttachment(1, "head"));
    ASSERT_NE(nullptr, cape);
    EXPECT_EQ(redHead, cape->getParentMesh());
    EXPECT_EQ(4, cape->vertexCount);
    EXPECT_EQ(m_atlas->getPages()[1].texture, cape->getTexture());
}

// Each row is one malformed skeleton paired with the error prefix it must produce. The cycle rows
// show that the error names the mesh at which the parent chain closes: x, then y, then z.
TEST_F(SkeletonDataTest, BrokenSkeletonsAreRefusedWithTheReason)
{
    // A skin of the default slot "s" holding the given attachments.
    auto defaultSkin = [](const std::string& attachments) {
        // Declares bone "a" and slot "s" so the rows only have to vary the attachments under the
        // default skin.
        return R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": [{"name": "default", "attachments": {"s": {)" +
               attachments + "}}}]}";
    };
    const struct
    {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"bones": [{"name": "root"})", "Invalid JSON: "},
        {R"({"bones": []} trailing)", "Invalid JSON: "},
        {R"([1, 2])", "The skeleton is not an object"},
        {R"({"bones": {"name": "root"}})", "The skeleton: \"bones\" has the wrong type"},
        {R"({"bones": [{"x": 1}]})", "A bone has no name"},
        {R"({"bones": [{"name": "a", "x": "far"}]})", "Bone a: \"x\" has the wrong type"},
        {R"({"bones": [{"name": "a", "parent": "b"}]})", "Parent bone not found: b"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "z"}]})", "Slot bone not found: z"},
        {R"({"bones": [{"name": "a"}], "skins": [{"name": "default", "attachments": {"s": {}}}]})",
            "Skin default: slot not found: s"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": [{"name": "default", "attachments": {"s": {"x": {"path": "nowhere"}}}}]})",
            "Region not found in atlas: nowhere (attachment: x)"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": [{"name": "default", "attachments": {"s": {"x": {"type": "sprite"}}}}]})",
            "Attachment x: unknown attachment type \"sprite\""},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": [{"name": "default", "attachments": {"s": {"x": {"type": "linkedmesh", "path": "head", "parent": "m"}}}}]})",
            "Parent mesh not found: m"},
        {R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
             "skins": [{"name": "red", "attachments": {"s": {"x": {"type": "linkedmesh", "path": "head", "parent": "m"}}}}]})",
            "Skin not found: default"},
        {R"({"skins": [{"name": "a"}, {"name": "a"}]})", "Skin named twice: a"},
        {R"({"skins": [{"name": "a", "bones": ["nobody"]}]})", "Skin a: bone not found: \"nobody\""},
        {R"({"animations": {"walk": 3}})", "Animation walk is not an object"},
        // Parents that lead back to the mesh itself would keep the meshes alive for good.
        {defaultSkin(R"("x": {"type": "linkedmesh", "path": "head", "parent": "x"})"),
            "A linked mesh leads back to itself: x"},
        {defaultSkin(R"("x": {"type": "linkedmesh", "path": "head", "parent": "y"},
                        "y": {"type": "linkedmesh", "path": "head", "parent": "x"})"),
            "A linked mesh leads back to itself: y"},
        {defaultSkin(R"("x": {"type": "linkedmesh", "path": "head", "parent": "y"},
                        "y": {"type": "linkedmesh", "path": "head", "parent": "z"},
                        "z": {"type": "linkedmesh", "path": "head", "parent": "x"})"),
            "A linked mesh leads back to itself: z"},
        // Past the parser's depth limit it throws rather than fails.
        {R"({"animations": {"walk": )" + std::string(1001, '[') + std::string(1001, ']') + "}}", "Invalid JSON: "},
    };
    // Each Read loads the hero atlas again and replaces m_atlas, so no row depends on an earlier
    // one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        std::string error;
        EXPECT_EQ(nullptr, Read(c.json, error));
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}
}
