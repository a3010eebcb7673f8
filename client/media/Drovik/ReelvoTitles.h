/*
 * Declares the compiled-in titles. ReelvoStub implements every IReelvoNative method with fixed
 * answers, and four final classes inherit its constructor so that each table entry has its own
 * type. ReelvoTitle ties a code to a content folder and a creation function. FindReelvoTitle and
 * MakeCompiledInTitle look up and build titles; the latter is the host's default factory.
 */
#pragma once

#include "Drovik/IReelvoNative.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Drovik
{
// The titles compiled into this client. On this platform each is a stub: it
// does nothing and answers fixed values ("testString", 60 frames a second,
// entering settings, zeros and false elsewhere).
class ReelvoStub : public IReelvoNative
{
public:
    // The size is stored only for GetWidth and GetHeight; no other method here reads it.
    ReelvoStub(int width, int height) : m_width(width), m_height(height) {}

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    std::int32_t Reserved01() override { return 0; }
    void Reserved02(std::int32_t) override {}
    // The texture name the host passes is ignored.
    int InitPlugin(int, int, int, int, bool, bool, unsigned) override { return 0; }
    void StartTimer(bool) override {}
    void OnTick() override {}
    bool Reserved06() override { return false; }
    int SendMessage(const char*, const char*) override { return 0; }
    int UseItem(const char*) override { return 0; }
    int IsUsedItem() override { return 0; }
    void OnRecvUserInfo(double) override {}
    double GetCredit() override { return 0.0; }
    // Because this is always false, Reelvo::Tick never calls the credit callback for these titles.
    bool HasCreditEvent() override { return false; }
    int GetGameStatus() override { return 0; }
    int GetPlayState() override { return 0; }
    bool GetIsAutoPlay() override { return false; }
    // Zero here likewise keeps Tick from ever calling the error-status callback.
    int GetErrorStatus() override { return 0; }
    void ResetErrorStatus() override {}
    int IsPostMessage() override { return 0; }
    // A string literal has static storage, so the pointer stays valid after the call.
    const char* GetPostMessageString() override { return "testString"; }
    void SetGameInfoOpen(bool) override {}
    std::int32_t Reserved21() override { return 0; }
    void SetSourcePath(std::string) override {}
    std::int32_t Reserved23() override { return 0; }
    std::int32_t Reserved24() override { return 0; }
    void SetDelayTime(int) override {}
    std::int32_t Reserved26() override { return 0; }
    std::int32_t Reserved27() override { return 0; }
    std::int32_t Reserved28() override { return 0; }
    std::int32_t Reserved29() override { return 0; }
    std::int32_t Reserved30() override { return 0; }
    void OnAfterDraw() override {}
    std::int32_t Reserved32(std::int32_t) override { return 0; }
    std::int32_t Reserved33(std::int32_t) override { return 0; }
    std::int32_t Reserved34(std::int32_t) override { return 0; }
    std::int32_t Reserved35(std::int32_t) override { return 0; }
    std::int32_t Reserved36(std::int32_t) override { return 0; }
    std::int32_t Reserved37() override { return 0; }
    bool Reserved38() override { return true; }
    std::int32_t Reserved39() override { return 0; }
    bool Reserved40() override { return true; }
    std::int32_t Reserved41() override { return 0; }
    std::int32_t Reserved42() override { return 0; }
    std::int32_t Reserved43() override { return 0; }
    std::int32_t Reserved44() override { return 0; }
    std::int32_t Reserved45() override { return 0; }
    std::int32_t Reserved46() override { return 0; }
    void SetMouseEvent(int, int, int) override {}
    void SetMouseEventf(int, float, float) override {}
    void OnApplicationPause(bool) override {}
    void OnLeaveGame() override {}
    void SetMusicMute(bool) override {}
    // Scripts asking IsEnteringSetting therefore always get true from these titles.
    bool IsEnteringSetting() override { return true; }
    void SetInputActive(bool) override {}
    void Abort() override {}
    int IsClientVersion() override { return 0; }

private:
    std::int32_t m_reserved = 0;
    int m_width;
    int m_height;
};

// The inherited constructor means Make<ald3ReelvoWin32> builds a ReelvoStub with the given size.
class ald3ReelvoWin32 final : public ReelvoStub
{
public:
    using ReelvoStub::ReelvoStub;
};

class brisReelvoWin32 final : public ReelvoStub
{
public:
    using ReelvoStub::ReelvoStub;
};

class corv4spReelvoWin32 final : public ReelvoStub
{
public:
    using ReelvoStub::ReelvoStub;
};

class dunReelvoWin32 final : public ReelvoStub
{
public:
    using ReelvoStub::ReelvoStub;
};

// A title known to this client.
struct ReelvoTitle
{
    // Compared with the requested code through std::string equality, which is case-sensitive and
    // exact.
    const char* code;
    // FindReelvoTitle and MakeCompiledInTitle never read this field.
    const char* contentFolder;
    // A plain function pointer, which lets the title table be constexpr.
    std::shared_ptr<IReelvoNative> (*create)(int width, int height);
};

// The compiled-in titles in the order codes are matched; nothing loads native
// code from content folders.
const ReelvoTitle* FindReelvoTitle(const std::string& code);

// The native object of a compiled-in title; none for an unknown code.
std::shared_ptr<IReelvoNative> MakeCompiledInTitle(const std::string& code, int width, int height);
}
