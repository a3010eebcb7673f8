#pragma once

#include "cocos2d/Ref.h"
#include "cocos2d/network/HttpRequest.h"

#include <string>
#include <vector>

namespace cocos2d::network
{
// The answer to one request. It keeps its request alive.
class HttpResponse : public Ref
{
public:
    explicit HttpResponse(HttpRequest* request) : m_request(request)
    {
        if (m_request)
            m_request->retain();
    }
    ~HttpResponse() override
    {
        if (m_request)
            m_request->release();
    }

    HttpRequest* getHttpRequest() const { return m_request; }
    // The transfer completed and the status is 2xx.
    bool isSucceed() const { return m_succeed; }
    // The HTTP status; 0 when no answer arrived.
    long getResponseCode() const { return m_responseCode; }
    std::vector<char>* getResponseData() { return &m_data; }
    // The header lines as received, status line included.
    std::vector<char>* getResponseHeader() { return &m_header; }
    // Why the request failed; empty on success.
    const char* getErrorBuffer() const { return m_error.c_str(); }

    void setSucceed(bool succeed) { m_succeed = succeed; }
    void setResponseCode(long code) { m_responseCode = code; }
    void setErrorBuffer(const std::string& error) { m_error = error; }

private:
    HttpRequest* m_request;
    bool m_succeed = false;
    long m_responseCode = 0;
    std::vector<char> m_data;
    std::vector<char> m_header;
    std::string m_error;
};
}
