// The own picture's upload: the bytes wait for a login code from the login
// component, then go to the upload endpoint as a form post.
#include "Selvane/AvatarLoader.h"

#include "Selvane/CompIds.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/HttpRequestData.h"
#include "Selvane/NetComp.h"
#include "Selvane/ResourceManager.h"

#include "Orrin/HexText.h"
#include "Orrin/TextFunctions.h"
#include "transfer/PercentEncode.h"

#include "cocos2d/Data.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/network/HttpResponse.h"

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
    cocos2d::Image decoded;
    if (!decoded.initWithImageData(data.getBytes(), data.getSize()))
        return;
    SaveAvatarImage(own, data.getBytes(), data.getSize(), true);
    UploadAvatarData(data.getBytes(), data.getSize());
}

void AvatarLoader::UploadAvatarData(const unsigned char* bytes, std::size_t count)
{
    // A picture stored earlier and not yet sent is replaced.
    m_uploadData.assign(bytes, bytes + count);
    if (auto net = FindComp<NetComp>(COMP_NET))
    {
        std::weak_ptr<AvatarLoader> weak = weak_from_this();
        // The login component keeps the receiver only when it is not already
        // waiting for a code; a loader released meanwhile hears nothing.
        net->RequestWebPage([weak](const std::string& code) {
            if (auto self = weak.lock())
                self->OnUploadLcCode(code);
        });
    }
    m_isUploadPending = true;
}

void AvatarLoader::OnUploadLcCode(const std::string& code)
{
    if (!m_isUploadPending)
        return;
    m_isUploadPending = false;
    if (m_uploadData.empty())
        return;
    auto queue = FindComp<ResourceManager>(COMP_RESOURCE_MANAGER);
    if (!queue)
        return;

    // Every value is encoded, so a user name holding "&" or "=" stays one field.
    std::string body = "accountId=" + std::to_string(OwnAccountId()) +
                       "&account=" + transfer::PercentEncode(OwnUserName()) + "&lc=" + transfer::PercentEncode(code) +
                       "&image=" + ToHexString(m_uploadData.data(), m_uploadData.size());
    HttpRequestData request;
    request.m_url = Setting("uploadAvatar");
    request.m_type = 1;
    request.m_isRawBody = true;
    request.m_headers = {"Content-Type: application/x-www-form-urlencoded", "Content-Length: " + std::to_string(body.size())};
    request.m_postBody = std::move(body);
    std::weak_ptr<AvatarLoader> weak = weak_from_this();
    request.m_callback = [weak](cocos2d::network::HttpResponse* response) {
        if (auto self = weak.lock())
            self->OnAvatarUploaded(response);
    };
    queue->PushRequest(request);
    m_loadingUrls.push_back(request.m_url);
    m_uploadData.clear();
}

void AvatarLoader::OnAvatarUploaded(cocos2d::network::HttpResponse* response)
{
    // The own picture then counts as fetched today. A failed post is not
    // written, so the next load of the own picture downloads it again.
    if (response && response->isSucceed())
        UpdateRecord(OwnAccountId(), true);
}

std::string AvatarLoader::ToHexString(const unsigned char* bytes, std::size_t count)
{
    return Orrin::ToUpperHex(bytes, count);
}
}
