// The avatar loader's files and records: each account's cache file, the
// storing of a picture under the round mask, and the table of when each
// account's picture was last fetched.
#include "Selvane/AvatarLoader.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/SqliteComp.h"

#include "cocos2d/Data.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace Selvane
{
namespace
{
bool ParseInt32(const char* text, std::int32_t& value)
{
    if (!text)
        return false;
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, value);
    return error == std::errc() && at == end && at != text;
}

// The local calendar date of a time, as one comparable number.
long LocalDate(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return (local.tm_year + 1900L) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}
}

std::string AvatarLoader::CacheFile(int accountId) const
{
    return m_avatarPath + std::to_string(accountId) + ".png";
}

void AvatarLoader::OpenRecords()
{
    auto sqlite = FindComp<SqliteComp>(COMP_SQLITE);
    if (!sqlite)
        return;
    // 200 (already open) is as good as 0; a database that did not open fails
    // the statements, and the loader then works from memory alone.
    sqlite->OpenDB(DatabaseName);
    sqlite->ExecSqlWithCallback(DatabaseName,
        std::string("CREATE TABLE IF NOT EXISTS ") + TableName + "( AccountId INT PRIMARY KEY, CreateTime BIGINT )",
        nullptr, nullptr);
    sqlite->ExecSqlWithCallback(DatabaseName, std::string("SELECT [AccountId], [CreateTime] FROM ") + TableName,
        &m_records, &AvatarLoader::HandleRecordRow);
}

int AvatarLoader::HandleRecordRow(void* context, int columnCount, char** values, char** /*names*/)
{
    std::int32_t accountId = 0;
    std::int32_t time = 0;
    // Only this component writes the table; a row it cannot read is skipped.
    if (columnCount >= 2 && ParseInt32(values[0], accountId) && ParseInt32(values[1], time))
        (*static_cast<std::map<int, std::int32_t>*>(context))[accountId] = time;
    return 0;
}

bool AvatarLoader::IsRecordFresh(int accountId) const
{
    auto found = m_records.find(accountId);
    return found != m_records.end() && LocalDate(found->second) == LocalDate(Now());
}

void AvatarLoader::UpdateRecord(int accountId, bool success)
{
    auto now = static_cast<std::int32_t>(Now());
    m_records[accountId] = now;
    if (!success)
        return;
    if (auto sqlite = FindComp<SqliteComp>(COMP_SQLITE))
        sqlite->ExecSqlWithCallback(DatabaseName,
            std::string("INSERT OR REPLACE INTO ") + TableName + "( AccountId, CreateTime ) VALUES ( " +
                std::to_string(accountId) + ", " + std::to_string(now) + " )",
            nullptr, nullptr);
}

void AvatarLoader::DeleteRecord(int accountId)
{
    if (auto sqlite = FindComp<SqliteComp>(COMP_SQLITE))
        sqlite->ExecSqlWithCallback(DatabaseName,
            std::string("DELETE FROM ") + TableName + " WHERE AccountId = " + std::to_string(accountId), nullptr,
            nullptr);
    auto* files = cocos2d::FileUtils::getInstance();
    std::string path = CacheFile(accountId);
    if (files->isFileExist(path))
        files->removeFile(path);
}

AvatarLoader::Decoded AvatarLoader::Decode(const unsigned char* bytes, std::size_t count, cocos2d::Image& picture)
{
    if (!bytes || !picture.initWithImageData(bytes, count))
        return Decoded::NoPicture;
    return picture.getWidth() == PictureSide && picture.getHeight() == PictureSide ? Decoded::AvatarSize
                                                                                   : Decoded::OtherSize;
}

std::string AvatarLoader::SaveAvatarImage(int accountId, const cocos2d::Image& picture)
{
    // Pixels outside the circle of radius 75 around the centre become fully
    // transparent; an RGB pixel inside becomes opaque. The walk never passes
    // the end of the decoded pixels, whatever they hold.
    const int sourceBytes = picture.getBitPerPixel() / 8;
    if (sourceBytes != 3 && sourceBytes != 4)
        return {};
    constexpr int side = PictureSide;
    constexpr double radius = side / 2.0;
    std::vector<unsigned char> masked(std::size_t{side} * side * 4, 0);
    const std::size_t pixels = std::min<std::size_t>(std::size_t{side} * side, picture.getDataLen() / sourceBytes);
    const unsigned char* source = picture.getData();
    for (std::size_t i = 0; i < pixels; ++i)
    {
        double column = static_cast<double>(i % side) - radius;
        double row = static_cast<double>(i / side) - radius;
        if (std::sqrt(column * column + row * row) > radius)
            continue;
        std::memcpy(&masked[i * 4], source + i * sourceBytes, sourceBytes);
        for (int k = sourceBytes; k < 4; ++k)
            masked[i * 4 + k] = 255;
    }
    cocos2d::Image image;
    if (!image.initWithRawData(masked.data(), masked.size(), side, side, 8, picture.hasPremultipliedAlpha()))
        return {};
    const std::string path = CacheFile(accountId);
    return image.saveToFile(path, false) ? path : std::string();
}

bool AvatarLoader::SaveAvatarImageFromLocalPath(int accountId, const std::string& path)
{
    cocos2d::Data data = cocos2d::FileUtils::getInstance()->getDataFromFile(path);
    cocos2d::Image picture;
    return !data.isNull() && Decode(data.getBytes(), data.getSize(), picture) == Decoded::AvatarSize &&
           !SaveAvatarImage(accountId, picture).empty();
}
}
