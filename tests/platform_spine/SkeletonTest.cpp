#include "SpineFixture.h"

#include "spine/Skeleton.h"
#include "spine/SkeletonData.h"

#include "os/DebugOutput.h"

#include <string>
#include <vector>

namespace
{
using namespace spine;

class SkeletonTest : public SpineTest
{
protected:
    SkeletonTest() : renderer(Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas")))
    {
        skeleton = renderer->getSkeleton();
        data = renderer->getSkeletonData();
    }

    // What each slot shows: "skin/attachment" by the skin that holds that very
    // attachment ("copy" when no skin of the data does), or "-" for nothing.
    std::string Shown()
    {
        std::string shown;
        for (std::size_t i = 0; i < skeleton->getSlots().size(); ++i)
        {
            const auto& attachment = skeleton->getSlots()[i].attachment;
            std::string owner = attachment ? "copy" : "-";
            for (const auto& skin : data->skins)
                for (const auto& entry : skin->getAttachments())
                    if (attachment && entry.attachment == attachment)
                        owner = skin->getName();
            shown += (i ? " " : "") + (attachment ? owner + "/" + attachment->getName() : owner);
        }
        return shown;
    }

    Held<SkeletonRenderer> renderer;
    Skeleton* skeleton;
    SkeletonData* data;
};

TEST_F(SkeletonTest, MergedSkinsCopyTheFirstAndShareTheRest)
{
    EXPECT_EQ("default/body default/head -", Shown());

    renderer->mixSkin("red");
    Skin* mix = skeleton->getMixSkin();
    ASSERT_NE(nullptr, mix);
    EXPECT_EQ("mixSkin", mix->getName());
    EXPECT_EQ(mix, skeleton->getSkin());
    // the first skin is copied: its mesh becomes a mesh linked to the original
    EXPECT_EQ("default/body copy/head copy/hat", Shown());
    auto redHead = data->findSkin("red")->getAttachment(1, "head");
    auto mixHead = std::dynamic_pointer_cast<MeshAttachment>(mix->getAttachment(1, "head"));
    ASSERT_NE(nullptr, mixHead);
    EXPECT_NE(redHead, mixHead);
    EXPECT_EQ(redHead, mixHead->getParentMesh());
    EXPECT_EQ(data->findSkin("red")->getBones(), mix->getBones());
    EXPECT_EQ(data->findSkin("red")->getConstraints(), mix->getConstraints());

    // a further skin is added, shared; the slots show it after a reset to the setup pose
    renderer->mixSkin("blue");
    EXPECT_EQ(mix, skeleton->getMixSkin());
    EXPECT_EQ(data->findSkin("blue")->getAttachment(2, "hat"), mix->getAttachment(2, "hat"));
    EXPECT_NE(nullptr, mix->getAttachment(1, "head"));
    EXPECT_EQ("default/body copy/head copy/hat", Shown());
    skeleton->setSlotsToSetupPose();
    EXPECT_EQ("blue/body copy/head blue/hat", Shown());

    // unknown and empty names change nothing
    renderer->mixSkin("green");
    renderer->mixSkin("");
    EXPECT_EQ(mix, skeleton->getMixSkin());

    renderer->clearMixSkin();
    EXPECT_EQ(nullptr, skeleton->getMixSkin());
    EXPECT_EQ(data->defaultSkin, skeleton->getSkin());
    EXPECT_EQ("default/body default/head -", Shown());

    // a fresh merged skin holds only what is merged from now on
    renderer->mixSkin("blue");
    ASSERT_NE(nullptr, skeleton->getMixSkin());
    EXPECT_EQ(nullptr, skeleton->getMixSkin()->getAttachment(1, "head"));
    // the skin change swaps only what the old skin showed: the default skin has no hat
    EXPECT_EQ("copy/body default/head -", Shown());
}

TEST_F(SkeletonTest, ClearingWithoutAMergedSkinChangesNothing)
{
    renderer->setSkin("blue");
    skeleton->getBones()[1].rotation = 45;
    renderer->clearMixSkin();
    EXPECT_EQ(data->findSkin("blue"), skeleton->getSkin());
    EXPECT_FLOAT_EQ(45, skeleton->getBones()[1].rotation);

    renderer->mixSkin("red");
    renderer->clearMixSkin();
    EXPECT_FLOAT_EQ(0, skeleton->getBones()[1].rotation);
    EXPECT_FALSE(renderer->setSkin("green"));
}

TEST_F(SkeletonTest, UnknownSlotsAndAttachmentsAreRefusedQuietly)
{
    renderer->setSkin("blue");
    const struct
    {
        const char* slot;
        const char* attachment;
        const char* shown;
        const char* printed;
    } cases[] = {
        {"head", "cape", "blue/body blue/cape blue/hat", ""},
        {"head", "", "blue/body - blue/hat", ""},
        {"head", "head", "blue/body default/head blue/hat", ""}, // from the default skin
        {"hat", "crown", "blue/body default/head blue/hat", "AttachmentName not found: crown\n"},
        {"tail", "body", "blue/body default/head blue/hat", "Slot not found: tail\n"},
        {"", "body", "blue/body default/head blue/hat", "Slot not found: \n"},
        {"tail\n\x1B[2J", "body", "blue/body default/head blue/hat", "Slot not found: tail\\x0A\\x1B[2J\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.slot) + ":" + c.attachment);
        // To the engine log, which ends in the program's line writer: never
        // through stdio, whose buffer a reader that stops reading holds.
        std::vector<std::string> logged;
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { logged.emplace_back(text); });
        testing::internal::CaptureStdout();
        renderer->setAttachment(c.slot, c.attachment);
        std::fflush(stdout);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        os::SetDebugOutputSink(std::move(previous));
        EXPECT_EQ(*c.printed ? std::vector<std::string>{c.printed} : std::vector<std::string>{}, logged);
        EXPECT_EQ(c.shown, Shown());
    }
}
}
