/*
 * Refuses every binary skeleton. It reads the file only to choose which reason to leave in
 * m_error, and always returns none.
 */
#include "spine/SkeletonBinary.h"

#include "spine/SkeletonData.h"

#include "cocos2d/FileUtils.h"

namespace spine
{
std::unique_ptr<SkeletonData> SkeletonBinary::readSkeletonDataFile(const std::string& path)
{
    if (cocos2d::FileUtils::getInstance()->getDataFromFile(path).isNull())
        m_error = "Unable to read skeleton file: " + path;
    else
        m_error = "Binary skeleton data is not supported, export it as JSON: " + path;
    return nullptr;
}
}
