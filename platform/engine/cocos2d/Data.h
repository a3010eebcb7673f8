#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace cocos2d
{
// A byte buffer, as the engine's whole-file reads return it. A buffer without
// bytes is null: the read found nothing (or an empty file).
class Data
{
public:
    Data() = default;
    Data(const unsigned char* bytes, std::size_t size) : m_bytes(bytes, bytes + size) {}
    explicit Data(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

    unsigned char* getBytes() { return m_bytes.data(); }
    const unsigned char* getBytes() const { return m_bytes.data(); }
    std::size_t getSize() const { return m_bytes.size(); }
    bool isNull() const { return m_bytes.empty(); }

private:
    std::vector<unsigned char> m_bytes;
};
}
