/*
 * Lets the player choose a picture file on disk and passes it either to the crop editor or, for
 * the gallery entry, on as is or scaled down through the shared image processor. Both entries take
 * the same path: the file dialog, then a check of the file's content and size, then either an
 * immediate callback or an asynchronous editor or processor job. The callers' callbacks are kept
 * in file-level slots so that capture-free lambdas given to the editor and processor can reach
 * them later. A second call replaces its entry's slots, so an older pending job reports to the
 * newer callback.
 */
#include "Selvane/ImagePicker.h"

#include "Selvane/ImageEditor.h"
#include "Selvane/ImageProcessor.h"

#include "cocos2d/Configuration.h"
#include "cocos2d/Data.h"
#include "cocos2d/Device.h"
#include "cocos2d/Director.h"
#include "cocos2d/DrawNode.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/ZipUtils.h"

#include <cstring>
#include <utility>

namespace Selvane
{
namespace
{
constexpr float GalleryMaxSide = 512.0f;
constexpr float HoleRadius = 75.0f;
// Enough of an inflated file to see its signature.
constexpr std::size_t SignatureBytes = 16;
const char DamagedMessage[] = "The file cannot be opened because it is damaged.";
const char TooLargeMessage[] = "The file cannot be opened because its dimensions are too large.";

// The callbacks of the two entries; each call replaces its entry's.
PickCallback g_clipSlot;
std::function<void()> g_clipCancelledSlot;
GalleryCallback g_gallerySlot;

// A size of 0 x 0 is the only thing CheckedSize returns on failure, so empty() is how callers tell
// failure from a picture.
struct PictureSize
{
    int width = 0;
    int height = 0;
    bool empty() const { return width == 0 && height == 0; }
};

std::string ChooseFile()
{
    // The filter holds three pairs of a description and a pattern, each ended by a NUL, and one
    // more NUL after the last pair. Appending chars to a std::string keeps the embedded NULs,
    // which building it from a single C string would stop at.
    static const std::string filter = std::string("JPEG(*.jpg;*.jpeg;*.jpe)") + '\0' + "*.jpg" + '\0' + "PNG(*.png)" +
                                      '\0' + "*.png" + '\0' + "All Files" + '\0' + "*.jpg;*.jpeg;*.jpe;*.png" + '\0' +
                                      '\0';
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    // Engine event handling is off while the dialog is open and is turned back on after it
    // returns, whatever path it gave.
    dispatcher->setEnabled(false);
    std::string path = cocos2d::Device::OpenFileDialog(filter, 3);
    dispatcher->setEnabled(true);
    return path;
}

// Whether the file's content (inflated first when it is compressed) starts as
// a PNG or a JPEG does; the name does not matter.
bool IsPictureFile(const cocos2d::Data& data)
{
    const unsigned char* bytes = data.getBytes();
    std::size_t size = data.getSize();
    std::vector<unsigned char> inflated;
    // CCZ and gzip containers are recognized by their own headers and inflated only as far as
    // SignatureBytes; other data is looked at as it is.
    if (cocos2d::ZipUtils::isCCZBuffer(bytes, size))
        inflated = cocos2d::ZipUtils::inflateCCZBuffer(bytes, size, SignatureBytes);
    else if (cocos2d::ZipUtils::isGZipBuffer(bytes, size))
        inflated = cocos2d::ZipUtils::inflateMemory(bytes, size, SignatureBytes);
    else
        inflated.assign(bytes, bytes + std::min(size, SignatureBytes));
    static const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The first eight bytes are compared with the PNG table; the JPEG test looks at the first two
    // bytes only.
    bool isPng = inflated.size() > 8 && std::memcmp(inflated.data(), png, 8) == 0;
    bool isJpeg = inflated.size() > 4 && inflated[0] == 0xFF && inflated[1] == 0xD8;
    // A file longer than the bytes looked at is longer than 8 (or 4) bytes too.
    return isPng || isJpeg;
}

// The size of the chosen picture; 0 x 0 (after the message) when it is none.
PictureSize CheckedSize(const std::string& path, bool galleryEntry)
{
    // An empty path gives 0 x 0 with no message.
    if (path.empty())
        return {};
    cocos2d::Data data = cocos2d::FileUtils::getInstance()->getDataFromFile(path);
    if (data.isNull() || !IsPictureFile(data))
    {
        cocos2d::MessageBox(DamagedMessage, "");
        return {};
    }
    // For the gallery entry, a file whose extension is "url" is refused without a message, even
    // though its content passed the check above.
    if (galleryEntry && cocos2d::Device::GetFileExtension(path) == "url")
        return {};
    cocos2d::Image image;
    // A file that starts like a PNG or JPEG but does not decode is refused without a message.
    if (!image.initWithImageData(data.getBytes(), data.getSize()))
        return {};
    // The limit is the engine's maximum texture size. A side equal to it is refused as well, and
    // so is a side of 0.
    const int limit = cocos2d::Configuration::getInstance()->getMaxTextureSize();
    if (image.getWidth() == 0 || image.getHeight() == 0 || image.getWidth() >= limit || image.getHeight() >= limit)
    {
        cocos2d::MessageBox(TooLargeMessage, "");
        return {};
    }
    return {image.getWidth(), image.getHeight()};
}
}

void PickAndClipImageWin32(PickCallback callback, std::function<void()> cancelled)
{
    // The dialog runs before the slots change. The slots are then set before any check, so the
    // failure paths below report through them too.
    std::string path = ChooseFile();
    g_clipSlot = std::move(callback);
    g_clipCancelledSlot = std::move(cancelled);
    if (CheckedSize(path, false).empty())
    {
        if (g_clipSlot)
            g_clipSlot(false, "");
        return;
    }
    // A filled circle of radius 75 in a 150 x 150 node, handed to the editor together with the
    // path.
    auto* hole = cocos2d::DrawNode::create();
    hole->setContentSize({2 * HoleRadius, 2 * HoleRadius});
    hole->drawSolidCircle({0, 0}, HoleRadius, 360.0f, 200, {1, 1, 1, 1});
    // The editor is made on the shared processor; when it cannot be made, the caller gets failure
    // at once.
    ImageEditor* editor = ImageEditor::create(ImageProcessor::GetInstance());
    if (!editor)
    {
        if (g_clipSlot)
            g_clipSlot(false, "");
        return;
    }
    // These lambdas read the slots when they fire, not when they are set here.
    editor->SetCancelledCallback([] {
        if (g_clipCancelledSlot)
            g_clipCancelledSlot();
    });
    editor->SetImage(hole, path, [](bool success, const std::string& written) {
        if (g_clipSlot)
            g_clipSlot(success, written);
    });
}

void PickImageFromGalleryWin32(GalleryCallback callback)
{
    std::string path = ChooseFile();
    g_gallerySlot = std::move(callback);
    // Worked case: an 800 x 300 file is not below 512 on both sides, so it goes to the processor,
    // which scales it by min(512/800, 512/300, 1) = 0.64 to a 512 x 192 picture. A failed check
    // gives 0 x 0, which passes the test below and reports failure.
    PictureSize size = CheckedSize(path, true);
    if (size.width < GalleryMaxSide && size.height < GalleryMaxSide)
    {
        // Small enough: the file itself is the result.
        if (g_gallerySlot)
            size.empty() ? g_gallerySlot(false, "", 0, 0) : g_gallerySlot(true, path, size.width, size.height);
        return;
    }
    // The processor writes its fixed output file. The size reported is that of the rendered
    // texture, or 0 x 0 when there is none. A busy processor or a file that cannot be loaded
    // reports failure at once through the same lambda.
    ImageProcessor::GetInstance()->ProcessFile(path, GalleryMaxSide, GalleryMaxSide,
        [](bool success, const std::string& written, cocos2d::Texture2D* texture) {
            if (g_gallerySlot)
                g_gallerySlot(success, written, texture ? texture->getPixelsWide() : 0,
                    texture ? texture->getPixelsHigh() : 0);
        });
}
}
