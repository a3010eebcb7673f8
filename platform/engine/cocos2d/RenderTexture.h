#pragma once

#include "cocos2d/Node.h"
#include "cocos2d/Texture2D.h"

#include <string>
#include <vector>

namespace cocos2d
{
class Image;

// An off-screen picture that nodes are drawn into. With no graphics device
// here, drawing is done in software: the textures of the sprites in a node's
// tree, placed by position, anchor and scale (not rotation), are sampled to
// the nearest pixel and blended over what is there. Rows run from the bottom,
// as the target's would.
class RenderTexture : public Node
{
public:
    // Autoreleased; none for a size below one pixel.
    static RenderTexture* create(int width, int height, Texture2D::PixelFormat format);
    ~RenderTexture() override;

    // Starts a drawing pass over a picture filled with the colour.
    void beginWithClear(float r, float g, float b, float a);
    // Draws the node (in the picture's space, origin at the lower left) and its children.
    void drawNode(Node* node);
    // Ends the pass; the texture then holds the picture.
    void end();

    int getPixelsWide() const { return m_width; }
    int getPixelsHigh() const { return m_height; }
    // The picture as a texture (rows from the top), as of the last end.
    Texture2D* getTexture() const { return m_texture; }
    // The picture with its rows from the top when flipped (autoreleased).
    Image* newImage(bool flipImage = true) const;
    // Writes the picture, upright, to the path (".png" or ".jpg") as
    // Image::saveToFile does; isRGB drops the alpha. False, with errno telling
    // why, when the write failed.
    bool saveToFile(const std::string& path, bool isRGB = true) const;

protected:
    RenderTexture() = default;

private:
    void drawTree(Node* node, const Mat4& parent);
    std::vector<unsigned char> Upright() const;
    // The picture into the image, its rows from the top when upright.
    bool FillImage(Image& image, bool upright) const;

    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_pixels;
    Texture2D* m_texture = nullptr;
    // Whether the texture holds what is drawn: nothing was drawn since end.
    bool m_textureCurrent = false;
};
}
