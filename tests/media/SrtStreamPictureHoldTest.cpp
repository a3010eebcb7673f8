#include <SrtStream/SrtStreamPictureHold.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using Selvane::SrtStreamPictureHold;

namespace
{
struct Steps
{
    const char* name;
    // What the decoder meets, in order: "G<n>" a good picture n, "K<n>" a good
    // key picture n, "C" a damaged picture, "P" a damaged packet, "+<ms>" time
    // passing.
    const char* input;
    // What the hold answers for each picture: "<n>" picture n is shown, "h<n>"
    // the held copy of picture n stands in, "-" nothing is shown, and for a
    // damaged picture "F" flush the decoder or "." not.
    const char* output;
};

void PrintTo(const Steps& steps, std::ostream* out)
{
    *out << steps.name;
}

// Pictures of 2 × 1 pixels whose every byte is their number.
std::vector<std::uint8_t> FilledPicture(int n)
{
    return std::vector<std::uint8_t>(2 * 1 * 4, static_cast<std::uint8_t>(n));
}

std::string Answers(const char* input)
{
    SrtStreamPictureHold hold;
    std::int64_t now = 1000;
    std::vector<std::uint8_t> last; // the last converted picture
    std::istringstream steps(input);
    std::string step;
    std::vector<std::string> answers;
    while (steps >> step)
    {
        const char kind = step[0];
        if (kind == '+')
        {
            now += std::stoll(step.substr(1));
        }
        else if (kind == 'P')
        {
            hold.CorruptPacket(last.empty() ? nullptr : last.data(), 2, 1, now);
        }
        else if (kind == 'C')
        {
            answers.push_back(hold.CorruptPicture(last.empty() ? nullptr : last.data(), 2, 1, now) ? "F" : ".");
        }
        else
        {
            const int n = std::stoi(step.substr(1));
            switch (hold.GoodPicture(kind == 'K', now))
            {
            case SrtStreamPictureHold::Show::Picture:
                last = FilledPicture(n);
                answers.push_back(std::to_string(n));
                break;
            case SrtStreamPictureHold::Show::Held:
                EXPECT_EQ(hold.HeldWidth(), 2);
                EXPECT_EQ(hold.HeldHeight(), 1);
                answers.push_back("h" + std::to_string(hold.Held().at(0)));
                break;
            case SrtStreamPictureHold::Show::Nothing:
                answers.push_back("-");
                break;
            }
        }
    }
    std::string output;
    for (const std::string& answer : answers)
        output += (output.empty() ? "" : " ") + answer;
    return output;
}

class SrtStreamPictureHoldTest : public testing::TestWithParam<Steps>
{};

TEST_P(SrtStreamPictureHoldTest, AnswersEachPicture)
{
    EXPECT_EQ(Answers(GetParam().input), GetParam().output) << GetParam().input;
}

const Steps Cases[] = {
    {"damaged_picture_holds_until_a_key_picture", "G1 G2 C G3 G4 K5 G6", "1 2 . h2 h2 5 6"},
    {"damaged_packet_holds_the_same_way", "G1 P G2 K3", "1 h1 3"},
    {"hold_ends_once_more_than_3_s_passed", "G1 C +3000 G2 +1 G3", "1 . h1 3"},
    {"damage_during_a_hold_neither_restarts_it_nor_takes_a_new_copy", "G1 C +2000 G2 C +1001 G3", "1 . h1 . 3"},
    {"fifth_damaged_picture_in_a_row_flushes_and_counting_starts_again", "G1 C C C C C C C C C C",
        "1 . . . . F . . . . F"},
    {"good_picture_between_damaged_ones_starts_the_count_again", "G1 C C C C G2 C C C C C", "1 . . . . h1 . . . . F"},
    {"damaged_packets_are_not_counted", "G1 P P P P C C C C C", "1 . . . . F"},
    {"nothing_to_hold_before_the_first_picture", "C G1 K2", ". - 2"},
    {"a_later_hold_keeps_the_newer_picture", "G1 C K2 G3 P G4 K5", "1 . 2 3 h3 5"},
};

INSTANTIATE_TEST_SUITE_P(Steps, SrtStreamPictureHoldTest, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<Steps>& info) { return std::string(info.param.name); });
}
