/*
 * Checks that archive::ZipReader opens an archive only when its central directory agrees with the
 * end records, using archives built byte by byte through TestSupport::CraftedZip. Each
 * DirectoryCase holds a label, a builder for the archive bytes, the expected ZipFailure and, for
 * archives that open, the entry names in order. The parameterised test writes the bytes to a
 * temporary folder, opens them, compares the failure, then the names. The cases cover wrong
 * declared counts, extra or cut bytes inside the directory, zip64 records, and comments or stubs
 * whose last bytes look like a zip64 locator.
 */
#include "archive/ZipReader.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using archive::ZipFailure;
using TestSupport::CraftedEntry;
using TestSupport::CraftedLayout;
using TestSupport::CraftedZip;

// The cases use count to declare fewer or more entries than the three records (2 or 4 against 3),
// and directoryTail to add raw bytes inside the directory after the records; both are left empty
// for an archive that matches itself.
CraftedLayout Layout(bool zip64, std::optional<std::uint64_t> count = {}, std::string directoryTail = {})
{
    CraftedLayout layout;
    layout.zip64 = zip64;
    layout.declaredCount = count;
    layout.directoryTail = std::move(directoryTail);
    return layout;
}

// The last case puts 100 filler bytes ending in kLocatorShaped here, with no entries, so the
// locator-shaped bytes are the last thing before the end record.
CraftedLayout Behind(std::string stub)
{
    CraftedLayout layout;
    layout.stub = std::move(stub);
    return layout;
}

// Three entries, each on a stream of its own.
std::string ThreeEntries(const CraftedLayout& layout = {}, std::string lastComment = {})
{
    // Entries point at streams 0, 1 and 2. Only the last entry takes lastComment, so its text ends
    // the final directory record and sits directly before whatever end records follow.
    return CraftedZip({"one", "two", "three"},
        {{"a.txt", 0}, {"b.txt", 1}, CraftedEntry("c.txt", 2).Commented(std::move(lastComment))}, layout);
}

// Twenty bytes that read as a zip64 locator: its signature, the disk of the
// zip64 end record, an offset and the number of disks.
const std::string kLocatorShaped = std::string("PK\x06\x07", 4) + std::string(4, '\0') + "12345678" +
                                   std::string("\x01\0\0\0", 4);

struct DirectoryCase
{
    // Printed as the case label and turned into the test name by CaseName.
    const char* what;
    std::function<std::string()> archive;
    ZipFailure failure;
    // Compared only when failure is ZipFailure::None.
    std::vector<std::string> names; // when it opens
};

// gtest finds this overload, so a failing case prints its label rather than the struct's raw
// bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os)
{
    *os << c.what;
}

class ZipReaderTest : public testing::TestWithParam<DirectoryCase>
{
protected:
    TestSupport::TempFolder folder;
};

// The directory is read whole: its records must fill exactly the bytes the
// end record gives it and agree with the count it declares, or the archive is
// damaged; the end record alone decides where they are.
TEST_P(ZipReaderTest, TheDirectoryIsReadWholeAsTheEndRecordsPlaceIt)
{
    const DirectoryCase& c = GetParam();
    // The builder runs on each test, so every case writes freshly built bytes.
    folder.Write("a.zip", c.archive());
    archive::ZipReader reader;
    const auto result = reader.Open(folder / "a.zip");
    EXPECT_EQ(c.failure, result.failure) << result.message;
    // A failed open leaves nothing to list, so the names are not compared.
    if (c.failure != ZipFailure::None)
        return;
    std::vector<std::string> names;
    for (const auto& entry : reader.Entries())
        names.push_back(entry.name);
    EXPECT_EQ(c.names, names);
}

// Same order the entries were given to CraftedZip, which the reader must keep.
const std::vector<std::string> kThreeNames{"a.txt", "b.txt", "c.txt"};

// The last argument names each test from its label, so every label must map to a distinct, valid
// test name.
INSTANTIATE_TEST_SUITE_P(Directories, ZipReaderTest,
    testing::Values(DirectoryCase{"whole", [] { return ThreeEntries(); }, ZipFailure::None, kThreeNames},
        DirectoryCase{"a count lower than the records",
            [] { return ThreeEntries(Layout(false, 2)); }, ZipFailure::Unreadable, {}},
        DirectoryCase{"a count higher than the records",
            [] { return ThreeEntries(Layout(false, 4)); }, ZipFailure::Unreadable, {}},
        DirectoryCase{"a zip64 count lower than the records",
            [] { return ThreeEntries(Layout(true, 2)); }, ZipFailure::Unreadable, {}},
        DirectoryCase{"bytes after the records inside the directory",
            [] { return ThreeEntries(Layout(false, {}, std::string(10, 'x'))); }, ZipFailure::Unreadable, {}},
        DirectoryCase{"a directory record cut by the end of the directory",
            [] { return ThreeEntries(Layout(false, {}, std::string("PK\x01\x02", 4) + std::string(20, '\0'))); },
            ZipFailure::Unreadable, {}},
        DirectoryCase{"zip64 records", [] { return ThreeEntries(Layout(true)); }, ZipFailure::None, kThreeNames},
        DirectoryCase{"a last comment ending like a zip64 locator",
            [] { return ThreeEntries({}, "a comment " + kLocatorShaped); }, ZipFailure::None, kThreeNames},
        DirectoryCase{"a last comment that is a zip64 locator",
            [] { return ThreeEntries({}, kLocatorShaped); }, ZipFailure::None, kThreeNames},
        DirectoryCase{"no entries behind a stub ending like a zip64 locator",
            [] { return CraftedZip({}, {}, Behind(std::string(100, 's') + kLocatorShaped)); }, ZipFailure::None,
            {}}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return TestSupport::CaseName(info.param.what); });
}
