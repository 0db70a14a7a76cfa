// The base layer's owners and conversions.
#include "base/win/error.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using testing_support::TempFolder;

// Counts closes, so that a double close or a leak shows.
int closes = 0;
struct CountingTraits {
    using Type = int;
    static Type Invalid() { return -1; }
    static bool Close(Type) {
        ++closes;
        return true;
    }
};
using Counted = base::win::Unique<CountingTraits>;

TEST(Unique, ClosesExactlyOnceWhateverWayTheValueLeaves) {
    closes = 0;
    { Counted held(3); }
    EXPECT_EQ(closes, 1) << "destruction closes";

    closes = 0;
    {
        Counted first(4);
        Counted second(std::move(first));
        EXPECT_FALSE(first);
        Counted third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), 4);
    }
    EXPECT_EQ(closes, 1) << "a moved value is closed once, by its last owner";

    closes = 0;
    {
        Counted held(5);
        EXPECT_EQ(held.Release(), 5);
        Counted invalid(-1);
        EXPECT_FALSE(invalid);
    }
    EXPECT_EQ(closes, 0) << "released and invalid values are not closed";

    closes = 0;
    Counted held(6);
    *held.Put() = 7; // Put gives the old value back before handing out the slot
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(held.Close());
    EXPECT_FALSE(held);
    EXPECT_EQ(closes, 2);
}

// Traits whose Close fails and says why, as CloseHandle does with a handle that is no longer one.
struct FailingTraits {
    using Type = int;
    static Type Invalid() { return 0; }
    static bool Close(Type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
};
using Failing = base::win::Unique<FailingTraits>;

// A failure is reported after the owners on its way out have gone: their closes keep its code. Only Close,
// asked for the close's own answer, leaves the close's code.
TEST(Unique, LettingGoKeepsTheLastError) {
    const std::pair<const char*, void (*)()> ways[] = {
        {"destruction", [] { Failing held(1); }},
        {"Reset",
         [] {
             Failing held(1);
             held.Reset(2);
             held.Release();
         }},
        {"Put",
         [] {
             Failing held(1);
             *held.Put() = 0;
         }},
        {"move assignment",
         [] {
             Failing held(1), other(2);
             held = std::move(other);
             held.Release();
         }},
    };
    for (const auto& [name, way] : ways) {
        SetLastError(ERROR_DISK_FULL);
        way();
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL)) << name;
    }
    Failing held(1);
    SetLastError(ERROR_DISK_FULL);
    EXPECT_FALSE(held.Close());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// What "invalid" means differs by kind: a failed CreateFile is INVALID_HANDLE_VALUE, not null.
// Traits whose Close answers nothing, as the engine's own traits do.
int voidCloses = 0;
struct VoidTraits {
    using Type = int;
    static Type Invalid() { return 0; }
    static void Close(Type) { ++voidCloses; }
};

TEST(Unique, TraitsWhoseCloseAnswersNothingFitToo) {
    voidCloses = 0;
    base::win::Unique<VoidTraits> held(1);
    EXPECT_TRUE(held.Close());
    EXPECT_TRUE(held.Close()) << "closing an empty owner succeeds and closes nothing";
    EXPECT_EQ(voidCloses, 1);
}

TEST(Unique, FileAndSearchOwnersTreatTheirOwnFailureValueAsEmpty) {
    TempFolder folder;
    const std::wstring missing = folder.Path() + L"missing\\x.txt";
    base::win::UniqueFile file(
        CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(file);
    WIN32_FIND_DATAW found{};
    EXPECT_FALSE(base::win::UniqueFind(FindFirstFileW(missing.c_str(), &found)));

    const std::wstring path = folder.Path() + L"x.txt";
    file.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file.Close());
    // Closed for real: the file can now be opened without sharing.
    base::win::UniqueFile again(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(again);
}

TEST(Bstr, KeepsEmbeddedZerosAndStandsForTheEmptyTextWhenEmpty) {
    const std::wstring text(L"a\0b", 3);
    base::win::Bstr owned(text);
    EXPECT_EQ(SysStringLen(owned.Get()), 3u);
    EXPECT_EQ(owned.Str(), text);
    EXPECT_EQ(base::win::Bstr().Str(), L"");
    EXPECT_EQ(base::win::FromBstr(nullptr), L"");

    BSTR given = owned.Detach();
    EXPECT_FALSE(owned);
    base::win::Bstr adopt;
    *adopt.Put() = given;
    EXPECT_EQ(adopt.Str(), text);
}

TEST(Text, ConvertsBothWaysAndReplacesWhatCannotBeRepresented) {
    const std::wstring text = L"Gr\x00FC\x00DF \x20AC \xD83D\xDE00";
    EXPECT_EQ(base::win::ToUtf8(text), "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(base::win::FromUtf8(base::win::ToUtf8(text)), text);
    EXPECT_EQ(base::win::ToUtf8(L""), "");
    EXPECT_EQ(base::win::FromUtf8("\xFF"), L"\xFFFD") << "invalid UTF-8 is replaced, not dropped";
    EXPECT_EQ(base::win::FromAnsi(base::win::ToAnsi(L"plain ASCII")), L"plain ASCII");
    EXPECT_EQ(base::win::AsciiLower(L"ABC xyz \x00C4"), L"abc xyz \x00C4") << "only A-Z fold";
}

TEST(SystemErrorText, IsTrimmedAndTheCodeAlwaysFollows) {
    const std::wstring text = base::win::SystemErrorText(ERROR_FILE_NOT_FOUND);
    if (!text.empty()) {
        EXPECT_NE(text.back(), L'\n');
        EXPECT_NE(text.back(), L'.');
    }
    EXPECT_EQ(base::win::CodeSuffix(0x80070002u), L" (0x80070002)");
}

} // namespace
