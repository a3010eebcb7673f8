// The store model's answers parsed from byte fixtures.

#include "TestHelpers.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"
#include "Vl2/AppStoreModel.h"
#include "Vl2/JsonFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2::AppStoreEvent;
using Vl2Test::TraceCapture;

using Vl2Test::MakeCommand;

// Wraps the JSON text as the command's single text field, encoded by WireBuilder::Text.
Vl2::Command JsonAnswer(std::uint8_t type, const std::string& json)
{
    return MakeCommand(type, WireBuilder().Text(json).Get());
}

// Product1 has a non-ASCII description and a bonus held as an escaped JSON string. Product2 has no
// bonusJson, and Title is the list title used throughout.
const std::string Product1 =
    R"({"reserved":0,"productName":"gems10","description":"十顆寶石","priceInCents":99,"bonusJson":"{\"x\":1}"})";
const std::string Product2 = R"({"reserved":1,"productName":"gems50","description":"d","priceInCents":450})";
const std::string Title = R"({"status":1,"remainingQuota":20,"renewTime":"2026-12-31 23:00:00"})";

TEST(AppStoreModelTest, JsonAnswersBecomeRecordsAndEvents)
{
    struct Case
    {
        const char* name;
        std::uint8_t type;
        std::string json;
        AppStoreEvent event;
        std::int32_t result; // permission or quota result kept
        std::string text;    // transaction id or product id kept
        const char* trace;   // nullptr: no warning
    };
    // Types 96 and 100 both yield event type 1 and type 98 yields event type 3. The event's second
    // value is 1 for a complete record and -1 when a key was missing or the text was not JSON.
    const Case cases[] = {
        {"permission", 96, R"({"result":1,"transactionId":"T1"})", {1, 1}, 1, "T1", nullptr},
        {"permission without id", 96, R"({"result":1})", {1, -1}, 1, "",
            "FINANCE_S2U_APP_STORE_PERMIT_PURCHASE Query AppStorePurchasePermission Fail."},
        {"permission, second form", 100, R"({"result":1})", {1, -1}, 1, "",
            "FINANCE_S2U_APP_STORE_PERMIT_PURCHASE_FOR_Kesh Query AppStorePurchasePermission Fail."},
        {"permission not JSON", 96, "x", {1, -1}, -1, "", "JsonInfo: null"},
        {"quota", 98, R"({"productId":"P","result":0})", {3, 1}, 0, "P", nullptr},
        {"quota without result", 98, R"({"productId":"P"})", {3, -1}, -1, "P",
            "FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK Query ApproveQuotaResult Fail."},
    };
    for (const Case& c : cases)
    {
        TraceCapture trace;
        auto model = std::make_shared<Vl2::AppStoreModel>();
        model->OnCommand(JsonAnswer(c.type, c.json));
        EXPECT_EQ(std::vector<AppStoreEvent>{c.event}, model->GetEvents()) << c.name;
        // Event type 1 marks a permission answer, whose result and transaction id are kept; the
        // other cases are quota answers.
        if (c.event.eventType == 1)
        {
            EXPECT_EQ(c.result, model->GetPurchasePermission().result) << c.name;
            EXPECT_EQ(c.text, model->GetPurchasePermission().transactionId) << c.name;
        }
        else
        {
            EXPECT_EQ(c.result, model->GetQuotaResult().result) << c.name;
            EXPECT_EQ(c.text, model->GetQuotaResult().productId) << c.name;
        }
        // A case without an expected line must produce no WARNING at all.
        if (c.trace)
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name << "\n" << trace.All();
        else
            EXPECT_EQ(0, trace.LevelOf("WARNING")) << c.name << "\n" << trace.All();
    }
}

