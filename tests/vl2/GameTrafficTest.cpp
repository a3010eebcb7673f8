// A session's game and service traffic against the fake base server: joins,
// game commands both ways, currency exchange, leaves and expels, services,
// the theme list, web pages, announcements, chat and commands the client
// refuses.

#include "TestHelpers.h"
#include "TestSupport/FakePlatformServer.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"
#include "Orrin/SharedBuffer.h"
#include "Vl2/AppStoreModel.h"
#include "Vl2/ChatClient.h"
#include "Vl2/ChatroomModel.h"
#include "Vl2/GameClient.h"
#include "Vl2/RankingModel.h"
#include "Vl2/RouletteModel.h"
#include "Vl2/ServiceClient.h"
#include "Vl2/UserClientImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using TestSupport::BaseRole;
using TestSupport::BaseTheme;
using TestSupport::Bytes;
using TestSupport::FakePlatformSession;
using TestSupport::LoginRole;
using TestSupport::PlatformFrame;
using TestSupport::PlatformScript;
using TestSupport::TransferAnswer;
using Vl2Test::Eventually;
using Vl2Test::TraceCapture;
using namespace std::chrono_literals;

// Everything the application hears, as one line each, in order.
class Journal
{
public:
    // Each line is appended under the lock. Waiters are notified after the lock is released, so a
    // woken waiter can take it at once.
    void Add(std::string line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    // The wait succeeds if the line is anywhere in the journal, including lines added before the
    // call. It returns false once the timeout passes.
    bool Wait(const std::string& line, std::chrono::milliseconds timeout = 5s) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, timeout, [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }
    // A copy is returned, so callers can search it without holding the lock.
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& line) const { return Count(line) != 0; }
    // Only exact line matches are counted, on a snapshot.
    std::size_t Count(const std::string& line) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

private:
    // The lock and condition are mutable so that const readers such as Wait and Lines can use
    // them.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

std::string Narrow(const std::u16string& text)
{
    // Each UTF-16 unit is converted to one char, so ASCII text survives whole. Tests compare
    // against a narrowed expected text, so both sides are narrowed the same way.
    return std::string(text.begin(), text.end());
}

class SessionCallbacks : public Vl2::IUserClientCallbacks
{
public:
    explicit SessionCallbacks(Journal& journal) : m_journal(journal) {}
    // The out-parameters are left as the client passed them.
    void OnConnectFailed(bool&, std::uint32_t&) override { m_journal.Add("session connect failed"); }
    void OnAccessDenied() override { m_journal.Add("session denied"); }
    void OnConnected() override { m_journal.Add("session connected"); }
    void OnDisconneted() override { m_journal.Add("session disconnected"); }
    void OnServiceEvent(const std::shared_ptr<Vl2::ServiceEvent>& event) override
    {
        m_journal.Add("service event " + std::to_string(event->serviceEventType));
    }
    void OnReceiveThemeList(const std::vector<Vl2::ThemeInfo>& themes) override
    {
        std::string line = "themes";
        for (const Vl2::ThemeInfo& theme : themes)
            line += " " + theme.themeName;
        m_journal.Add(line);
    }
    void OnTapjoyState(bool) override {}
    void OnReceiveDepositValue(std::uint32_t value) override { m_journal.Add("deposit " + std::to_string(value)); }
    // " flagged" is appended only when the flag is set; tests match the whole line.
    void OnReplyWebPage(const std::string& address, std::uint8_t kind, bool flag) override
    {
        m_journal.Add("web page " + address + " kind " + std::to_string(kind) + (flag ? " flagged" : ""));
    }
    void OnReplyCareerStats(
        const std::string& gameName, std::uint32_t queryResult, const std::vector<unsigned char>& data) override
    {
        // Only the size of the stats data is recorded, not its bytes.
        m_journal.Add(
            "career " + gameName + " " + std::to_string(queryResult) + " bytes " + std::to_string(data.size()));
    }

private:
    Journal& m_journal;
};

class GameCallbacks : public Vl2::IGameClientCallbacks
{
public:
    // The name prefixes every line, so several games can share one journal.
    GameCallbacks(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void OnJoined() override { m_journal.Add(m_name + " joined"); }
    void OnJoinFailed() override { m_journal.Add(m_name + " join failed"); }
    void OnLeft() override { m_journal.Add(m_name + " left"); }
    void OnCurrencyExchange(const Vl2::ExchangeReply& reply) override
    {
        m_journal.Add(m_name + " exchanged " + std::to_string(reply.sourceAmount) + " of " +
                      std::to_string(reply.source) + " in theme " + std::to_string(reply.themeId));
    }
    void OnCommand(const Vl2::Command& command) override
    {
        std::string content(reinterpret_cast<const char*>(command.GetContent()), command.GetContentLength());
        m_journal.Add(m_name + " command " + std::to_string(command.GetType()) + " " + content);
    }

private:
    Journal& m_journal;
    std::string m_name;
};

// Stands in for a game's chat client: records the announcements it gets.
class SystemMessages : public Vl2::ISystemMessageReceiver
{
public:
    // Lines read "<name> announcement from <sender> kind <kind>: <text>", with sender and text
    // narrowed.
    SystemMessages(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void OnSystemMessage(const Vl2::ThemeChat& chat) override
    {
        m_journal.Add(m_name + " announcement from " + Narrow(chat.senderName) + " kind " + std::to_string(chat.kind) +
                      ": " + Narrow(chat.text));
    }

private:
    Journal& m_journal;
    std::string m_name;
};

Bytes Text(const std::string& text)
{
    // The string's bytes without a terminator.
    return Bytes(text.begin(), text.end());
}

class GameTrafficSlowTest : public ::testing::Test
{
protected:
    // Theme fields are name, title, theme id, game index and a fifth value. GetGameIndex reads
    // back 2 for EastWind and 3 for Bamboo. Full's 30 comes back as its join result. SameSlot
    // shares index 2 with EastWind, and FarAway's index 8 is refused as invalid. A money of 500 is
    // the most an exchange may take.
    static BaseRole Role()
    {
        BaseRole role;
        role.user.money = 500;
        role.user.credits = {{2, 40}};
        role.games.themes = {
            {"EastWind", u"East Wind", 123456, 2, 0},
            {"Bamboo", u"Bamboo Court", 70005 * 10000u, 3, 0},
            {"Full", u"Full", 300000, 4, 30},
            {"FarAway", u"Far", 400000, 8, 0},
            {"SameSlot", u"Same", 500000, 2, 0},
        };
        role.games.serviceStates = {{5, 1}};
        return role;
    }

    void Connect(BaseRole role = Role())
    {
        // A fresh login and base pair per Connect. The client reaches the base through the login
        // server.
        m_servers = std::make_unique<FakePlatformSession>(TestSupport::LoginRole{}, std::move(role));
        m_client = Vl2::IUserClient::Create(&m_sessionCallbacks, false, m_clock.Clock());
        // The installation folder is set before Connect, so the session can read the game serial
        // file from it.
        if (m_installation)
            dynamic_cast<Vl2::IUserClientConcealed&>(*m_client).SetInstallationFolder(m_installation->Path());
        Vl2::ConnectParameters parameters = Vl2Test::LoopbackParameters(m_servers->Login().Port());
        parameters.gameName = "Drovik";
        m_client->Connect(parameters);
        // The callback line and IsConnected are both awaited, so tests start only once the
        // client's own state agrees.
        ASSERT_TRUE(m_journal.Wait("session connected"));
        ASSERT_TRUE(Eventually([&] { return m_client->IsConnected(); }));
    }

    Vl2::GameClient& Game(const std::shared_ptr<Vl2::IGameClient>& game)
    {
        // The dynamic_cast reaches members the interface lacks, such as the system message
        // receiver and the models. A wrong type throws std::bad_cast.
        return dynamic_cast<Vl2::GameClient&>(*game);
    }

    std::shared_ptr<Vl2::IGameClient> Joined(
        GameCallbacks& callbacks, const std::string& theme, const std::string& name)
    {
        auto game = m_client->CreateGameClient(&callbacks);
        // The parameters 1, 2 and 3 go out after the theme name as two bytes and a 32-bit value
        // (see the check on frame 18 below).
        game->Join(theme, Vl2::JoinGameParameters{1, 2, 3});
        // EXPECT rather than ASSERT, so a failed join still returns the client to the test.
        EXPECT_TRUE(m_journal.Wait(name + " joined"));
        return game;
    }

    // Connection 1 is the session's connection to the base.
    void Send(const TestSupport::OutgoingFrame& frame) { m_servers->Base().Send(1, frame.type, frame.payload); }
    void Send(std::uint8_t type, const Bytes& payload) { m_servers->Base().Send(1, type, payload); }

    // The frames of that type the base received, in order.
    std::vector<Bytes> Received(std::uint8_t type) const
    {
        std::vector<Bytes> payloads;
        // Frames keep the order the base received them in.
        for (const PlatformFrame& frame : m_servers->Base().Frames(1))
            if (frame.type == type)
                payloads.push_back(frame.payload);
        return payloads;
    }

    // A request and its answer still make the round trip.
    void ExpectAlive(std::uint32_t value)
    {
        // Each call uses its own value, so an answer from an earlier call cannot satisfy this
        // wait. Frames sent before it have reached the client by then, but handlers posted to the
        // worker may still be running, which is why several tests poll the trace after it.
        Send(42, WireBuilder().U32(value).Get());
        EXPECT_TRUE(m_journal.Wait("deposit " + std::to_string(value))) << "the session still takes commands";
        EXPECT_TRUE(m_client->IsConnected());
    }

    // Game callbacks outlive the session, whose end may still call them.
    GameCallbacks& Callbacks(const std::string& name)
    {
        // Each callbacks object lives in a unique_ptr, so the returned reference stays valid as
        // the vector grows, and the objects outlive the games that call them.
        return *m_gameCallbacks.emplace_back(std::make_unique<GameCallbacks>(m_journal, name));
    }

