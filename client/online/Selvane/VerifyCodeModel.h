#pragma once

#include "Orrin/ThreadCheck.h"
#include "VlLegacy/Clock.h"
#include "VlLegacy/Transmitter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Selvane
{
// What the verify-code model tells its owner.
class VerifyCodeModelCallbacks
{
public:
    // Neither verify server could be reached.
    virtual void OnConnectFailed() = 0;

protected:
    ~VerifyCodeModelCallbacks() = default;
};

// One connection to a verify server: receives the picture (11), the result of
// an answer (12) or the refusal (13), and sends the player's answer (11).
class VerifyTransceiver : public VlLegacy::Transmitter
{
public:
    static constexpr std::size_t PictureSize = 1536;
    static constexpr std::size_t ResultSize = 76;
    static constexpr std::size_t AnswerSize = 24;
    static constexpr std::size_t AccountLimit = 19;

    enum State : std::int32_t
    {
        VT_NONE = -1,
        VT_CONNECTING = 0,
        VT_READY = 1,
        VT_CONNECT_FAILED = 2,
        VT_DISCONNECTED = 4,
        VT_PICTURE = 5,
        VT_RESULT = 6,
        VT_REFUSED = 7,
    };

    explicit VerifyTransceiver(VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~VerifyTransceiver() override;

    // True when the connection was established and the hello sent.
    bool Connect(const std::string& address, std::uint16_t port);
    // Sends the account (at most 19 characters) and the code, when ready.
    void SendAnswer(const std::string& account, std::uint32_t verifyCode);

    std::int32_t GetVerifyState() const { return m_verifyState; }
    const std::array<unsigned char, PictureSize>& GetPicture() const { return m_picture; }
    const std::array<unsigned char, ResultSize>& GetResult() const { return m_result; }

protected:
    void OnSocketConnected() override {}
    void OnReady() override { m_verifyState = VT_READY; }
    void OnConnect() override {}
    void OnDisconnect() override;
    void OnAccessDenied(std::uint8_t) override {}
    bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) override;

private:
    std::array<unsigned char, PictureSize> m_picture{};
    std::array<unsigned char, ResultSize> m_result{};
    std::int32_t m_verifyState = VT_NONE;
};

// Chooses one of two verify servers, fetches the picture, sends the player's
// answer and keeps the server's result. Stepped by its owner on one thread.
class VerifyCodeModel
{
public:
    static constexpr std::size_t PictureSize = VerifyTransceiver::PictureSize;
    static constexpr std::size_t ResultSize = VerifyTransceiver::ResultSize;

    enum State : std::int32_t
    {
        VM_NONE = -1,
        VM_START = 0,
        VM_CONNECT = 1,
        VM_WAIT_PICTURE = 2,
        VM_NO_SERVER = 3,
        VM_PICTURE = 4,
        VM_RESULT = 5,
        VM_REFUSED = 6,
        // The server closed the connection before the picture, or before the
        // result of a sent answer.
        VM_DROPPED = 7,
    };

    struct Server
    {
        std::string address;
        std::int32_t port = 0;
    };

    // Keeps the first two servers.
    VerifyCodeModel(VerifyCodeModelCallbacks* callbacks, const std::vector<Server>& servers,
        VlLegacy::Clock clock = VlLegacy::DefaultClock());

    void Process();
    void Reset();
    // Sends the answer when the connection is ready; otherwise starts over
    // with a new picture and answers false.
    bool SubmitAnswer(const std::string& account, std::uint32_t verifyCode);

    std::int32_t GetState() const { return m_state; }
    const std::array<unsigned char, PictureSize>& GetPicture() const { return m_picture; }
    const std::array<unsigned char, ResultSize>& GetResult() const { return m_result; }
    // Which server rand() picks; tests fix it.
    void SetPicker(std::function<int()> picker) { m_picker = std::move(picker); }

private:
    struct Entry
    {
        std::string address;
        std::int32_t port = 0;
        bool failed = false;
    };

    void FreshTransceiver();

    VlLegacy::Clock m_clock;
    std::int32_t m_state = VM_NONE;
    std::shared_ptr<VerifyTransceiver> m_transceiver;
    VerifyCodeModelCallbacks* m_callbacks;
    bool m_connected = false;
    std::array<Entry, 2> m_servers;
    std::size_t m_serverCount = 0;
    std::array<unsigned char, PictureSize> m_picture{};
    std::array<unsigned char, ResultSize> m_result{};
    std::function<int()> m_picker;
    ORRIN_SEQUENCE_CHECKER(m_stepper);
};
}
