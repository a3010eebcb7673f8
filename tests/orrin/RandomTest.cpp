/*
 * Tests Orrin::Random against std::mt19937 outputs. A seeded generator gives the engine's
 * sequence. NextUint maps outputs into inclusive, possibly wrapping ranges, and NextFloat scales
 * an output below one. Copies share a sequence, and threads drawing from one generator together
 * get each output exactly once. Default-built generators differ even when made at the same moment.
 * GenRandomUint stays within its bounds.
 */
#include "Orrin/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Gives the first count outputs of std::mt19937 for the seed, the expected sequence for the tests.
std::vector<std::uint32_t> Reference(std::uint32_t seed, std::size_t count)
{
    std::mt19937 engine(seed);
    std::vector<std::uint32_t> outputs(count);
    for (auto& output : outputs)
        output = static_cast<std::uint32_t>(engine());
    return outputs;
}

TEST(RandomTest, SeededGeneratorGivesTheMt19937ReferenceSequence)
{
    Orrin::Random random(5489);
    // The published first outputs and the 10000th output for the default seed.
    EXPECT_EQ(random.Next(), 3499211612u);
    EXPECT_EQ(random.Next(), 581869302u);
    // Two outputs are already drawn, so this loop draws outputs 3 to 9999 and the next call gives
    // the 10000th.
    for (int i = 3; i < 10000; ++i)
        random.Next();
    EXPECT_EQ(random.Next(), 4123659995u);

    Orrin::Random a(42), b(42);
    for (std::uint32_t expected : Reference(42, 2000))
    {
        EXPECT_EQ(a.Next(), expected);
        EXPECT_EQ(b.Next(), expected);
    }
}

TEST(RandomTest, NextUintEdgesDrawAsDocumented)
{
    const auto reference = Reference(7, 200);
    Orrin::Random random(7);

    // min == max returns min without using an output, which is why reference[0] is still next.
    EXPECT_EQ(random.NextUint(5, 5), 5u);                    // draws nothing
    EXPECT_EQ(random.NextUint(0, 0xFFFFFFFF), reference[0]); // exactly the next output
    // min above max wraps, so 10..9 covers all 2^32 values and the result is 10 plus the output,
    // modulo 2^32.
    EXPECT_EQ(random.NextUint(10, 9), 10u + reference[1]);   // full range through the wrap
    for (std::size_t i = 2; i < reference.size(); ++i)       // bucket 0x80000000, never drawn again
        EXPECT_EQ(random.NextUint(0, 1), reference[i] < 0x80000000u ? 0u : 1u) << i;
}

TEST(RandomTest, NextUintStaysInRangeAndReachesEveryValue)
{
    struct Case
    {
        std::uint32_t min, max;
    };
    // {0xFFFFFFFE, 1} wraps and covers 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1; each case seeds from min ^
    // max.
    for (const auto [min, max] : {Case{3, 6}, Case{0, 2}, Case{0xFFFFFFFE, 1}, Case{100, 0xFFFFFFFF}})
    {
        Orrin::Random random(min ^ max);
        std::set<std::uint32_t> seen;
        for (int i = 0; i < 2000; ++i)
        {
            const std::uint32_t r = random.NextUint(min, max);
            EXPECT_TRUE(min <= max ? (r >= min && r <= max) : (r >= min || r <= max))
                << min << ".." << max << ": " << r;
            seen.insert(r);
        }
        // Unsigned subtraction gives 3 for the wrapped case, so all 4 values must appear in 2000
        // draws; 100..0xFFFFFFFF only has its range checked.
        if (max - min < 16)
        {
            EXPECT_EQ(seen.size(), max - min + 1u) << min << ".." << max;
        }
    }
}

TEST(RandomTest, NextFloatScalesTheOutputBelowOne)
{
    const auto reference = Reference(99, 1000);
    Orrin::Random random(99);
    for (std::uint32_t output : reference)
    {
        const float f = random.NextFloat();
        // The expected value is the output, converted through double to float, times 2^-32 in
        // float.
        EXPECT_EQ(f, static_cast<float>(static_cast<double>(output)) * 0x1p-32f);
        EXPECT_LT(f, 1.0f);
        EXPECT_GE(f, 0.0f);
    }
}

TEST(RandomTest, CopiesShareOneSequence)
{
    const auto reference = Reference(3, 4);
    Orrin::Random a(3);
    // The copy draws from the same stream, so draws alternate through one sequence instead of
    // repeating it.
    Orrin::Random b = a;
    EXPECT_EQ(a.Next(), reference[0]);
    EXPECT_EQ(b.Next(), reference[1]);
    EXPECT_EQ(a.Next(), reference[2]);
}

TEST(RandomTest, ThreadsDrawingFromOneGeneratorShareTheSequenceWithoutLoss)
{
    constexpr int threads = 4, draws = 2000;
    Orrin::Random random(11);
    std::vector<std::vector<std::uint32_t>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < draws; ++i)
                drawn[t].push_back(random.Next());
        });
    for (auto& worker : workers)
        worker.join();

    std::vector<std::uint32_t> all;
    for (const auto& part : drawn)
        all.insert(all.end(), part.begin(), part.end());
    auto reference = Reference(11, threads * draws);
    // Sorting both sides ignores which thread got which output, but still requires each output
    // exactly once, so no draw was lost or repeated.
    std::sort(all.begin(), all.end());
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(all, reference);
}

TEST(RandomTest, HandlesMadeAtTheSameMomentDiffer)
{
    std::uint32_t first[2];
    // Two generators built at the same moment on different threads must start with different
    // outputs.
    std::thread a([&] { first[0] = Orrin::Random().Next(); });
    std::thread b([&] { first[1] = Orrin::Random().Next(); });
    a.join();
    b.join();
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(Orrin::Random().Next(), Orrin::Random().Next());
}

TEST(RandomTest, GenRandomUintStaysInRange)
{
    for (int i = 0; i < 1000; ++i)
    {
        // Both bounds are inclusive: every result lies in 10..20.
        const std::uint32_t r = Orrin::GenRandomUint(10, 20);
        EXPECT_GE(r, 10u);
        EXPECT_LE(r, 20u);
    }
}
}