    // Members are destroyed in reverse order. The client goes first, before the servers, callbacks
    // and journal it uses. The trace capture goes last, so it records until the very end.
    TraceCapture m_trace;
    Vl2Test::ManualClock m_clock;
    Journal m_journal;
    SessionCallbacks m_sessionCallbacks{m_journal};
    std::vector<std::unique_ptr<GameCallbacks>> m_gameCallbacks;
    // Null unless a test sets it, in which case Connect passes its path to the client.
    std::unique_ptr<TestSupport::TempFolder> m_installation;
    std::unique_ptr<FakePlatformSession> m_servers;
    std::shared_ptr<Vl2::IUserClient> m_client;
};

TEST_F(GameTrafficSlowTest, JoinsExchangesCommandsAndCurrencyThenLeaves)
{
    Connect();
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    EXPECT_TRUE(game->IsJoined());
    EXPECT_EQ(2, game->GetGameIndex());
    EXPECT_EQ(123456u, game->GetThemeId());
    EXPECT_EQ(12u, game->GetGameId());
    EXPECT_EQ(u"East Wind", game->GetThemeTitle());
    EXPECT_EQ(0u, game->GetJoinResult());
    // The join request goes out as frame 18: the theme name, then the join parameters.
    EXPECT_EQ(WireBuilder().Text("EastWind").U8(1).U8(2).U32(3).Get(), Received(18).at(0));

    // a game command goes out in the game envelope; the game answers in its own
    Vl2::Command command(5, std::string("hello"));
    game->SendCommand(command);
    // The fake game answers a game command with type 100 plus the sent type (5 becomes 105),
    // carrying the content as sent: the text with its two length bytes.
    ASSERT_TRUE(m_journal.Wait("east command 105 " + std::string("\x05\x00hello", 7)));
    // The game envelope, frame 136, carries game index 2, type 5 and content length 7: the 5 text
    // bytes plus their 2 length bytes.
    EXPECT_EQ(WireBuilder().U32(2).U8(5).U16(7).Text("hello").Get(), Received(136).at(0));

    // the largest content goes out, one byte more is refused
    Vl2::Command largest(6);
    // MaxContentLength bytes still go out, and the base sees a second frame 136.
    for (std::uint32_t i = 0; i < Vl2::GameClient::MaxContentLength; ++i)
        largest.Write(std::uint8_t{'x'});
    game->SendCommand(largest);
    EXPECT_TRUE(m_servers->Base().WaitForFrameCount(136, 2, 5s));
    // One byte over the limit throws at the call; nothing is queued.
    largest.Write(std::uint8_t{'x'});
    EXPECT_THROW(game->SendCommand(largest), Orrin::Exception);

    // currency: the whole balance may go, more or a negative amount may not
    EXPECT_THROW(game->ExchangeCurrency(1, 2, 501), Orrin::Exception);
    EXPECT_THROW(game->ExchangeCurrency(1, 2, -1), Orrin::Exception);
    game->ExchangeCurrency(1, 2, 500);
    ASSERT_TRUE(m_journal.Wait("east exchanged 500 of 1 in theme 123456"));
    // Frame 23 carries source 1, target 2, amount 500 and the joined theme's id.
    EXPECT_EQ(WireBuilder().U32(1).U32(2).U32(500).U32(123456).Get(), Received(23).at(0));

    game->Leave();
    ASSERT_TRUE(m_journal.Wait("east left"));
    EXPECT_TRUE(game->IsLeft());
    EXPECT_EQ(0u, game->GetLeaveReason());
    // The leave request, frame 19, carries game index 2 and reason 62; the base's reply gives
    // reason 0.
    EXPECT_EQ(WireBuilder().U32(2).U8(62).Get(), Received(19).at(0));

    // a second leave is traced and sends nothing; commands of a left game go nowhere
    game->Leave();
    EXPECT_TRUE(m_trace.Contains("State is not JOINED, call Leave() twice."));
    game->SendCommand(command);
    // The envelope addressed to the left game's index is dropped, so no "late" line appears.
    Send(TestSupport::SessionFrames::Envelope(128, 2, 9, Text("late")));
    ExpectAlive(1);
    // The counts show that neither the second leave nor the command of the left game sent
    // anything.
    EXPECT_EQ(1u, Received(19).size());
    EXPECT_EQ(2u, Received(136).size());
    EXPECT_FALSE(m_journal.Has("east command 9 late"));
    // A client joins at most once, even after leaving.
    EXPECT_THROW(game->Join("EastWind", {}), Orrin::Exception) << "a client joins once";
}

TEST_F(GameTrafficSlowTest, JoinsThatCannotCompleteAreReportedAsFailed)
{
    Connect();
    GameCallbacks& east = Callbacks("east");
    auto joined = Joined(east, "EastWind", "east");

    struct Case
    {
        const char* theme;
        std::uint32_t result;
        const char* trace;
    };
    // Each case shows one reason a join fails: the base refuses it (30 and 10), the index given is
    // outside this session's slots, or the index is already held by east.
    const Case cases[] = {
        {"Full", 30, "USER_JOIN_GAME_THEME_IS_FULL"},
        {"NoSuchTheme", 10, "USER_JOIN_GAME_INVALID_THEME_NAME"},
        {"FarAway", 255, "Invalid game index"}, // a slot this session does not keep
        {"SameSlot", 255, "Game slot is occupied"},
    };
    for (const Case& c : cases)
    {
        GameCallbacks& callbacks = Callbacks(c.theme);
        auto game = m_client->CreateGameClient(&callbacks);
        game->Join(c.theme, {});
        ASSERT_TRUE(m_journal.Wait(std::string(c.theme) + " join failed")) << c.theme;
        EXPECT_EQ(c.result, game->GetJoinResult()) << c.theme;
        // A failed join keeps index -1 and never counts as joined.
        EXPECT_EQ(-1, game->GetGameIndex()) << c.theme;
        EXPECT_FALSE(game->IsJoined()) << c.theme;
        EXPECT_TRUE(m_trace.Contains(c.trace)) << c.theme;
    }
    EXPECT_TRUE(joined->IsJoined()) << "the occupied slot keeps its game";

    // values a byte cannot carry are refused before anything goes out
    GameCallbacks& wide = Callbacks("wide");
    auto game = m_client->CreateGameClient(&wide);
    // 256 does not fit the byte it travels in, so Join throws before a frame goes out. Frame 18
    // counts stay at 5: east plus the four cases.
    EXPECT_THROW(game->Join("Bamboo", Vl2::JoinGameParameters{256, 0, 0}), Orrin::Exception);
    EXPECT_EQ(5u, Received(18).size());
    // A game client without callbacks is refused.
    EXPECT_THROW(m_client->CreateGameClient(nullptr), Orrin::Exception);
}

TEST_F(GameTrafficSlowTest, TheBaseEndsGamesWithItsReasons)
{
    Connect();
    struct Case
    {
        const char* name;
        TestSupport::OutgoingFrame end;
        std::uint32_t reason;
    };
    // Each case joins EastWind anew after the previous one left, so index 2 is free again.
    // "kicked" is frame 22 with an empty payload.
    const Case cases[] = {
        {"game disconnect", {20, WireBuilder().U32(2).Get()}, 3},
        {"leave notice", {34, WireBuilder().U32(2).U8(9).Get()}, 9},
        {"kicked", {22, {}}, 4},
        // the game asks the client to leave: it does, with the game's reason
        {"expelled", TestSupport::SessionFrames::Envelope(129, 2, 1, {4}), 4},
    };
    for (const Case& c : cases)
    {
        GameCallbacks& callbacks = Callbacks(c.name);
        // A new callbacks name per case keeps the lines of different cases apart.
        auto game = Joined(callbacks, "EastWind", c.name);
        Send(c.end);
        ASSERT_TRUE(m_journal.Wait(std::string(c.name) + " left")) << c.name;
        EXPECT_EQ(c.reason, game->GetLeaveReason()) << c.name;
    }
    // Expelled by its game, the client sends its own leave request with the game's reason 4.
    EXPECT_EQ(WireBuilder().U32(2).U8(4).Get(), Received(19).back()) << "the expel's own leave request";
    EXPECT_TRUE(m_trace.Contains("User leave game before he/she requested")) << "the server's own reasons";
    EXPECT_FALSE(m_trace.Contains("State is already LEFT"));
    // A kick with no payload leaves the session connected, so its disconnect reason is unchanged.
    EXPECT_EQ(Vl2::DISCONNECT_REASON_NEVER_CONNECTED, m_client->GetDisconnectReason()) << "a kick without flag";
    ExpectAlive(2);
}

TEST_F(GameTrafficSlowTest, DisconnectLeavesEveryJoinedGameFirst)
{
    Connect();
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    // Disconnect leaves each joined game with reason 7, and the "left" line comes before the
    // session's "disconnected".
    m_client->Disconnect();
    ASSERT_TRUE(m_journal.Wait("session disconnected"));
    EXPECT_EQ(7u, game->GetLeaveReason());
    const std::vector<std::string> lines = m_journal.Lines();
    EXPECT_LT(std::find(lines.begin(), lines.end(), "east left"),
        std::find(lines.begin(), lines.end(), "session disconnected"));
    // The game is left once; no second leave is traced.
    EXPECT_FALSE(m_trace.Contains("State is already LEFT"));
}

TEST_F(GameTrafficSlowTest, LostBaseConnectionEndsGamesAndWaitingJoins)
{
    BaseRole role = Role();
    // The last field set to false makes the fake base never answer joins to this theme.
    role.games.themes.push_back({"Silent", u"", 1, 1, 0, false});
    Connect(role);
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    GameCallbacks& silentCallbacks = Callbacks("silent");
    auto waiting = m_client->CreateGameClient(&silentCallbacks);
    waiting->Join("Silent", {});
    // Both join requests are awaited at the base, so the Silent join is really pending when the
    // connection is reset.
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(18, 2, 5s));
    m_servers->Base().Reset(1);
    ASSERT_TRUE(m_journal.Wait("session disconnected"));
    EXPECT_TRUE(m_journal.Has("east left"));
    // A lost base ends the joined game with reason 3 and fails the unanswered join with 255.
    EXPECT_EQ(3u, game->GetLeaveReason());
    EXPECT_TRUE(m_journal.Has("silent join failed")) << "a join the base never answers is not left hanging";
    EXPECT_EQ(255u, waiting->GetJoinResult());
}

// Two joins in a row, both answered: each client hears its own permit, and a
// thread that sees a client joined finds its game index with it.
TEST_F(GameTrafficSlowTest, JoinsInARowReachTheirOwnClients)
{
    Connect();
    GameCallbacks& eastCallbacks = Callbacks("east");
    GameCallbacks& bambooCallbacks = Callbacks("bamboo");
    const std::shared_ptr<Vl2::IGameClient> east = m_client->CreateGameClient(&eastCallbacks);
    const std::shared_ptr<Vl2::IGameClient> bamboo = m_client->CreateGameClient(&bambooCallbacks);
    std::atomic<bool> watching{true};
    std::atomic<int> joinedWithoutIndex{0};
    // The watcher polls both clients while the joins complete. A client seen joined with index
    // below 0 would mean the joined state became visible before its index.
    std::thread watcher([&] {
        while (watching)
            for (const auto& game : {east, bamboo})
                if (game->IsJoined() && game->GetGameIndex() < 0)
                    ++joinedWithoutIndex;
    });
    // Both joins go out before either is answered, so two permits arrive back to back.
    east->Join("EastWind", {});
    bamboo->Join("Bamboo", {});
    EXPECT_TRUE(m_journal.Wait("east joined"));
    EXPECT_TRUE(m_journal.Wait("bamboo joined"));
    watching = false;
    watcher.join();
    EXPECT_EQ(0, joinedWithoutIndex);
    EXPECT_EQ(2, east->GetGameIndex());
    EXPECT_EQ(123456u, east->GetThemeId());
    EXPECT_EQ(3, bamboo->GetGameIndex());
    EXPECT_EQ(70005 * 10000u, bamboo->GetThemeId());
    EXPECT_FALSE(m_journal.Has("east join failed"));
    EXPECT_FALSE(m_trace.Contains("Game client not found"));
    EXPECT_FALSE(m_trace.Contains("Assertion failed"));

    m_client->Disconnect();
    ASSERT_TRUE(m_journal.Wait("session disconnected"));
    const std::vector<std::string> lines = m_journal.Lines();
    // At disconnect each game is left exactly once.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "east left"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "bamboo left"));
}

// Permits in any order reach the join of their theme; a refusal that names no
// theme goes to the oldest join; a seat granted to a join its client gave up
// is left at once.
TEST_F(GameTrafficSlowTest, EveryPermitReachesTheJoinOfItsTheme)
{
    BaseRole role = Role();
    // None of these three themes is answered by the base; the test sends each permit itself, out
    // of order.
    role.games.themes.push_back({"SilentA", u"", 11, 5, 0, false});
    role.games.themes.push_back({"SilentB", u"", 12, 6, 0, false});
    role.games.themes.push_back({"Gone", u"", 13, 7, 0, false});
    Connect(role);
    GameCallbacks& aCallbacks = Callbacks("a");
    GameCallbacks& bCallbacks = Callbacks("b");
    GameCallbacks& goneCallbacks = Callbacks("gone");
    GameCallbacks& lateCallbacks = Callbacks("late");
    auto a = m_client->CreateGameClient(&aCallbacks);
    auto b = m_client->CreateGameClient(&bCallbacks);
    auto gone = m_client->CreateGameClient(&goneCallbacks);
    a->Join("SilentA", {});
    b->Join("SilentB", {});
    gone->Join("Gone", {});
    // All three join requests must have reached the base before the permits are sent.
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(18, 3, 5s));
    const std::weak_ptr<Vl2::IGameClient> watched = gone;
    // Only the weak pointer remains, and the check below confirms that nothing else held the
    // client.
    gone.reset(); // the application gives up on it
    ASSERT_TRUE(watched.expired());

