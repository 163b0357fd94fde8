// SPDX-License-Identifier: Zlib
// The extraction event handler, the dialog procedures and the loader's globals.
#include "../testkit/testkit.h"
#include "../../loader/globals.h"
#include "../../platform/fault.h"
#include "../../ui/resource.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Copies the entries into strings, so lists compare by content and order. `count` must not exceed
// the entries recorded, and none of them may be null.
std::vector<std::string> List(char** list, int32_t count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(list[i]);
    return out;
}

// The event handler keeps its results in loader globals, so each test here starts and ends with
// empty lists, no window, no archive and no password. The block count taken at the start shows at
// the end whether a path copy escaped the lists.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before Clear, so the comparison in TearDown relies on the lists being empty when a
        // test begins: anything this Clear freed would make the later count lower.
        blocks_ = PlatformLiveBlocks();
        Clear();
    }
    void TearDown() override {
        // Disarms a fault even when a failed ASSERT left the test early; otherwise it could strike
        // in the next test.
        FaultReset();
        Clear();
        EXPECT_EQ(PlatformLiveBlocks(), blocks_) << "a path copy was not freed";
    }
    // What the clean-up of the main sequence does with the lists.
    static void Clear() {
        // The strings go first, while the tables and counts that lead to them are still there; the
        // counts are zeroed only after both loops.
        for (int32_t i = 0; i < g_nRunCount; ++i) LoaderFree(g_RunList[i]);
        for (int32_t i = 0; i < g_nDeleteCount; ++i) LoaderFree(g_DeleteList[i]);
        ReleaseFileLists();
        g_nRunCount = g_nDeleteCount = 0;
        g_bCancelled = 0;
        g_hProgressDlg = nullptr;
        g_pArchive = nullptr;
        g_szPassword[0] = 0;
    }
    long blocks_ = 0;
};

}  // namespace

TEST_F(Events, FilesAreRecordedForDeletionAndFlaggedOnesForRunning) {
    // In memory this is C:\T\a.exe, so index 5 is the letter that the lines below change.
    char path[] = "C:\\T\\a.exe";
    OnExtractEvent(EXTRACT_FILE, path, 0);
    path[5] = 'b';  // the caller's buffer does not outlive the call: copies are kept
    // The run flag is 7 rather than 1 to show that any non-zero value marks a file for running.
    OnExtractEvent(EXTRACT_FILE, path, 7);
    path[5] = 'c';
    OnExtractEvent(EXTRACT_FILE, path, 0);
    EXPECT_EQ(List(g_DeleteList, g_nDeleteCount),
              (std::vector<std::string>{"C:\\T\\a.exe", "C:\\T\\b.exe", "C:\\T\\c.exe"}));
    EXPECT_EQ(List(g_RunList, g_nRunCount), std::vector<std::string>{"C:\\T\\b.exe"});
    // Both entries read b.exe, so only the pointers can differ. A shared copy would be freed twice
    // by Clear, once through each list.
    EXPECT_NE(g_RunList[0], g_DeleteList[1]) << "each list owns its own copy";
}

TEST_F(Events, NullPathDuplicatesAndUnknownEvents) {
    // The run flag is set, yet without a path neither list may grow.
    OnExtractEvent(EXTRACT_FILE, nullptr, 1);
    EXPECT_EQ(g_nDeleteCount, 0);
    EXPECT_EQ(g_nRunCount, 0);
    OnExtractEvent(EXTRACT_FILE, "d\\same", 1);
    OnExtractEvent(EXTRACT_FILE, "d\\same", 1);
    EXPECT_EQ(List(g_DeleteList, g_nDeleteCount), (std::vector<std::string>{"d\\same", "d\\same"}));
    EXPECT_EQ(List(g_RunList, g_nRunCount), (std::vector<std::string>{"d\\same", "d\\same"}));
    const unsigned messages = PlatformMessageCount();
    // These calls carry a path and a run flag, so only the event number can keep them from being
    // recorded or raising a message.
    for (int32_t event : {0, 4, -1, 1000}) OnExtractEvent(event, "d\\x", 1);
    EXPECT_EQ(g_nDeleteCount, 2);
    EXPECT_EQ(PlatformMessageCount(), messages);
    EXPECT_EQ(g_bCancelled, 0);
}

