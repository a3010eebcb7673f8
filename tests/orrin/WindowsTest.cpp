/*
 * Tests the Orrin::Windows helpers on a system whose version they report as unknown. The singly
 * linked list falls back to its own workaround, and is checked alone and under contention.
 * DllImport loads a shared library by name and looks up its functions. The error text and version
 * helpers are checked last.
 */
#include "Orrin/Windows.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
namespace Windows = Orrin::Windows;

TEST(SinglyLinkedListTest, PushAndPopAsAStack)
{
    TestSupport::TraceCapture capture;
    // Constructing the list traces that the system gives no native list and that the workaround is
    // used.
    Windows::SinglyLinkedListBase list;
    EXPECT_EQ((std::vector<std::string>{"2 INFO: Orrin::Windows::SinglyLinkedListBase::SinglyLinkedListBase - "
                                        "Use workaround instaed",
                  "2   (Unknown) doesn't support Singly Linked List"}),
        capture.LevelLines());

    Windows::SListHead head;
    list.Initialize(&head);
    EXPECT_EQ(nullptr, list.Pop(&head));
    Windows::SListEntry a{}, b{};
    // Push returns the previous first entry, so nullptr on an empty list, and Pop takes the last
    // pushed entry first.
    EXPECT_EQ(nullptr, list.Push(&head, &a));
    EXPECT_EQ(&a, list.Push(&head, &b));
    EXPECT_EQ(2, head.depth);
    EXPECT_EQ(&b, list.Pop(&head));
    EXPECT_EQ(&a, list.Pop(&head));
    EXPECT_EQ(nullptr, list.Pop(&head));
    EXPECT_EQ(0, head.depth);
    // Worked count: two pushes and two successful pops give 4; the two pops on an empty list leave
    // the sequence unchanged.
    EXPECT_EQ(4, head.sequence);
}

TEST(SinglyLinkedListTest, EveryEntryComesOutOnceUnderContention)
{
    Windows::SinglyLinkedListBase list;
    Windows::SListHead head;
    list.Initialize(&head);
    std::vector<Windows::SListEntry> entries(4000);
    std::vector<std::vector<Windows::SListEntry*>> popped(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t pushes every fourth entry starting at t, and pops once at each index
            // divisible by 3, so pushes and pops interleave across threads.
            for (int i = t; i < 4000; i += 4)
            {
                list.Push(&head, &entries[i]);
                if (i % 3 == 0)
                    if (Windows::SListEntry* entry = list.Pop(&head))
                        popped[t].push_back(entry);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<Windows::SListEntry*> all;
    for (auto& part : popped)
        all.insert(all.end(), part.begin(), part.end());
    // Drains the rest; with 4000 entries in all and no adjacent duplicates after sorting, each
    // entry came out exactly once.
    while (Windows::SListEntry* entry = list.Pop(&head))
        all.push_back(entry);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(4000u, all.size());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
}

TEST(DllImportTest, LoadedLibraryGivesItsFunctions)
{
    const Windows::DllImportLibrary library("libm.so.6");
    ASSERT_TRUE(library.IsLoaded());
    // The lookup uses the copy, so a copied library object must still give addresses.
    const Windows::DllImportLibrary copy = library;
    Windows::DllImportFunctionCore cosine;
    ASSERT_TRUE(cosine.GetAddress(copy, "cos"));
    auto function = reinterpret_cast<double (*)(double)>(cosine.GetPointer());
    EXPECT_DOUBLE_EQ(1.0, function(0.0));
    Windows::DllImportFunctionCore missing;
    EXPECT_FALSE(missing.GetAddress(library, "NoSuchFunction"));
}

TEST(DllImportTest, FunctionOfAnUnloadedLibraryIsTracedAndRefused)
{
    const Windows::DllImportLibrary library("dbghelp.dll");
    // This library is not present here, so the object reports that it is not loaded.
    EXPECT_FALSE(library.IsLoaded());
    TestSupport::TraceCapture capture;
    Windows::DllImportFunctionCore function;
    // Refused with a warning and a detail line naming the function; the pointer stays null.
    EXPECT_FALSE(function.GetAddress(library, "StackWalk64"));
    EXPECT_EQ(nullptr, function.GetPointer());
    EXPECT_EQ((std::vector<std::string>{"3 WARNING: Orrin::Windows::DllImportFunctionCore::GetAddress - Library not "
                                        "loaded",
                  "2   functionName: StackWalk64"}),
        capture.LevelLines());
}

TEST(WindowsHelpersTest, ErrorTextAndVersion)
{
    // A known code gives the system's message; an unknown one gives Unknown error followed by the
    // number.
    EXPECT_EQ("No such file or directory", Windows::GetErrorText(2));
    EXPECT_EQ("Unknown error 99999", Windows::GetErrorText(99999));
    EXPECT_EQ(0u, Windows::GetWindowsVersion());
    EXPECT_EQ("(Unknown)", Windows::GetWindowsVersionName());
}
}