    // PermitJoin arguments are result, game index, theme id, theme name and title. B's permit
    // comes first, yet each reaches the join of its theme.
    Send(TestSupport::SessionFrames::PermitJoin(0, 6, 12, "SilentB", u"B"));
    Send(TestSupport::SessionFrames::PermitJoin(0, 5, 11, "SilentA", u"A"));
    Send(TestSupport::SessionFrames::PermitJoin(0, 7, 13, "Gone", u"G"));
    ASSERT_TRUE(m_journal.Wait("b joined"));
    ASSERT_TRUE(m_journal.Wait("a joined"));
    EXPECT_EQ(6, b->GetGameIndex());
    EXPECT_EQ(12u, b->GetThemeId());
    EXPECT_EQ(5, a->GetGameIndex());
    EXPECT_EQ(11u, a->GetThemeId());
    // nobody takes seat 7: it is left at once
    ASSERT_TRUE(m_servers->Base().WaitForFrame(19, 5s));
    EXPECT_EQ(std::vector<Bytes>{WireBuilder().U32(7).U8(62).Get()}, Received(19));
    EXPECT_TRUE(m_trace.Contains("  gameIndex: 7, themeName: Gone"));
    EXPECT_FALSE(m_journal.Has("gone joined"));
    EXPECT_FALSE(m_journal.Has("gone join failed"));

    // a refusal without a theme name: the oldest join hears it
    auto late = m_client->CreateGameClient(&lateCallbacks);
    late->Join("SilentA", {});
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(18, 4, 5s));
    // Result 17 with no theme name goes to the oldest waiting join. a and b are already joined, so
    // that is late's join.
    Send(TestSupport::SessionFrames::PermitJoin(17, 0, 0, "", u""));
    ASSERT_TRUE(m_journal.Wait("late join failed"));
    EXPECT_EQ(17u, late->GetJoinResult());
    EXPECT_EQ(-1, late->GetGameIndex());
    ExpectAlive(1);
    EXPECT_TRUE(a->IsJoined());
    EXPECT_TRUE(b->IsJoined());
}

// Joins that cannot go out are told so once, and nothing is sent for them.
TEST_F(GameTrafficSlowTest, JoinsThatCannotGoOutFailAtOnce)
{
    BaseRole role = Role();
    role.games.themes.push_back({"Silent", u"", 1, 1, 0, false});
    Connect(role);
    std::vector<std::shared_ptr<Vl2::IGameClient>> waiting;
    // MaxWaiting + 1 joins to a theme the base never answers. The last finds the waiting list
    // full.
    for (std::size_t i = 0; i <= Vl2::PendingJoins::MaxWaiting; ++i)
    {
        auto game = m_client->CreateGameClient(&Callbacks("waiting " + std::to_string(i)));
        game->Join("Silent", {});
        waiting.push_back(game);
    }
    const std::string refused = "waiting " + std::to_string(Vl2::PendingJoins::MaxWaiting);
    ASSERT_TRUE(m_journal.Wait(refused + " join failed"));
    // The refused join fails at once with 255 and is never sent: the base sees exactly MaxWaiting
    // join frames.
    EXPECT_EQ(255u, waiting.back()->GetJoinResult());
    EXPECT_TRUE(m_trace.Contains("Vl2::UserClient::RequestJoinGame - Too many joins are waiting"));
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(18, Vl2::PendingJoins::MaxWaiting, 5s));
    ExpectAlive(1);
    EXPECT_EQ(Vl2::PendingJoins::MaxWaiting, Received(18).size());
    EXPECT_FALSE(m_journal.Has("waiting 0 join failed"));

    // the session's end fails the waiting joins; a join after it fails at once
    m_client->Disconnect();
    ASSERT_TRUE(m_journal.Wait("session disconnected"));
    EXPECT_TRUE(m_journal.Wait("waiting 0 join failed"));
    auto after = m_client->CreateGameClient(&Callbacks("after"));
    after->Join("EastWind", {});
    EXPECT_TRUE(m_journal.Wait("after join failed"));
    EXPECT_TRUE(m_trace.Contains("Session has ended, command dropped"));
    EXPECT_EQ(Vl2::PendingJoins::MaxWaiting, Received(18).size());
}

