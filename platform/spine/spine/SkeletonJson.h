#pragma once

#include <memory>
#include <string>

namespace spine
{
class AttachmentLoader;
class SkeletonData;

// Reads skeleton data from the JSON skeleton format: the skeleton's hash and
// version, bones, slots, constraint names, skins (an array, each with its
// bones, constraints and attachments: region, mesh, linked mesh, bounding box,
// path, point and clipping) and the animations' names and durations. Lengths
// and positions are multiplied by the scale.
class SkeletonJson
{
public:
    explicit SkeletonJson(AttachmentLoader& loader) : m_loader(loader) {}

    void setScale(float scale) { m_scale = scale; }

    // The data of the file (found through the engine's search paths); none,
    // with the reason in getError, when it cannot be read.
    std::unique_ptr<SkeletonData> readSkeletonDataFile(const std::string& path);
    std::unique_ptr<SkeletonData> readSkeletonData(const std::string& json);

    const std::string& getError() const { return m_error; }

private:
    AttachmentLoader& m_loader;
    float m_scale = 1;
    std::string m_error;
};
}