// Every event repaints the progress window first, whatever its number.
TEST_F(Events, EveryEventRepaintsTheWindow) {
    g_hProgressDlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                        ProgressDlgProc, 0);
    ASSERT_NE(g_hProgressDlg, nullptr);
    // Taken once the window exists, so that repaints made while creating it are not counted among
    // the four expected below.
    const unsigned before = PlatformUpdateCount();
    OnExtractEvent(EXTRACT_FILE, "x", 0);
    OnExtractEvent(EXTRACT_FILE, nullptr, 0);
    OnExtractEvent(99, nullptr, 0);
    // With the flag set, a wrong password gives no message; the repaint must come even so, as the
    // fourth of the four.
    g_bCancelled = 1;
    OnExtractEvent(EXTRACT_BAD_PASSWORD, nullptr, 0);
    EXPECT_EQ(PlatformUpdateCount(), before + 4);
    DestroyWindow(g_hProgressDlg);
    // The handle must be cleared by hand, since the handler goes by this global to know whether
    // there is a window.
    g_hProgressDlg = nullptr;
    OnExtractEvent(EXTRACT_FILE, "y", 0);  // no window: nothing to repaint
    EXPECT_EQ(PlatformUpdateCount(), before + 4);
}

// The lists grow: every created file is deleted and every flagged one started,
// whatever the archive holds.
TEST_F(Events, ListsHaveNoFixedCapacity) {
    for (int i = 0; i < 1000; ++i)
        OnExtractEvent(EXTRACT_FILE, ("dir\\f" + std::to_string(i)).c_str(), i % 3 == 0);
    ASSERT_EQ(g_nDeleteCount, 1000);
    // Multiples of 3 from 0 to 999 number 334. Entry k of the run list is therefore file 3k: entry
    // 50 is f150 and entry 333 is f999.
    ASSERT_EQ(g_nRunCount, 334);
    EXPECT_STREQ(g_DeleteList[999], "dir\\f999");
    EXPECT_STREQ(g_RunList[333], "dir\\f999");
    EXPECT_STREQ(g_RunList[50], "dir\\f150");
}

// A copy that cannot be allocated is not recorded; nothing is written past a table.
TEST_F(Events, FailedCopiesAreNotRecorded) {
    // Without this first event the tables' own allocations would be counted too, and the numbers
    // armed below would no longer pick out the string copies.
    OnExtractEvent(EXTRACT_FILE, "keep", 1);  // tables exist now
    FaultArm(FAULT_ALLOC, 1);                 // the delete-list copy
    OnExtractEvent(EXTRACT_FILE, "lost-delete", 1);
    FaultArm(FAULT_ALLOC, 2);                 // the run-list copy
    OnExtractEvent(EXTRACT_FILE, "lost-run", 1);
    FaultReset();
    // The two copies fail independently: a file missing from one list still enters the other.
    EXPECT_EQ(List(g_DeleteList, g_nDeleteCount), (std::vector<std::string>{"keep", "lost-run"}));
    EXPECT_EQ(List(g_RunList, g_nRunCount), (std::vector<std::string>{"keep", "lost-delete"}));
    // A table that cannot grow leaves its list as it was.
    Clear();
    // 64 has to be a count at which the table is full, so that the failing allocation is the
    // growth and not the string copy. Change it together with the table's growth. The run flag is
    // 0 to keep the run list out of the count.
    for (int i = 0; i < 64; ++i) OnExtractEvent(EXTRACT_FILE, "f", 0);
    FaultArm(FAULT_ALLOC, 1);
    OnExtractEvent(EXTRACT_FILE, "no-room", 0);
    FaultReset();
    EXPECT_EQ(g_nDeleteCount, 64);
    OnExtractEvent(EXTRACT_FILE, "room", 0);
    EXPECT_EQ(g_nDeleteCount, 65);
    EXPECT_STREQ(g_DeleteList[64], "room");
}

TEST_F(Events, WrongPasswordIsReportedOnceAndCancelIsQuiet) {
    const unsigned before = PlatformMessageCount();
    OnExtractEvent(EXTRACT_BAD_PASSWORD, nullptr, 0);
    // The first report sets the flag, and the set flag is what keeps the second one silent.
    EXPECT_EQ(g_bCancelled, 1);
    EXPECT_EQ(PlatformMessageCount(), before + 1);
    EXPECT_STREQ(PlatformLastMessage(), "Incorrect password specified.");
    EXPECT_STREQ(PlatformLastCaption(), "Setup Loader");
    OnExtractEvent(EXTRACT_BAD_PASSWORD, nullptr, 0);
    EXPECT_EQ(PlatformMessageCount(), before + 1) << "once only";
}