// A join made before the session connects is answered exactly once however
// the session ends: before it connects, on any road of the connect, or once
// connected with the join still unanswered by the base.
TEST_F(GameTrafficSlowTest, AJoinMadeBeforeConnectingIsAnsweredOnceHoweverTheSessionEnds)
{
    using Handshake = TestSupport::PlatformHandshake::Kind;
    using Answer = TransferAnswer::Kind;
    struct Case
    {
        const char* name;
        LoginRole login;
        BaseRole base;
        PlatformScript loginScript;
        PlatformScript baseScript;
        // Before the connect: refusals to queue, parameters to change.
        std::function<void(FakePlatformSession&, Vl2::ConnectParameters&)> prepare;
        bool connects = true;
        // Drives the session to its end; it may drop the session on the way.
        std::function<void(FakePlatformSession&, std::shared_ptr<Vl2::IUserClient>&, Vl2Test::ManualClock&)> end;
    };
    const auto script = [](Handshake kind) {
        PlatformScript script;
        script.handshake.kind = kind;
        return script;
    };
    const auto transfer = [](Answer answer) {
        LoginRole login;
        login.answers = {{answer}};
        return login;
    };
    const auto waitingToReconnect = [](FakePlatformSession&, Vl2::ConnectParameters& parameters) {
        // One retry with a 60000 ms delay on the manual clock keeps the session waiting until the
        // test advances it.
        parameters.maxReconnectRetries = 1;
        parameters.reconnectDelay = 60000;
    };
    const auto connected = [](FakePlatformSession&, std::shared_ptr<Vl2::IUserClient>& client) {
        ASSERT_TRUE(Eventually([&] { return client->IsConnected(); }));
    };
    BaseRole base = Role();
    base.games.themes.push_back({"Silent", u"", 1, 1, 0, false});
    // The journal is shared by all cases, so its count of connect failures grows. Each case
    // records the count at its start, and the reconnect case waits for one more.
    std::size_t connectFailures = 0; // before the case that waits for one
    BaseRole unregistered = base;
    // The base never answers registration and the login server never completes it, so only the
    // clock can end that connect.
    unregistered.answerRegister = false;
    LoginRole uncompleted;
    uncompleted.completeWhenRegistered = false;

    const Case cases[] = {
        {"dropped_before_connecting", {}, base, {}, {}, {}, false,
            [](FakePlatformSession&, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                // The client is dropped before it ever connects; the join must still fail once.
                client.reset();
            }},
        {"login_refused_without_retry", {}, base, {}, {},
            [](FakePlatformSession& servers, Vl2::ConnectParameters&) { servers.Login().RefuseConnections(1); }, true,
            {}},
        {"login_denies_access", {}, base, script(Handshake::Deny), {}, {}, true, {}},
        {"disconnected_waiting_to_reconnect_to_login", {}, base, {}, {},
            [&](FakePlatformSession& servers, Vl2::ConnectParameters& parameters) {
                servers.Login().RefuseConnections(1);
                waitingToReconnect(servers, parameters);
            },
            true,
            [&](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                ASSERT_TRUE(Eventually([&] { return servers.Login().RefusedCount() == 1; }));
                // waiting out the delay, which counts as connecting
                ASSERT_TRUE(Eventually([&] { return m_journal.Count("session connect failed") == connectFailures + 1; }));
                ASSERT_TRUE(Eventually([&] { return client->IsConnecting(); }));
                client->Disconnect();
            }},
        {"disconnected_waiting_for_the_transfer", transfer(Answer::Silence), base, {}, {}, {}, true,
            [](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                ASSERT_TRUE(servers.Login().WaitForFrame(17, 5s));
                client->Disconnect();
            }},
        {"transfer_never_answered", transfer(Answer::Silence), base, {}, {}, {}, true,
            [](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>&, Vl2Test::ManualClock& clock) {
                ASSERT_TRUE(servers.Login().WaitForFrame(17, 5s));
                // 5001 ms on the session's clock pass while the transfer request goes unanswered.
                clock.Advance(5001);
            }},
        {"transfer_canceled", transfer(Answer::PermitAndCancel), base, {}, {}, {}, true, {}},
        {"base_denies_access", {}, base, {}, script(Handshake::Deny), {}, true, {}},
        {"base_unreachable_without_retry", {}, base, {}, {},
            [](FakePlatformSession& servers, Vl2::ConnectParameters&) { servers.Base().RefuseConnections(1); }, true,
            {}},
        {"disconnected_waiting_to_reconnect_to_the_base", {}, base, {}, script(Handshake::Silence),
            waitingToReconnect, true,
            [](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock& clock) {
                ASSERT_TRUE(servers.Base().WaitForFrame(1, 5s));
                client->Disconnect();
                // Advancing 60001 ms passes the 60000 ms reconnect delay after the Disconnect.
                clock.Advance(60001); // the base never answers the login record
            }},
        {"registration_never_completed", uncompleted, unregistered, {}, {}, {}, true,
            [](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>&, Vl2Test::ManualClock& clock) {
                ASSERT_TRUE(servers.Base().WaitForFrame(22, 5s));
                // 10000 ms pass with registration never completed.
                clock.Advance(10000);
            }},
        {"dropped_while_connecting", {}, base, script(Handshake::Silence), {}, {}, true,
            [](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                ASSERT_TRUE(servers.Login().WaitForFrame(1, 5s));
                client.reset();
            }},
        {"disconnected_once_connected", {}, base, {}, {}, {}, true,
            [&](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                connected(servers, client);
                client->Disconnect();
            }},
        {"connection_lost_once_connected", {}, base, {}, {}, {}, true,
            [&](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                connected(servers, client);
                ASSERT_TRUE(servers.Base().WaitForFrame(18, 5s));
                // The join to Silent has reached the base and is left unanswered when the
                // connection is reset.
                servers.Base().Reset(1);
            }},
        {"dropped_once_connected", {}, base, {}, {}, {}, true,
            [&](FakePlatformSession& servers, std::shared_ptr<Vl2::IUserClient>& client, Vl2Test::ManualClock&) {
                connected(servers, client);
                client.reset();
            }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        connectFailures = m_journal.Count("session connect failed");
        // Every case gets its own clock and servers. Only the session callbacks and the journal
        // carry over.
        Vl2Test::ManualClock clock;
        FakePlatformSession servers(c.login, c.base, c.loginScript, c.baseScript);
        Vl2::ConnectParameters parameters = Vl2Test::LoopbackParameters(servers.Login().Port());
        parameters.gameName = "Drovik";
        if (c.prepare)
            c.prepare(servers, parameters);
        std::shared_ptr<Vl2::IUserClient> client = Vl2::IUserClient::Create(&m_sessionCallbacks, false, clock.Clock());
        auto game = client->CreateGameClient(&Callbacks(c.name));
        // The join is made before Connect, so it waits for the session in every case.
        game->Join("Silent", {});
        if (c.connects)
            client->Connect(parameters);
        if (c.end)
            c.end(servers, client, clock);
        const std::string failed = std::string(c.name) + " join failed";
        if (client)
        {
            // heard when the session stops, while the application still holds it
            ASSERT_TRUE(Eventually([&] { return client->IsStopped(); })) << m_trace.All();
            EXPECT_TRUE(m_journal.Wait(failed));
            // Releasing the client ends its threads, so a count of exactly 1 below also rules out
            // a second answer coming later.
            client.reset(); // the session's threads end here: nothing can follow
        }
        else
            EXPECT_TRUE(m_journal.Wait(failed));
        EXPECT_EQ(1u, m_journal.Count(failed));
        EXPECT_EQ(0u, m_journal.Count(std::string(c.name) + " joined"));
        // The base never answered, so the result stays at its undefined value.
        EXPECT_EQ(Vl2::USER_JOIN_GAME_UNDEF, game->GetJoinResult());
    }
}

TEST_F(GameTrafficSlowTest, ServiceClientsSendWhileTheServiceIsAvailable)
{
    BaseRole role = Role();
    // No service starts enabled, so service 8 is unavailable when its client is made.
    role.games.serviceStates = {};
    Connect(role);
    auto service = m_client->CreateServiceClient(8);
    // A second Create for the same type returns the same client and traces that it already exists.
    EXPECT_EQ(service, m_client->CreateServiceClient(8));
    EXPECT_TRUE(m_trace.Contains(" Already have this service client, ServiceType: 8"));
    std::vector<std::uint32_t> states;
    std::mutex statesMutex;
    service->SetStateHandler([&](std::uint32_t state) {
        std::lock_guard lock(statesMutex);
        states.push_back(state);
    });
    // Handlers are added B first and A second, yet A runs before B (checked below).
    for (const char* key : {"B", "A"})
        service->AddCommandHandler(key, [this, key](const Vl2::Command& command) {
            m_journal.Add(std::string(key) + " got " + std::to_string(command.GetType()));
        });

    // not available yet: dropped with a warning
    service->SendCommand(Vl2::Command(40, std::string("early")));
    EXPECT_TRUE(m_trace.Contains("Service is not available!!!"));
    // State 2 for service 8 is ignored: the handler only ever sees state 1.
    Send(TestSupport::SessionFrames::ServiceState(8, 2)); // ignored
    Send(TestSupport::SessionFrames::ServiceState(8, 1));
    ASSERT_TRUE(Eventually([&] { return service->GetState() == 1; }));
    service->SendCommand(Vl2::Command(41, std::string("now")));
    ASSERT_TRUE(m_journal.Wait("B got 41"));
    EXPECT_TRUE(m_journal.Has("A got 41"));
    const std::vector<std::string> lines = m_journal.Lines();
    EXPECT_LT(std::find(lines.begin(), lines.end(), "A got 41"), std::find(lines.begin(), lines.end(), "B got 41"));
    ASSERT_EQ(1u, Received(168).size());
    // Frame 168 carries service type 8, command 41 and length 5: the three text bytes and their
    // two length bytes.
    EXPECT_EQ(WireBuilder().U32(8).U8(41).U16(5).Text("now").Get(), Received(168).at(0));
    {
        std::lock_guard lock(statesMutex);
        EXPECT_EQ(std::vector<std::uint32_t>{1}, states);
    }

    // a state known before the client is made is given to it
    Send(TestSupport::SessionFrames::ServiceState(6, 1));
    // A state learned before its client exists is kept by the session and given to the client when
    // it is made.
    ASSERT_TRUE(Eventually([&] { return dynamic_cast<Vl2::UserClient&>(*m_client).IsServiceEnabled(6); }));
    EXPECT_EQ(1u, m_client->CreateServiceClient(6)->GetState());

    // released clients stay usable for their holders; a new one is made
    m_client->ReleaseModels();
    // After ReleaseModels the old client still works for those holding it, and Create makes a new
    // one.
    EXPECT_NE(service, m_client->CreateServiceClient(8));
    ExpectAlive(3);
}

TEST_F(GameTrafficSlowTest, ThemeListArrivesInPiecesAndOnRequestAgain)
{
    Connect();
    // An empty frame 30 reports whatever theme list the session holds: none at first, the full
    // list after the request.
    Send(30, {});
    ASSERT_TRUE(m_journal.Wait("themes")) << "no list yet: an empty one";
    m_client->RequestThemeList("Drovik");
    ASSERT_TRUE(m_journal.Wait("themes EastWind Bamboo Full FarAway SameSlot"));
    // RequestThemeList sends frame 17 with the game name.
    EXPECT_EQ(WireBuilder().Text("Drovik").Get(), Received(17).at(0));
    Send(30, {});
    EXPECT_TRUE(Eventually([&] {
        const auto lines = m_journal.Lines();
        return std::count(lines.begin(), lines.end(), "themes EastWind Bamboo Full FarAway SameSlot") == 2;
    }));
}

TEST_F(GameTrafficSlowTest, WebPagesAndCareerStatsReachTheApplication)
{
    Connect();
    m_client->RequestWebPage(3, true);
    // Frames 40 and 35 with result 0 reach the application, flagged. Frame 33 with result 2 is
    // only traced.
    Send(40, WireBuilder().U8(0).U8(3).U8(1).Text("https://pages.example/3").Get());
    Send(35, WireBuilder().U8(0).U8(4).Text("notice text").Get());
    Send(33, WireBuilder().U8(2).U8(5).Text("refused").Get());
    // Career-stats replies: code 0 with 3 data bytes reaches the application as result 0, code 2
    // arrives as result 3, and code 7 is unknown and only traced.
    Send(31, WireBuilder().Text("Drovik").U8(0).U16(3).U8(1).U8(2).U8(3).Get());
    Send(31, WireBuilder().Text("Drovik").U8(2).U16(0).Get());
    Send(31, WireBuilder().Text("Drovik").U8(7).U16(0).Get());
    ExpectAlive(4);
    const std::optional<PlatformFrame> request = m_servers->Base().WaitForFrame(40, 5s);
    ASSERT_TRUE(request);
    // The web page request frame carries 1, the page kind 3 and the flag as 1.
    EXPECT_EQ(WireBuilder().U8(1).U8(3).U8(1).Get(), request->payload);
    EXPECT_TRUE(m_journal.Has("web page https://pages.example/3 kind 3 flagged"));
    EXPECT_TRUE(m_journal.Has("web page notice text kind 4 flagged"));
    EXPECT_FALSE(m_journal.Has("web page refused kind 5"));
    EXPECT_TRUE(m_trace.Contains("   result :2, kind : 5"));
    EXPECT_TRUE(Eventually([&] { return m_journal.Has("career Drovik 3 bytes 0"); }));
    EXPECT_TRUE(m_journal.Has("career Drovik 0 bytes 3"));
    // the last reply is handled on the worker after the one waited for
    EXPECT_TRUE(Eventually([&] { return m_trace.Contains("Unknown reply career stats"); }));
}

TEST_F(GameTrafficSlowTest, AnnouncementsReachTheGamesTheyName)
{
    Connect();
    GameCallbacks& eastCallbacks = Callbacks("east");
    GameCallbacks& bambooCallbacks = Callbacks("bamboo");
    auto east = Joined(eastCallbacks, "EastWind", "east");
    auto bamboo = Joined(bambooCallbacks, "Bamboo", "bamboo");
    auto eastMessages = std::make_shared<SystemMessages>(m_journal, "east");
    auto bambooMessages = std::make_shared<SystemMessages>(m_journal, "bamboo");
    Game(east).AttachSystemMessageReceiver(eastMessages);
    Game(bamboo).AttachSystemMessageReceiver(bambooMessages);
    const std::uint16_t bambooGameId = bamboo->GetGameId();

    // a proclaim by game id takes the parameter's low 16 bits
    Send(36, WireBuilder().Wide(u"by game").U32(1).U8(1).U32(0x50000u + bambooGameId).U8(2).Get());
    // by theme id
    Send(36, WireBuilder().Wide(u"by theme").U32(1).U8(0).U32(123456).U8(2).Get());
    // a service announcement to all games, from the admin service
    Send(29, WireBuilder().U8(2).Wide(u"Admin").U8(1).U32(0).Wide(u"to all").U32(9).U8(2).Get());
    // scopes nobody knows
    Send(36, WireBuilder().Wide(u"lost").U32(1).U8(7).U32(0).U8(2).Get());
    Send(29, WireBuilder().U8(1).Wide(u"Svc").U8(9).U32(0).Wide(u"lost").U32(9).U8(2).Get());
    ExpectAlive(5);

    EXPECT_TRUE(m_journal.Has("bamboo announcement from 系統公告 kind 2: by game") ||
                m_journal.Has("bamboo announcement from " + Narrow(u"系統公告") + " kind 2: by game"));
    EXPECT_FALSE(m_journal.Has("east announcement from " + Narrow(u"系統公告") + " kind 2: by game"));
    EXPECT_TRUE(m_journal.Has("east announcement from " + Narrow(u"系統公告") + " kind 2: by theme"));
    EXPECT_TRUE(m_journal.Has("east announcement from Admin kind 3: to all"));
    EXPECT_TRUE(m_journal.Has("bamboo announcement from Admin kind 3: to all"));
    EXPECT_TRUE(m_trace.Contains("Unknown proclaim scope type"));
    EXPECT_TRUE(m_trace.Contains("Unknown announce scope type"));
}

TEST_F(GameTrafficSlowTest, RankingAndRouletteModelsTalkToTheirGame)
{
    Connect();
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    // a ranking command nested in pass command 12, to game index 2
    const auto ranking = [](std::uint8_t type, std::uint32_t key) {
        // A nested ranking command: game index 2, pass type 12, length 7 (a 1-byte type, a 2-byte
        // length and a 4-byte key), then the type and key.
        return WireBuilder().U32(2).U8(12).U16(7).U8(type).U16(4).U32(key).Get();
    };

    // made once; the first call sends the start request
    const std::shared_ptr<Vl2::RankingModel> model = Game(game).GetRankingModel();
    EXPECT_EQ(model, Game(game).GetRankingModel());
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(137, 1, 5s));
    EXPECT_EQ(std::vector<Bytes>{ranking(1, 0)}, Received(137));

    // the game's info command is answered with 15 and 14 carrying its key
    const Bytes info = WireBuilder().Wide(u"A").Wide(u"B").Text("s").U32(7).Get();
    Send(TestSupport::SessionFrames::Envelope(
        129, 2, 12, WireBuilder().U8(1).U16(static_cast<std::uint16_t>(info.size())).Bytes(info).Get()));
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(137, 3, 5s));
    EXPECT_EQ((std::vector<Bytes>{ranking(1, 0), ranking(15, 7), ranking(14, 7)}), Received(137));
    EXPECT_EQ(std::vector<std::u16string>{u"A B"}, model->GetMessages());

    // a ranking command cut short is traced and the session goes on
    Send(TestSupport::SessionFrames::Envelope(129, 2, 12, WireBuilder().U8(7).U16(1).U8(0).Get()));
    EXPECT_TRUE(Eventually([&] { return m_trace.Contains(" G2U_PASS_COMMAND_RANKING throws "); }));
    ExpectAlive(1);

    // roulette commands reach the model once it is made
    Send(TestSupport::SessionFrames::Envelope(129, 2, 11, WireBuilder().U8(69).U16(4).U32(5).Get()));
    // a ranking command after it marks the point the worker has passed
    Send(TestSupport::SessionFrames::Envelope(129, 2, 12, WireBuilder().U8(30).U16(0).Get()));
    std::vector<Vl2::Command> queued;
    EXPECT_TRUE(Eventually([&] {
        queued = model->TakeQueuedCommands();
        return !queued.empty();
    }));
    const std::shared_ptr<Vl2::RouletteModel> roulette = Game(game).GetRouletteModel();
    EXPECT_EQ(roulette, Game(game).GetRouletteModel());
    // The new roulette model starts at status 0, not the 5 sent earlier.
    EXPECT_EQ(0u, roulette->GetStatus());
    Send(TestSupport::SessionFrames::Envelope(129, 2, 11, WireBuilder().U8(69).U16(4).U32(6).Get()));
    EXPECT_TRUE(Eventually([&] { return roulette->GetStatus() == 6; }));
    // Type 70 with 1 byte is cut short, so the handler throws and traces it.
    Send(TestSupport::SessionFrames::Envelope(129, 2, 11, WireBuilder().U8(70).U16(1).U8(0).Get()));
    EXPECT_TRUE(Eventually([&] { return m_trace.Contains(" PassCommandHandler throws "); }));
    ExpectAlive(3);

    // chat-room messages and the game's announcements reach the open chat room
    const std::shared_ptr<Vl2::ChatroomModel> room = Game(game).GetChatroomModel();
    EXPECT_EQ(room, Game(game).GetChatroomModel());
    room->Open();
    // A chat record for theme 123456, passed to game index 2 as pass type 10.
    const Bytes chat = WireBuilder().U32(1).Wide(u"Bob").U32(0).U8(0).U16(0).Wide(u"hi").U32(123456).U8(2).Get();
    Send(TestSupport::SessionFrames::Envelope(
        129, 2, 10, WireBuilder().U8(0).U16(static_cast<std::uint16_t>(chat.size())).Bytes(chat).Get()));
    Send(36, WireBuilder().Wide(u"by theme").U32(1).U8(0).U32(123456).U8(2).Get());
    // Room message and theme proclaim both land in the open chat room.
    EXPECT_TRUE(Eventually([&] { return room->GetMessageCount() == 2; }));
    // the two travel on different threads of the session: either may come first
    std::vector<std::u16string> texts;
    Vl2::ChatroomModel::ChannelThemeChat entry;
    while (room->PopMessage(entry))
        texts.push_back(entry.message.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ((std::vector<std::u16string>{u"by theme", u"hi"}), texts);

    // once the game is left the model sends nothing more
    game->Leave();
    ASSERT_TRUE(m_journal.Wait("east left"));
    // After the leave, the model's request is only traced; the frame 137 count stays at 3.
    model->RequestStart();
    EXPECT_TRUE(m_trace.Contains("RankingCmdSender gameClient left!! Cmd : 1"));
    ExpectAlive(4);
    EXPECT_EQ(3u, Received(137).size());
}

