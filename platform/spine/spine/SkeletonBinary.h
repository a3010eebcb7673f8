#pragma once

#include <memory>
#include <string>

namespace spine
{
class AttachmentLoader;
class SkeletonData;

// The reader of binary skeleton files. This platform reads skeletons from
// JSON only: a binary file is refused with a reason, like a missing one.
class SkeletonBinary
{
public:
    explicit SkeletonBinary(AttachmentLoader& loader) : m_loader(loader) {}

    void setScale(float scale) { m_scale = scale; }

    // Always none; the reason is in getError.
    std::unique_ptr<SkeletonData> readSkeletonDataFile(const std::string& path);

    const std::string& getError() const { return m_error; }

private:
    [[maybe_unused]] AttachmentLoader& m_loader;
    [[maybe_unused]] float m_scale = 1;
    std::string m_error;
};
}