// The password dialog, driven through the layer's scripted input.
TEST_F(Events, PasswordDialog) {
    struct Row {
        const char* what;
        std::string typed;
        int button;
        std::string global;   // g_szPassword afterwards
        std::string archive;  // the archive's copy
        int32_t cancelled;
    };
    // The global keeps the password as typed, while the archive's copy has A to Z lowered:
    // "Secret" becomes "secret", but the byte 0xC4 stays as it is. Cancel leaves both empty and
    // sets the flag.
    const std::vector<Row> rows = {
        {"OK", "Secret", IDOK, "Secret", "secret", 0},
        {"OK on an empty box", "", IDOK, "", "", 0},
        {"40 characters: 39 count", std::string(40, 'Q'), IDOK, std::string(39, 'Q'),
         std::string(39, 'q'), 0},
        {"bytes of 0x80 and more keep their case", "\xC4Z", IDOK, "\xC4Z", "\xC4z", 0},
        {"Cancel", "typed", IDCANCEL, "", "", 1},
    };
    ScratchDir dir;
    WriteBytes(dir / "a.bin", {0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12});
    for (const Row& r : rows) {
        CSetupArchive* a = OpenArchive((dir / "a.bin").c_str());
        ASSERT_NE(a, nullptr);
        g_pArchive = a;
        g_bCancelled = 0;
        // A leftover that must be gone in every row, Cancel included, where nothing typed replaces
        // it.
        lstrcpyA(g_szPassword, "stale");
        // The input is scripted beforehand because the dialog opens and ends inside the
        // OnExtractEvent call.
        PlatformScriptDialog(r.typed.c_str(), r.button);
        OnExtractEvent(EXTRACT_ASK_PASSWORD, nullptr, 0);
        EXPECT_EQ(std::string(g_szPassword), r.global) << r.what;
        EXPECT_EQ(std::string(a->m_szPassword), r.archive) << r.what;
        EXPECT_EQ(g_bCancelled, r.cancelled) << r.what;
        // From here g_pArchive points to a closed archive, so the next row, or the line after the
        // loop, must set it before another dialog runs.
        CloseArchive(a);
    }
    // OK with no archive to hand it to still ends the dialog.
    g_pArchive = nullptr;
    PlatformScriptDialog("abc", IDOK);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_PASSWORD), nullptr, PasswordDlgProc, 0), IDOK);
    EXPECT_STREQ(g_szPassword, "abc");
    PlatformScriptDialog("abc", IDCANCEL);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_PASSWORD), nullptr, PasswordDlgProc, 0), IDCANCEL);
}

// When the dialog cannot be created the archive's password stays empty, so the
// comparison that follows fails and the user is told.
TEST_F(Events, DialogThatCannotBeCreated) {
    ScratchDir dir;
    WriteBytes(dir / "a.bin", {0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12});
    CSetupArchive* a = OpenArchive((dir / "a.bin").c_str());
    ASSERT_NE(a, nullptr);
    g_pArchive = a;
    FaultArm(FAULT_DIALOGBOX, 1);
    OnExtractEvent(EXTRACT_ASK_PASSWORD, nullptr, 0);
    // Shows that the dialog was really asked for; without this, the empty password below would
    // prove nothing. It is read before FaultReset.
    EXPECT_TRUE(FaultInjected());
    FaultReset();
    EXPECT_EQ(a->m_szPassword[0], 0);
    // A failed dialog does not count as a cancel. Were the flag set, the wrong-password message
    // that follows would be suppressed.
    EXPECT_EQ(g_bCancelled, 0);
    CloseArchive(a);
}

TEST(DialogProcedures, ProgressWindowSwallowsEveryWayOfClosing) {
    struct Row {
        UINT msg;
        WPARAM wParam;
        INT_PTR result;
    };
    // TRUE means the procedure took the message. Closing, OK and Cancel are taken without ending
    // the window; other commands and messages are left to the default handling.
    const Row rows[] = {
        {WM_INITDIALOG, 0, TRUE},
        {WM_CLOSE, 0, TRUE},
        {WM_COMMAND, IDOK, TRUE},
        {WM_COMMAND, IDCANCEL, TRUE},
        {WM_COMMAND, MAKEWPARAM(IDCANCEL, 1), TRUE},  // the notification code is not looked at
        {WM_COMMAND, 3, FALSE},
        {WM_COMMAND, 1000, FALSE},
        {0x000F /* paint */, 0, FALSE},
        {0x0002 /* destroy */, 0, FALSE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ProgressDlgProc(nullptr, r.msg, r.wParam, 0), r.result) << r.msg << " " << r.wParam;
}

TEST(DialogProcedures, PasswordDialogIgnoresOtherMessages) {
    // This test does not use the fixture, so it sets the globals it checks itself.
    g_bCancelled = 0;
    lstrcpyA(g_szPassword, "kept");
    EXPECT_EQ(PasswordDlgProc(nullptr, WM_COMMAND, 1000, 0), FALSE);
    // Unlike the progress window, this dialog leaves WM_CLOSE unhandled.
    EXPECT_EQ(PasswordDlgProc(nullptr, WM_CLOSE, 0, 0), FALSE);
    EXPECT_EQ(PasswordDlgProc(nullptr, 0x000F, 0, 0), FALSE);
    EXPECT_STREQ(g_szPassword, "kept");
    EXPECT_EQ(g_bCancelled, 0);
    // Initialisation is the step that empties the password, which is why a stale one does not
    // survive a cancelled dialog.
    EXPECT_EQ(PasswordDlgProc(nullptr, WM_INITDIALOG, 0, 0), TRUE);
    EXPECT_STREQ(g_szPassword, "");
}