// The models of a game not joined send nothing to a game index nobody has;
// the ranking model's start-up request waits for the join. Kept after its
// game client is gone, a model sends nothing and says so.
TEST_F(GameTrafficSlowTest, ModelsSendOnlyForAJoinedGame)
{
    BaseRole role = Role();
    // The base never answers this theme, so the test grants the join itself.
    role.games.themes.push_back({"Silent", u"", 1, 1, 0, false});
    Connect(role);
    GameCallbacks& callbacks = Callbacks("silent");
    std::shared_ptr<Vl2::IGameClient> game = m_client->CreateGameClient(&callbacks);
    game->Join("Silent", {});
    // the models on the application's interface, the same as the game's own
    const std::shared_ptr<Vl2::RankingModel> model = game->GetRankingModel();
    // Models taken through the interface are the ones the game keeps.
    EXPECT_EQ(model, Game(game).FindRankingModel());
    const std::shared_ptr<Vl2::RouletteModel> roulette = game->GetRouletteModel();
    EXPECT_EQ(roulette, Game(game).FindRouletteModel());
    const std::shared_ptr<Vl2::ChatroomModel> chatroom = game->GetChatroomModel();
    EXPECT_EQ(chatroom, Game(game).FindChatroomModel());
    ASSERT_TRUE(m_servers->Base().WaitForFrame(18, 5s));
    ExpectAlive(1);
    // While the join waits, the ranking start request is held back.
    EXPECT_TRUE(Received(137).empty()) << "held while the join waits";

    Send(TestSupport::SessionFrames::PermitJoin(0, 1, 1, "Silent", u""));
    ASSERT_TRUE(m_journal.Wait("silent joined"));
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(137, 1, 5s));
    // Once joined, the held start request goes to game index 1.
    EXPECT_EQ(std::vector<Bytes>{WireBuilder().U32(1).U8(12).U16(7).U8(1).U16(4).U32(0).Get()}, Received(137));

    // a game whose join failed: its model's start-up request is refused
    GameCallbacks& fullCallbacks = Callbacks("full");
    auto full = m_client->CreateGameClient(&fullCallbacks);
    full->Join("Full", {});
    ASSERT_TRUE(m_journal.Wait("full join failed"));
    // The model of a game whose join failed refuses its start request with a trace.
    const std::shared_ptr<Vl2::RankingModel> fullModel = full->GetRankingModel();
    EXPECT_TRUE(m_trace.Contains("RankingCmdSender gameClient not joined!! Cmd : 1"));

    // the game left and let go of: its model, still held, sends nothing
    game->Leave();
    ASSERT_TRUE(m_journal.Wait("silent left"));
    const std::weak_ptr<Vl2::IGameClient> watched = game;
    // The game client is released; the model still held must not reach it.
    game.reset();
    ASSERT_TRUE(Eventually([&] { return watched.expired(); }));
    model->RequestStart();
    EXPECT_TRUE(m_trace.Contains("RankingCmdSender gameClient gone!! Cmd : 1"));
    ExpectAlive(2);
    EXPECT_EQ(1u, Received(137).size());
    EXPECT_FALSE(m_trace.Contains("Assertion failed"));
    EXPECT_FALSE(m_trace.Contains("Thread throws an exception"));
}