// The list payload is a 32-bit serial, a last-piece flag, a 16-bit item count, the item texts and,
// on the last piece, the title. A piece without the flag gives no event.
TEST(AppStoreModelTest, AProductListOfTheFirstFormIsTakenOnlyWhole)
{
    auto model = std::make_shared<Vl2::AppStoreModel>();
    Vl2::AppStoreProductListTitle title;
    std::vector<Vl2::AppStoreProductInfo> products;
    // Before any complete list has arrived there is none to return.
    EXPECT_FALSE(model->GetProductList(title, products));

    // a piece without the last flag is dropped
    model->OnCommand(MakeCommand(97, WireBuilder().U32(1).U8(0).U16(1).Text(Product1).Get()));
    EXPECT_TRUE(model->GetEvents().empty());

    // This last piece alone carries both products and the title, so the list is whole and one
    // event {2, 1} is raised.
    model->OnCommand(
        MakeCommand(97, WireBuilder().U32(1).U8(1).U16(2).Text(Product1).Text(Product2).Text(Title).Get()));
    EXPECT_EQ((std::vector<AppStoreEvent>{{2, 1}}), model->GetEvents());
    ASSERT_TRUE(model->GetProductList(title, products));
    ASSERT_EQ(2u, products.size());
    EXPECT_EQ("gems10", products[0].productName);
    // The description is kept as UTF-16 text.
    EXPECT_EQ(u"十顆寶石", products[0].description);
    EXPECT_EQ(99, products[0].priceInCents);
    // The escaped bonus string is unescaped into plain JSON text.
    EXPECT_EQ(R"({"x":1})", products[0].bonusJson);
    EXPECT_EQ("", products[1].bonusJson) << "a product without a bonus is kept";
    EXPECT_EQ(450, products[1].priceInCents);
    EXPECT_EQ(1, title.status);
    EXPECT_EQ(20, title.remainingQuota);
    EXPECT_EQ("2026-12-31 23:00:00", title.renewTime.ToString());
}

TEST(AppStoreModelTest, ARenewTimeThatIsNoDateTimeKeepsTheMinimumDate)
{
    // A number, a string that is not a date-time, and a string with an escape are each rejected as
    // renewTime, which keeps its minimum value.
    for (const std::string renew : {R"(12345)", R"("soon")", R"("\u00d610510")"})
    {
        TraceCapture trace;
        Vl2::AppStoreProductListTitle title;
        Vl2::JsonValue json;
        ASSERT_TRUE(json.Parse(R"({"status":1,"remainingQuota":2,"renewTime":)" + renew + "}").succeeded);
        EXPECT_FALSE(title.TryParseJson(json)) << renew;
        EXPECT_EQ("1400-01-01 00:00:00", title.renewTime.ToString()) << renew;
        EXPECT_EQ(2, title.remainingQuota) << "the other keys are read";
        EXPECT_TRUE(trace.Contains("value convert failed: renewTime;")) << renew;
    }
}

TEST(AppStoreModelTest, AProductListOfTheSecondFormMayComeInPieces)
{
    auto model = std::make_shared<Vl2::AppStoreModel>();
    const std::string item =
        R"({"object":{"reserved":0,"productName":"p1","description":"d","priceInCents":5,"bonusJson":"","prizeCode":"0001A002"}})";
    // In the second form a piece without the last flag is kept until the piece with the same
    // serial that completes it.
    model->OnCommand(MakeCommand(99, WireBuilder().U32(7).U8(0).U16(1).Text(item).Get()));
    EXPECT_TRUE(model->GetEvents().empty());
    // The earlier piece's one item plus these two make three products. The item that is not JSON
    // stays in the list with default fields.
    model->OnCommand(MakeCommand(99, WireBuilder().U32(7).U8(1).U16(2).Text(item).Text("not json").Text(Title).Get()));
    Vl2::AppStoreProductListTitle title;
    std::vector<Vl2::AppStoreProductInfoV2> products;
    ASSERT_TRUE(model->GetProductListV2(title, products));
    ASSERT_EQ(3u, products.size());
    EXPECT_EQ("0001A002", products[0].prizeCode);
    EXPECT_EQ("", products[2].productName) << "an item that is no JSON is kept with defaults";
    EXPECT_EQ(20, title.remainingQuota);
    EXPECT_EQ((std::vector<AppStoreEvent>{{AppStoreEvent::PRODUCT_LIST_V2, 1}}), model->GetEvents());

    // the receiver starts over: a late copy of serial 7 is ignored
    model->OnCommand(MakeCommand(99, WireBuilder().U32(7).U8(1).U16(0).Text(Title).Get()));
    // A piece repeating a serial that has already completed adds no event.
    EXPECT_EQ(1u, model->GetEvents().size());
}

