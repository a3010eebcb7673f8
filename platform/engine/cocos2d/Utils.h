#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cocos2d
{
class Node;
class Image;

namespace utils
{
// Captures what the screen shows once the next frame is drawn and writes it
// as a PNG file: a relative name lands in the writable folder. The callback
// gets whether the file was written and its full path. Nothing is drawn on
// this platform, so the picture is composed from the textures of the visible
// sprites of the running scene, each placed and scaled as it would be shown
// (rotations are not drawn), over black, at the view's design size.
void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename);

// The composition of captureScreen for a node and its visible descendants,
// width x height pixels (an empty image when either is not positive).
Image* captureNode(Node* root, int width, int height);
}
}