// What the base cannot carry is refused at the call, on the caller's thread,
// and the caller is told; the session goes on.
TEST_F(GameTrafficSlowTest, CommandsAnEnvelopeCannotCarryAreRefusedAtTheCall)
{
    // Service 5 is enabled by Role, so only size limits can refuse its commands.
    Connect();
    auto service = m_client->CreateServiceClient(5);
    const auto command = [](std::uint32_t length) {
        Vl2::Command made(41);
        for (std::uint32_t i = 0; i < length; ++i)
            made.Write(std::uint8_t{'s'});
        return made;
    };
    // MaxEnvelopedContent bytes go; one more, and the Command's full capacity, are refused with
    // SendCommand returning false.
    EXPECT_TRUE(service->SendCommand(command(Vl2::BaseTransceiver::MaxEnvelopedContent)));
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(168, 1, 5s));
    for (std::uint32_t length : {Vl2::BaseTransceiver::MaxEnvelopedContent + 1, Vl2::Command::ContentCapacity})
        EXPECT_FALSE(service->SendCommand(command(length))) << length;
    EXPECT_TRUE(m_trace.Contains("Vl2::UserClient::QueueServiceCommand - Command content is too large"));

    // a game index the base cannot address, a diagnostic too long for a frame
    Vl2::UserClient& session = dynamic_cast<Vl2::UserClient&>(*m_client);
    // Index 0xFFFFFFFF and MAX_GAME_INDEX + 1 cannot be addressed, so both are refused before
    // queuing.
    EXPECT_FALSE(session.QueueGameCommand(0xFFFFFFFF, Vl2::Command(5)));
    EXPECT_FALSE(session.QueuePassCommandToGame(Vl2::MAX_GAME_INDEX + 1, Vl2::Command(5)));
    // 511 values fit a diagnostic frame and 512 do not.
    EXPECT_FALSE(session.QueueDiagnostic(2, std::vector<std::uint32_t>(512, 1)));
    EXPECT_TRUE(session.QueueDiagnostic(2, std::vector<std::uint32_t>(511, 1)));
    ExpectAlive(1);
    // Only the first service command reached the base; the refused game and pass commands sent
    // nothing.
    EXPECT_EQ(1u, Received(168).size());
    EXPECT_TRUE(Received(136).empty());
    EXPECT_TRUE(Received(137).empty());
    EXPECT_FALSE(m_trace.Contains("Check failed"));
    EXPECT_FALSE(m_trace.Contains("Assertion failed"));
    EXPECT_FALSE(m_trace.Contains("Thread throws an exception"));

    // once the session has ended nothing more is queued
    m_client->Disconnect();
    ASSERT_TRUE(m_journal.Wait("session disconnected"));
    // After the session ends, sending and requesting both return false.
    EXPECT_FALSE(service->SendCommand(command(1)));
    EXPECT_FALSE(m_client->RequestDepositValue());
}

// A base server that never ends its theme list: 1000 full frames (2.56 MB)
// of one serial, none marked last. The serial is dropped once past its
// bounds, the themes take no pooled chunks, and the next list arrives whole.
TEST_F(GameTrafficSlowTest, AThemeListThatNeverEndsIsDroppedAndTheSessionGoesOn)
{
    Connect();
    Orrin::SharedBufferChunkPool& pool = Orrin::SharedBufferChunkPool::Instance();
    const std::uint32_t chunksBefore = pool.GetAllocatedCount();
    // 102 empty themes, the first named, make a piece of exactly 2560 bytes. 1000 such pieces of
    // serial 1, none marked last, make 2.56 MB.
    std::vector<BaseTheme> themes(102);
    themes[0].themeName = "abc";
    const TestSupport::OutgoingFrame piece = TestSupport::SessionFrames::ThemeListPiece(1, false, themes);
    ASSERT_EQ(2560u, piece.payload.size());
    for (int i = 0; i < 1000; ++i)
        Send(piece);
    ExpectAlive(1);
    // The sequence is dropped once, with one warning, not once per piece.
    EXPECT_EQ(1u, m_trace.Count("WARNING: Vl2::SequenceReceiver::ReadPiece - Sequence passes its bounds, dropped"));
    // Fewer than 100 new pooled chunks show the 102,000 themes were not each given one.
    EXPECT_LT(pool.GetAllocatedCount(), chunksBefore + 100) << "102,000 themes took a chunk each";
    EXPECT_FALSE(m_journal.Has("themes abc"));

    // A new serial marked last is delivered whole after the dropped one.
    Send(TestSupport::SessionFrames::ThemeListPiece(2, true, {{"Fresh", u"", 1}}));
    EXPECT_TRUE(m_journal.Wait("themes Fresh"));
}

// A game server flooding the ranking model and a finance service flooding the
// store model with answers nobody asked for: the models keep their bounds,
// a malformed answer costs one trace line, and the session goes on.
TEST_F(GameTrafficSlowTest, RankingAndStoreFloodsKeepTheirBounds)
{
    Connect();
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    const std::shared_ptr<Vl2::RankingModel> ranking = game->GetRankingModel();
    const std::shared_ptr<Vl2::AppStoreModel> store = m_client->GetAppStoreModel();
    for (std::uint32_t i = 0; i < 1000; ++i)
    {
        // Type-30 ranking commands with keys 0 to 999, and 1000 store answers with an empty JSON
        // object.
        Send(TestSupport::SessionFrames::Envelope(129, 2, 12, WireBuilder().U8(30).U16(4).U32(i).Get()));
        Send(TestSupport::SessionFrames::Envelope(160, 5, 96, WireBuilder().Text("{}").Get()));
    }
    // career stats are answered on the worker, after the floods
    Send(31, WireBuilder().Text("Drovik").U8(0).U16(0).Get());
    ASSERT_TRUE(m_journal.Wait("career Drovik 0 bytes 0", 20s));
    ExpectAlive(1);

    // The ranking model keeps MaxQueuedCommands and counts the rest as dropped; the last one kept
    // carries key 999.
    EXPECT_EQ(1000u - Vl2::RankingModel::MaxQueuedCommands, ranking->GetDroppedCount());
    const std::vector<Vl2::Command> queued = ranking->TakeQueuedCommands();
    ASSERT_EQ(Vl2::RankingModel::MaxQueuedCommands, queued.size());
    EXPECT_EQ(WireBuilder().U32(999).Get(), Vl2Test::ContentBytes(queued.back()));
    EXPECT_EQ(Vl2::AppStoreModel::MaxEvents, store->GetEvents().size());
    std::size_t failures = 0;
    for (const std::string& line : m_trace.Texts())
        failures += line.starts_with("FINANCE_S2U_APP_STORE_PERMIT_PURCHASE Query AppStorePurchasePermission Fail.");
    EXPECT_EQ(1000u, failures) << "one line a malformed answer";
    // The full event queue is warned about once, not once per dropped event.
    EXPECT_EQ(1u, m_trace.Count("WARNING: Vl2::AppStoreModel::OnCommand - Event queue is full, the oldest are dropped"));
}

TEST_F(GameTrafficSlowTest, DiagnosticsTravelToTheGameAndBack)
{
    Vl2Test::ManualClock unused;
    BaseRole role = Role();
    m_servers = nullptr;
    TestSupport::PlatformScript baseScript;
    // The base script echoes diagnostics back to the client.
    baseScript.echoDiagnostics = true;
    m_servers = std::make_unique<FakePlatformSession>(
        TestSupport::LoginRole{}, role, TestSupport::PlatformScript{}, baseScript);
    m_client = Vl2::IUserClient::Create(&m_sessionCallbacks, false, m_clock.Clock());
    m_client->Connect(Vl2Test::LoopbackParameters(m_servers->Login().Port()));
    ASSERT_TRUE(m_journal.Wait("session connected"));
    GameCallbacks& callbacks = Callbacks("east");
    auto game = Joined(callbacks, "EastWind", "east");
    std::mutex mutex;
    std::vector<Vl2::DiagnosticInfo> received;
    Game(game).SetDiagnosticHandler([&](const Vl2::DiagnosticInfo& info) {
        std::lock_guard lock(mutex);
        received.push_back(info);
    });
    // The echo comes back for game index 2, typed GAME_INDEX, with the first tick 11 as sent.
    Game(game).SendDiagnostic({11, 22});
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(2u, received[0].index);
    EXPECT_EQ(Vl2::DiagnosticInfo::GAME_INDEX, received[0].type);
    ASSERT_GE(received[0].ticks.size(), 2u);
    EXPECT_EQ(11u, received[0].ticks[0]);
}

// Commands the client cannot place are traced and dropped; the session goes on.
TEST_F(GameTrafficSlowTest, CommandsTheClientCannotPlaceAreDroppedWithTheSessionAlive)
{
    Connect();
    struct Case
    {
        const char* name;
        std::uint8_t type;
        Bytes payload;
        const char* trace;
    };
    // Each case is one frame the client cannot act on. Game index 9 lies outside the session's
    // slots, index 5 is empty, leave index 40 lies beyond the slots, and theme 999 belongs to no
    // joined game.
    const Case cases[] = {
        {"unknown type", 26, {1, 2, 3}, "  commandType: 26, length: 3"},
        {"game index out of range", 128, WireBuilder().U32(9).U8(1).U16(0).Get(), "Invalid game index"},
        {"empty game slot", 128, WireBuilder().U32(5).U8(1).U16(0).Get(), "Game client not found"},
        {"pass to an empty slot", 129, WireBuilder().U32(6).U8(1).U16(1).U8(4).Get(), "Game client not found"},
        {"join permit nobody asked for", 18, WireBuilder().U8(0).U32(1).U32(5).Text("x").Wide(u"").Get(),
            "Vl2::UserClient::PermitJoinGame - Game client not found"},
        {"leave of an empty slot", 19,
            WireBuilder().U8(0).U32(7).U32(0).Text("x").U8(0).U32(0).U32(0xFFFFFFFF).U32(1).U8(0).Get(),
            "Game client not found"},
        {"leave beyond the slots", 19,
            WireBuilder().U8(0).U32(40).U32(0).Text("x").U8(0).U32(0).U32(0xFFFFFFFF).U32(1).U8(0).Get(),
            "Invalid game index"},
        {"exchange for no game", 28, WireBuilder().U8(0).U32(0).U32(1).U32(2).U32(3).U32(4).U32(999).Get(),
            "  ThemeId: 999"},
        {"service that passes nothing", 161, WireBuilder().U32(3).U8(0).U16(0).Get(), "Unknown service type"},
        {"service pass of another kind", 161, WireBuilder().U32(1).U8(4).U16(0).Get(), "Unknown command Type"},
        {"wrong diagnostic", 8, TestSupport::EncodeDiagnostic(1, 0, {1}), "Unknown diagnostic type"},
        {"diagnostic beyond the slots", 8, TestSupport::EncodeDiagnostic(3, 12, {1}), "Invalid game index"},
    };
    // Values from 101 up, so each ExpectAlive waits for its own answer.
    std::uint32_t value = 100;
    for (const Case& c : cases)
    {
        Send(c.type, c.payload);
        ExpectAlive(++value);
        // posted handlers run on the worker, after the direct answer
        EXPECT_TRUE(Eventually([&] { return m_trace.Contains(c.trace); })) << c.name << "\n" << m_trace.All();
    }
}