TEST(AppStoreModelTest, ShortOrUnknownAnswersChangeNothing)
{
    TraceCapture trace;
    auto model = std::make_shared<Vl2::AppStoreModel>();
    // Each of these payloads ends before the fields the model reads: a list counting two items
    // that holds one, or a last piece with no title. Each is expected to throw.
    const Vl2::Command shortAnswers[] = {
        MakeCommand(96, WireBuilder().U16(10).Text("ab").Get()), MakeCommand(98, {}),
        MakeCommand(97, WireBuilder().U32(1).U8(1).U16(2).Text(Product1).Get()),
        MakeCommand(97, WireBuilder().U32(1).U8(1).U16(0).Get()), // no title
    };
    for (const Vl2::Command& command : shortAnswers)
        EXPECT_THROW(model->OnCommand(command), Orrin::Exception) << command.ToString();
    // An unknown type 105 is traced with its type and length; type 50 passes silently. Neither
    // raises an event or changes the permission result from its default of -1.
    model->OnCommand(MakeCommand(105, {1, 2, 3}));
    model->OnCommand(MakeCommand(50, {1}));
    EXPECT_TRUE(model->GetEvents().empty());
    EXPECT_EQ(-1, model->GetPurchasePermission().result);
    EXPECT_TRUE(trace.Contains("  cmdType: 105, contentLength: 3"));
    EXPECT_FALSE(trace.Contains("cmdType: 50"));
}

// However many of its keys fail, a malformed record costs one trace line: a
// server's list of empty entries cannot multiply the trace.
TEST(AppStoreModelTest, AMalformedRecordIsTracedInOneLine)
{
    const std::string emptyV2 = R"({"object":{}})";
    struct Case
    {
        const char* name;
        Vl2::Command answer;
        const char* line; // the start of the one line
    };
    // Each line lists every missing key, then every key that failed to convert, or "-" when none
    // did. The permission and quota lines also end with the JSON text.
    const Case cases[] = {
        {"empty product, first form", MakeCommand(97, WireBuilder().U32(1).U8(1).U16(1).Text("{}").Text(Title).Get()),
            "WARNING: Vl2::AppStoreProductInfo::TryParseJson - Record incomplete; value not exists: reserved, "
            "productName, description, priceInCents, bonusJson; value convert failed: -; JsonInfo: {}"},
        {"empty product, second form",
            MakeCommand(99, WireBuilder().U32(1).U8(1).U16(1).Text(emptyV2).Text(Title).Get()),
            "WARNING: Vl2::AppStoreProductInfoV2::TryParseJson - Record incomplete; value not exists: reserved, "
            "productName, description, priceInCents, bonusJson, prizeCode;"},
        {"product that is no JSON", MakeCommand(99, WireBuilder().U32(2).U8(1).U16(1).Text("x").Text(Title).Get()),
            "WARNING: Vl2::AppStoreProductInfoV2::TryParseJson - Record incomplete;"},
        {"title of wrong kinds",
            MakeCommand(99, WireBuilder().U32(3).U8(1).U16(0).Text(R"({"status":"a","remainingQuota":[1]})").Get()),
            "WARNING: Vl2::AppStoreProductListTitle::TryParseJson - Record incomplete; value not exists: renewTime; "
            "value convert failed: status, remainingQuota;"},
        {"empty permission", JsonAnswer(96, "{}"),
            "FINANCE_S2U_APP_STORE_PERMIT_PURCHASE Query AppStorePurchasePermission Fail. value not exists: result, "
            "transactionId; value convert failed: -; JsonInfo: {}"},
        {"empty quota", JsonAnswer(98, "{}"),
            "FINANCE_S2U_APP_STORE_APPROVE_QUOTA_CHECK Query ApproveQuotaResult Fail. value not exists: productId, "
            "result;"},
    };
    for (const Case& c : cases)
    {
        TraceCapture trace;
        auto model = std::make_shared<Vl2::AppStoreModel>();
        model->OnCommand(c.answer);
        const std::vector<std::string> lines = trace.Texts();
        ASSERT_EQ(1u, lines.size()) << c.name << "\n" << trace.All();
        // rfind with position 0 returning 0 checks that the line starts with the expected text.
        EXPECT_EQ(0u, lines[0].rfind(c.line, 0)) << c.name << "\n" << lines[0];
        // A malformed record still yields its one event.
        EXPECT_EQ(1u, model->GetEvents().size()) << c.name << ": the answer is still taken";
    }
}

