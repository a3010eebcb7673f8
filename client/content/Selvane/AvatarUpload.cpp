// The own picture's upload: the bytes wait for a login code from the login
// component, then go to the upload endpoint as a form post.
#include "Selvane/AvatarLoader.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/NetComp.h"
#include "Selvane/ResourceManager.h"

#include "Orrin/HexText.h"
#include "transfer/PercentEncode.h"

#include "cocos2d/Data.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/network/HttpResponse.h"

#include <utility>

namespace Selvane
{
void AvatarLoader::UploadAvatarImg(const std::string& path)
{
    int own = OwnAccountId();
    if (own == 0)
        return;
    cocos2d::Data data = cocos2d::FileUtils::getInstance()->getDataFromFile(path);
    if (data.isNull())
        return;
    // Only a picture is sent; a 150 x 150 one also becomes the own cache file.
    cocos2d::Image picture;
    Decoded decoded = Decode(data.getBytes(), data.getSize(), picture);
    if (decoded == Decoded::NoPicture)
        return;
    if (decoded == Decoded::AvatarSize)
        SaveAvatarImage(own, picture);
    UploadAvatarData(data.getBytes(), data.getSize());
}

void AvatarLoader::UploadAvatarData(const unsigned char* bytes, std::size_t count)
{
    // A picture stored earlier and not yet sent is replaced.
    m_uploadData.assign(bytes, bytes + count);
    if (auto net = FindComp<NetComp>(COMP_NET))
    {
        std::weak_ptr<AvatarLoader> weak = weak_from_this();
        // The login component answers the receiver with the next code it gets,
        // also when a request is already out; a loader released meanwhile
        // hears nothing.
        net->RequestWebPage([weak](const std::string& code) {
            if (auto self = weak.lock())
                self->OnUploadLcCode(code);
        });
    }
}

void AvatarLoader::OnUploadLcCode(const std::string& code)
{
    // The waiting picture is taken whatever follows: a code that comes later
    // sends nothing.
    std::vector<unsigned char> picture = std::exchange(m_uploadData, {});
    if (picture.empty())
        return;
    auto queue = FindComp<ResourceManager>(COMP_RESOURCE_MANAGER);
    if (!queue)
        return;

    // Every value is encoded, so a user name holding "&" or "=" stays one field.
    std::string body = "accountId=" + std::to_string(OwnAccountId()) +
                       "&account=" + transfer::PercentEncode(OwnUserName()) + "&lc=" + transfer::PercentEncode(code) +
                       "&image=" + Orrin::ToUpperHex(picture.data(), picture.size());
    std::string url = Setting("uploadAvatar");
    std::vector<std::string> headers = {
        "Content-Type: application/x-www-form-urlencoded", "Content-Length: " + std::to_string(body.size())};
    std::weak_ptr<AvatarLoader> weak = weak_from_this();
    queue->LoadRawPost(
        url, std::move(headers), std::move(body), false, [weak](cocos2d::network::HttpResponse* response) {
            if (auto self = weak.lock())
                self->OnAvatarUploaded(response);
        });
    m_loadingUrls.push_back(std::move(url));
}

void AvatarLoader::OnAvatarUploaded(cocos2d::network::HttpResponse* response)
{
    ForgetLoadingUrl(response);
    // The own picture then counts as fetched today. A failed post is not
    // written, so the next load of the own picture downloads it again.
    if (response && response->isSucceed())
        UpdateRecord(OwnAccountId(), true);
}
}