TEST_F(GameTrafficSlowTest, ServiceEventsPassedByAServiceReachTheApplication)
{
    Connect();
    // two plain events (kind 7 and 8), then an unknown kind ends the list
    const Bytes events = WireBuilder().U16(3).U8(7).U8(0).U16(0).U8(8).U8(0).U16(0).U8(99).Get();
    Send(TestSupport::SessionFrames::Envelope(161, 1, 0, events));
    ASSERT_TRUE(m_journal.Wait("service event 8"));
    EXPECT_TRUE(m_journal.Has("service event 7"));
    ExpectAlive(6);
}

TEST_F(GameTrafficSlowTest, TheGameSerialIsTheFirstWordOfItsFile)
{
    struct Case
    {
        const char* content; // nullptr: no file
        const char* serial;
    };
    // Leading blanks are skipped and the word is cut to 19 characters (A to S). A missing file, or
    // a word with a control character, gives an empty serial.
    const Case cases[] = {
        {"SERIAL-1 second", "SERIAL-1"},
        {"  ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "ABCDEFGHIJKLMNOPQRS"},
        {nullptr, ""},
        {"bad\x01word", ""},
    };
    for (const Case& c : cases)
    {
        // The folder is set before Connect, which reads it.
        m_installation = std::make_unique<TestSupport::TempFolder>();
        if (c.content)
            m_installation->Write("gamesn.dat", c.content);
        Connect();
        ASSERT_TRUE(m_servers->Base().WaitForFrame(24, 5s));
        EXPECT_EQ(WireBuilder().Text(c.serial).Get(), Received(24).at(0)) << (c.content ? c.content : "(none)");
        // The client is released before the servers, so each case starts with a fresh session.
        m_client->Disconnect();
        m_client.reset();
        m_servers.reset();
    }
}

TEST_F(GameTrafficSlowTest, CurrencyUpdatesChangeOnlyTheCreditsTheUserHas)
{
    Connect();
    // money, then amounts for type 2 (held) and 9 (not held)
    Send(25, WireBuilder()
                 .U32(777)
                 .U16(2)
                 .U32(2)
                 .Wide(u"gold")
                 .Text("0001A002")
                 .U32(41)
                 .U32(0)
                 .U64(0)
                 .Date(2024, 1, 1)
                 .U32(9)
                 .Wide(u"none")
                 .Text("0009")
                 .U32(5)
                 .U32(0)
                 .U64(0)
                 .Date(2024, 1, 1)
                 .Get());
    // Frame 24 updates credits for types 2 and 9. Only type 2, the one the user holds, is kept:
    // one credit, with the new name, code and numbers.
    Send(24, WireBuilder()
                 .U16(2)
                 .U32(2)
                 .Wide(u"Gold")
                 .Text("0002B003")
                 .U32(8)
                 .U64(99)
                 .U32(9)
                 .Wide(u"x")
                 .Text("y")
                 .U32(1)
                 .U64(1)
                 .Get());
    ExpectAlive(7);
    EXPECT_EQ(777u, m_client->GetMoney(1));
    EXPECT_EQ(41u, m_client->GetMoney(2));
    const Vl2::UserCurrenciesCredit credits = m_client->GetCurrencyCredits();
    ASSERT_EQ(1u, credits.credits.size());
    EXPECT_EQ("0002B003", credits.credits[0].prizeCode);
    EXPECT_EQ(8u, credits.credits[0].secondNumber);
    EXPECT_EQ(99u, credits.credits[0].number64);
    EXPECT_EQ(u"Gold", credits.credits[0].currencyName);
}

TEST_F(GameTrafficSlowTest, TheStoreModelHearsTheFinanceService)
{
    Connect();
    auto model = m_client->GetAppStoreModel();
    EXPECT_EQ(model, m_client->GetAppStoreModel());
    // Finance service 5, command 96, with a purchase-permission JSON answer.
    Send(TestSupport::SessionFrames::Envelope(
        160, 5, 96, WireBuilder().Text(R"({"result":1,"transactionId":"T1"})").Get()));
    ASSERT_TRUE(Eventually([&] { return !model->GetEvents().empty(); }));
    // The answer becomes event {1, 1}, and its transaction id is kept.
    EXPECT_EQ((Vl2::AppStoreEvent{1, 1}), model->GetEvents().at(0));
    EXPECT_EQ("T1", model->GetPurchasePermission().transactionId);

    // unbound, it hears nothing more; a new model binds again
    m_client->ReleaseModels();
    auto other = std::make_shared<Vl2::AppStoreModel>();
    other->Init(*m_client, {});
    Send(TestSupport::SessionFrames::Envelope(
        160, 5, 96, WireBuilder().Text(R"({"result":2,"transactionId":"T2"})").Get()));
    ASSERT_TRUE(Eventually([&] { return !other->GetEvents().empty(); }));
    EXPECT_EQ(1u, model->GetEvents().size());
    other->Release();
}

// Chat against the fake base playing the message service.
class ChatTrafficSlowTest : public GameTrafficSlowTest
{
protected:
    static constexpr std::uint32_t EastTheme = 123456;

    static BaseRole ChatRole()
    {
        BaseRole role = Role();
        // Services 1 and 5 start enabled, and the fake base answers chat as the message service.
        role.games.serviceStates = {{1, 1}, {5, 1}};
        role.games.chatService = true;
        return role;
    }

    Vl2::UserClient& Session() { return dynamic_cast<Vl2::UserClient&>(*m_client); }

    // A chat client of the game on the test's clock and calendar.
    std::shared_ptr<Vl2::ChatClient> OnTestClock(const std::shared_ptr<Vl2::IGameClient>& game)
    {
        // The chat client runs on its own clock and a fixed calendar time. The repeat window and
        // mute length move only with m_chatClock; a 60-second mute shows a release one minute
        // after that time.
        auto chat = std::make_shared<Vl2::ChatClient>(std::dynamic_pointer_cast<Vl2::UserClient>(m_client),
            std::dynamic_pointer_cast<Vl2::GameClient>(game), m_chatClock.Clock(),
            [] { return Orrin::DateTime::FromParts(2026, 3, 7, 10); });
        chat->Open();
        return chat;
    }

    // A message service command as the client sends it, in its envelope.
    static Bytes Up(std::uint8_t type, const std::u16string& name, std::uint32_t colour, std::uint8_t style,
        std::uint16_t kind, const std::u16string& text, std::uint32_t themeId = EastTheme)
    {
        // The chat record is wrapped as service 1, the command type and the record's length, with
        // EastWind's theme by default.
        const Bytes chat =
            WireBuilder().U32(0).Wide(name).U32(colour).U8(style).U16(kind).Wide(text).U32(themeId).U8(2).Get();
        return WireBuilder().U32(1).U8(type).U16(static_cast<std::uint16_t>(chat.size())).Bytes(chat).Get();
    }
    // A room message as sent with default colour, style and kind.
    static Bytes Room(const std::u16string& text) { return Up(6, u"Nick", 0xFFFFFFFF, 0, 0, text); }

    // Sends a last room message and waits for it: whatever was sent before
    // it has arrived, then.
    std::vector<Bytes> SentUpTo(Vl2::ChatClient& chat, const std::u16string& marker)
    {
        // The count taken before sending lets the wait skip marker frames from earlier calls.
        const std::size_t before = Received(168).size();
        chat.SendChatMessage(0xFFFFFFFF, 0, marker);
        EXPECT_TRUE(Eventually([&] {
            const std::vector<Bytes> sent = Received(168);
            // The marker is sent last, so once it arrives every earlier send has reached the base.
            return sent.size() > before && sent.back() == Room(marker);
        }));
        return Received(168);
    }

    static std::vector<std::u16string> Texts(Vl2::IChatClient& chat)
    {
        // Drains the client's queue; messages taken here are gone for later checks.
        std::vector<std::u16string> texts;
        Vl2::ThemeChat message;
        while (chat.PopMessage(message))
            texts.push_back(message.text);
        return texts;
    }

    // Kept apart from the session's clock so chat timing can move alone.
    Vl2Test::ManualClock m_chatClock;
};

TEST_F(ChatTrafficSlowTest, RoomMessagesAndWhispersGoOutWithEveryField)
{
    Connect(ChatRole());
    GameCallbacks& callbacks = Callbacks("east");
    auto chat = OnTestClock(Joined(callbacks, "EastWind", "east"));
    // 254 characters of text and 15 of a whisper name are the longest accepted; one more of
    // either, or 255 characters of whisper text, is refused and never sent.
    const std::u16string longest(254, u'長');
    const std::u16string longestName(15, u'名');

    chat->SendChatMessage(0xFF112233, 4, u"hello");
    chat->SendWhisper(1, u"psst", u"Bob");
    chat->SendChatMessage(0xFFFFFFFF, 0, longest);
    chat->SendChatMessage(0xFFFFFFFF, 0, longest + u'長');
    chat->SendWhisper(0, u"hi", longestName);
    chat->SendWhisper(0, u"hi", longestName + u'名');
    chat->SendWhisper(0, longest + u'長', u"Bob");
    // A whisper goes as type 7, named after its target, with colour 0xFF5B5BFD and kind 1, keeping
    // its style.
    const std::vector<Bytes> expected = {
        Up(6, u"Nick", 0xFF112233, 4, 0, u"hello"),
        Up(7, u"Bob", 0xFF5B5BFD, 1, 1, u"psst"),
        Room(longest),
        Up(7, longestName, 0xFF5B5BFD, 0, 1, u"hi"),
        Room(u"end"),
    };
    EXPECT_EQ(expected, SentUpTo(*chat, u"end"));
}

TEST_F(ChatTrafficSlowTest, ARoomMessageRepeatingOneOfTheLastThreeWithin30SecondsIsRefused)
{
    Connect(ChatRole());
    GameCallbacks& callbacks = Callbacks("east");
    auto chat = OnTestClock(Joined(callbacks, "EastWind", "east"));
    struct Step
    {
        std::uint64_t advance;
        std::u16string text;
        bool sent;
    };
    // Trace of the last three room texts: A; A refused; B at +1000 ms (A, B); C; D (B, C, D); A
    // again (C, D, A); B (D, A, B). D was sent at 1000 ms. At 31000 ms it is exactly 30000 ms old
    // and still refused; at 31001 ms it goes.
    const Step steps[] = {
        {0, u"A", true},
        {0, u"A", false},
        {1000, u"B", true},
        {0, u"C", true},
        {0, u"D", true},
        {0, u"A", true},      // A has left the last three
        {0, u"B", true},      // so has B, now the list is D, A, B
        {30000, u"D", false}, // 30 s after D: still within
        {1, u"D", true},
    };
    std::vector<Bytes> expected;
    std::vector<std::u16string> refusals;
    for (const Step& step : steps)
    {
        m_chatClock.Advance(step.advance);
        chat->SendChatMessage(0xFFFFFFFF, 0, step.text);
        if (step.sent)
            expected.push_back(Room(step.text));
        else
            refusals.push_back(u"請勿重覆發言。");
    }
    // whispers are not checked and do not count
    chat->SendWhisper(0, u"D", u"Bob");
    chat->SendWhisper(0, u"D", u"Bob");
    expected.push_back(Up(7, u"Bob", 0xFF5B5BFD, 0, 1, u"D"));
    expected.push_back(Up(7, u"Bob", 0xFF5B5BFD, 0, 1, u"D"));
    expected.push_back(Room(u"end"));
    EXPECT_EQ(expected, SentUpTo(*chat, u"end"));
    EXPECT_EQ(refusals, Texts(*chat));
}

TEST_F(ChatTrafficSlowTest, NothingIsSentWhileMutedOrWhileTheServiceIsOff)
{
    Connect(ChatRole());
    GameCallbacks& callbacks = Callbacks("east");
    auto chat = OnTestClock(Joined(callbacks, "EastWind", "east"));
    // Service command 1 with 60 mutes for 60 s: the notice comes once, then again for each send
    // while muted, three in all.
    chat->OnServiceCommand(1, Vl2Test::MakeCommand(1, WireBuilder().U32(60).Get()));
    const std::u16string notice = u"您已經被禁言，解除時間為 2026/03/07 10:01:00";
    chat->SendChatMessage(0xFFFFFFFF, 0, u"muted");
    chat->SendWhisper(0, u"muted", u"Bob");
    EXPECT_EQ((std::vector<std::u16string>{notice, notice, notice}), Texts(*chat)) << "the notice, and again per send";
    // 60001 ms on the chat clock ends the mute, so "free" goes out.
    m_chatClock.Advance(60001);
    chat->SendChatMessage(0xFFFFFFFF, 0, u"free");

    Send(TestSupport::SessionFrames::ServiceState(1, 0));
    ASSERT_TRUE(Eventually([&] { return !Session().IsServiceEnabled(1); }));
    // With service 1 off, both sends are refused with the same notice, one each.
    chat->SendChatMessage(0xFFFFFFFF, 0, u"off");
    chat->SendWhisper(0, u"off", u"Bob");
    EXPECT_EQ(
        (std::vector<std::u16string>{u"目前訊息伺服器未開啟，請稍後嘗試。", u"目前訊息伺服器未開啟，請稍後嘗試。"}),
        Texts(*chat));
    chat->Close();
    // A send refused while closed leaves no notice.
    chat->SendChatMessage(0xFFFFFFFF, 0, u"off");
    chat->Open();
    EXPECT_EQ(0u, chat->GetMessageCount()) << "a closed client is not told";

    Send(TestSupport::SessionFrames::ServiceState(1, 1));
    ASSERT_TRUE(Eventually([&] { return Session().IsServiceEnabled(1); }));
    // Only "free" and the marker reach the base; the refused sends never go, even after the
    // service returns.
    EXPECT_EQ((std::vector<Bytes>{Room(u"free"), Room(u"end")}), SentUpTo(*chat, u"end"));
}

TEST_F(ChatTrafficSlowTest, ChatBetweenTheClientAndTheServer)
{
    Connect(ChatRole());
    GameCallbacks& eastCallbacks = Callbacks("east");
    GameCallbacks& bambooCallbacks = Callbacks("bamboo");
    auto east = Joined(eastCallbacks, "EastWind", "east");
    auto bamboo = Joined(bambooCallbacks, "Bamboo", "bamboo");
    const std::shared_ptr<Vl2::IChatClient> eastChat = east->GetChatClient();
    EXPECT_EQ(eastChat, east->GetChatClient());
    const std::shared_ptr<Vl2::IChatClient> bambooChat = bamboo->GetChatClient();
    eastChat->Open();
    bambooChat->Open();
    const auto waitFor = [](Vl2::IChatClient& chat, std::size_t count) {
        return Eventually([&] { return chat.GetMessageCount() >= count; });
    };

    // the room hears the message back; whispers reach the user or are refused
    eastChat->SendChatMessage(0xFF112233, 4, u"hello room");
    // A whisper to a user who is not online comes back as a system message; one to the session's
    // own name comes back as a whisper.
    eastChat->SendWhisper(1, u"psst", u"Ghost");
    eastChat->SendWhisper(1, u"note to self", u"Nick");
    ASSERT_TRUE(waitFor(*eastChat, 3));
    EXPECT_EQ(Up(6, u"Nick", 0xFF112233, 4, 0, u"hello room"), Received(168).at(0));
    std::vector<Vl2::ThemeChat> heard(3);
    for (Vl2::ThemeChat& message : heard)
        ASSERT_TRUE(eastChat->PopMessage(message));
    EXPECT_EQ((Vl2::ThemeChat{0, u"Nick", 0xFF112233, 4, 0, u"hello room", EastTheme, 2}), heard[0]);
    EXPECT_EQ((Vl2::ThemeChat{0, u"系統訊息", 0xFF00FFFF, 0, 1, u"使用者 Ghost 不在線上", EastTheme, 2}), heard[1]);
    EXPECT_EQ((Vl2::ThemeChat{0, u"Nick", 0xFF5B5BFD, 1, 1, u"note to self", EastTheme, 2}), heard[2]);
    // messages of a theme reach only its game: bamboo hears just its own
    bambooChat->SendChatMessage(0xFFFFFFFF, 0, u"bamboo here");
    ASSERT_TRUE(waitFor(*bambooChat, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"bamboo here"}, Texts(*bambooChat));
    // Bamboo's message carries bamboo's theme, so east hears nothing.
    EXPECT_EQ(0u, eastChat->GetMessageCount());

    // a mute reaches every game and holds the sends back; the admin's unmute ends it
    Send(TestSupport::SessionFrames::Envelope(160, 1, 1, WireBuilder().U32(60).Get()));
    ASSERT_TRUE(waitFor(*eastChat, 1));
    ASSERT_TRUE(waitFor(*bambooChat, 1));
    const std::vector<std::u16string> notices = Texts(*eastChat);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(0u, notices[0].rfind(u"您已經被禁言，解除時間為 ", 0));
    EXPECT_EQ(notices, Texts(*bambooChat));
    eastChat->SendChatMessage(0xFFFFFFFF, 0, u"held back");
    EXPECT_EQ(notices, Texts(*eastChat));
    // Command 2 ends the mute for both games.
    Send(TestSupport::SessionFrames::Envelope(160, 2, 1, {}));
    ASSERT_TRUE(waitFor(*bambooChat, 1));
    ASSERT_TRUE(waitFor(*eastChat, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"禁言期限已到，解除禁言。"}, Texts(*eastChat));
    EXPECT_EQ(std::vector<std::u16string>{u"禁言期限已到，解除禁言。"}, Texts(*bambooChat));
    eastChat->SendChatMessage(0xFFFFFFFF, 0, u"free again");
    ASSERT_TRUE(waitFor(*eastChat, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"free again"}, Texts(*eastChat));

    // a quick-send mute names its theme: only that game hears it
    Send(TestSupport::SessionFrames::Envelope(160, 1, 131, WireBuilder().U32(bamboo->GetThemeId()).U32(2000).Get()));
    Send(TestSupport::SessionFrames::Envelope(160, 2, 1, {}));
    ASSERT_TRUE(waitFor(*bambooChat, 2));
    ASSERT_TRUE(waitFor(*eastChat, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"禁言期限已到，解除禁言。"}, Texts(*eastChat));
    const std::vector<std::u16string> bambooTexts = Texts(*bambooChat);
    ASSERT_EQ(2u, bambooTexts.size());
    EXPECT_EQ(0u, bambooTexts[0].rfind(u"因為您快速發言而被禁言，解除時間為 ", 0));

    // the game's announcements are chat system messages too
    Send(36, WireBuilder().Wide(u"by theme").U32(1).U8(0).U32(EastTheme).U8(2).Get());
    ASSERT_TRUE(waitFor(*eastChat, 1));
    Vl2::ThemeChat announcement;
    ASSERT_TRUE(eastChat->PopMessage(announcement));
    EXPECT_EQ(u"系統公告", announcement.senderName);
    EXPECT_EQ(u"by theme", announcement.text);

    // a chat command cut short is traced; the service's own client still gets it
    std::mutex typesMutex;
    std::vector<std::uint32_t> types;
    // The handler is added now, so it sees only commands from here on.
    auto service = m_client->CreateServiceClient(1);
    service->AddCommandHandler("chat", [&](const Vl2::Command& command) {
        std::lock_guard lock(typesMutex);
        types.push_back(command.GetType());
    });
    // A 3-byte content too short for the chat command makes the chat handling throw. The trace
    // gives a header line and a detail line, and chat keeps working.
    Send(TestSupport::SessionFrames::Envelope(160, 1, 129, {1, 2, 3}));
    // the detail line comes after the header
    EXPECT_TRUE(Eventually([&] { return m_trace.Contains("  serviceType: 1, commandType: 129, contentLength: 3"); }));
    EXPECT_TRUE(m_trace.Contains("Vl2::UserClient::OnServiceCommand - Chat command throws"));
    eastChat->SendChatMessage(0xFFFFFFFF, 0, u"still here");
    ASSERT_TRUE(waitFor(*eastChat, 1));
    EXPECT_EQ(std::vector<std::u16string>{u"still here"}, Texts(*eastChat));
    // the service client hears each command after the chat clients
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(typesMutex);
        return types == std::vector<std::uint32_t>{129, 129};
    }));
    service->RemoveCommandHandler("chat");

    // closed, the room's messages are dropped
    eastChat->Close();
    eastChat->SendChatMessage(0xFFFFFFFF, 0, u"unheard");
    bambooChat->SendChatMessage(0xFFFFFFFF, 0, u"marker");
    // Bamboo's marker arriving shows the server has answered by then. East, closed at the time,
    // kept nothing.
    ASSERT_TRUE(waitFor(*bambooChat, 1));
    eastChat->Open();
    EXPECT_EQ(0u, eastChat->GetMessageCount());
}
}