// A list of malformed records costs a bounded number of lines per command:
// the first few records are traced, one line counts the rest, and every
// record is still taken.
TEST(AppStoreModelTest, AListOfMalformedRecordsCostsABoundedNumberOfLinesPerCommand)
{
    // Each command traces at most Traced failing records in full, then one line counting the rest.
    // With 1000 empty texts and a failing title, 1001 records fail and the last line reports 1001
    // - Traced more.
    constexpr std::uint16_t Traced = Vl2::JsonFields::RecordTraceLimit::MaxRecordLines;
    struct Case
    {
        const char* name;
        std::uint8_t type;
        const char* item;
        std::uint16_t count; // items in the one piece
        std::size_t products;
    };
    const Case cases[] = {
        // the most empty texts one command holds, beside a title of its own
        {"first_form_full_command_of_empty_texts", 97, "", 1000, 1000},
        {"second_form_empty_objects", 99, R"({"object":{}})", 40, 40},
        {"second_form_just_over_the_bound", 99, "x", Traced, Traced},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        auto model = std::make_shared<Vl2::AppStoreModel>();
        WireBuilder list;
        list.U32(1).U8(1).U16(c.count);
        // The title appended after the items is "{}" and fails too, so count + 1 records fail in
        // each case.
        for (std::uint16_t i = 0; i < c.count; ++i)
            list.Text(c.item);
        // the title is one more record that fails
        model->OnCommand(MakeCommand(c.type, list.Text("{}").Get()));
        // Traced full lines plus the one summary line, whatever the count. The just-over case has
        // Traced + 1 failures, leaving one record for the summary.
        const std::vector<std::string> lines = trace.Texts();
        ASSERT_EQ(Traced + 1u, lines.size()) << trace.All();
        for (std::size_t i = 0; i < Traced; ++i)
            EXPECT_NE(std::string::npos, lines[i].find("Record incomplete")) << lines[i];
        EXPECT_EQ("WARNING: Vl2::AppStoreModel::OnCommand - " + std::to_string(c.count + 1 - Traced) +
                      " more incomplete records not traced",
            lines.back());
        Vl2::AppStoreProductListTitle title;
        std::vector<Vl2::AppStoreProductInfo> first;
        std::vector<Vl2::AppStoreProductInfoV2> second;
        // Every record is kept in the list, however many failed to parse.
        EXPECT_TRUE(c.type == 97 ? model->GetProductList(title, first) : model->GetProductListV2(title, second));
        EXPECT_EQ(c.products, c.type == 97 ? first.size() : second.size());
    }

    // Each command has its own bound: the next one traces its records again.
    TraceCapture trace;
    auto model = std::make_shared<Vl2::AppStoreModel>();
    // Two commands each carry one failing item and a valid title; each gives one line, so the
    // bound is counted per command.
    for (std::uint32_t serial = 1; serial <= 2; ++serial)
        model->OnCommand(MakeCommand(99, WireBuilder().U32(serial).U8(1).U16(1).Text("x").Text(Title).Get()));
    EXPECT_EQ(2u, trace.Texts().size()) << trace.All();
}

// Events wait for the application; a server answering unasked pushes the
// oldest out, and the model says so once until the application takes them.
TEST(AppStoreModelTest, TheEventQueueKeepsTheLatestEvents)
{
    TraceCapture trace;
    auto model = std::make_shared<Vl2::AppStoreModel>();
    const Vl2::Command permission = JsonAnswer(96, R"({"result":1,"transactionId":"T1"})");
    const Vl2::Command quota = JsonAnswer(98, R"({"productId":"P","result":0})");
    // Filling the queue to MaxEvents with permission events, then adding two quota events, pushes
    // out the two oldest permission events.
    for (std::size_t i = 0; i < Vl2::AppStoreModel::MaxEvents; ++i)
        model->OnCommand(permission);
    model->OnCommand(quota);
    model->OnCommand(quota);
    std::vector<AppStoreEvent> events = model->TakeEvents();
    ASSERT_EQ(Vl2::AppStoreModel::MaxEvents, events.size());
    EXPECT_EQ((AppStoreEvent{1, 1}), events.front()) << "the two oldest went";
    EXPECT_EQ((AppStoreEvent{3, 1}), events.back());
    EXPECT_EQ((AppStoreEvent{3, 1}), events[events.size() - 2]);
    // The full-queue warning appears once for both overflows.
    EXPECT_EQ(1u, trace.Count("WARNING: Vl2::AppStoreModel::OnCommand - Event queue is full, the oldest are dropped"));
    // TakeEvents emptied the queue, so the next answer leaves a single event.
    model->OnCommand(quota);
    EXPECT_EQ((std::vector<AppStoreEvent>{{3, 1}}), model->GetEvents());
}
}
