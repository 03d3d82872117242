// UTF-8 in messages, atomic file replacement and signal watching.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "common/AtomicFile.h"
#include "common/SignalWatcher.h"
#include "common/Utf8.h"
#include "support/TempFolder.h"

namespace korvane {
namespace {

TEST(Utf8, MessagesQuoteOutsideTextSafely) {
    EXPECT_EQ(QuoteForMessage("最高价"), "最高价");
    // The literal is split so that "b" is not read as one more hex digit of the \xfe escape.
    EXPECT_EQ(QuoteForMessage("a\xff\xfe"
                              "b"),
              "a\\xFF\\xFEb")
        << "bytes that are no UTF-8";
    EXPECT_EQ(QuoteForMessage("line\nbreak\x1b[31m"), "line\\x0Abreak\\x1B[31m") << "control characters";
    EXPECT_EQ(QuoteForMessage("\xe4\xb8"), "\\xE4\\xB8") << "a sequence cut short";
    // The limit counts characters: three three-byte characters are kept and "…" marks the cut,
    // while "abc" at exactly 3 gets no mark.
    EXPECT_EQ(QuoteForMessage("一二三四五", 3), "一二三…") << "cut at a character, not a byte";
    EXPECT_EQ(QuoteForMessage("abc", 3), "abc");
    EXPECT_TRUE(IsValidUtf8("上涨↑  ＞12.5"));
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf")) << "overlong";
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")) << "surrogate";
    EXPECT_EQ(Utf8Length("下一交易日"), 5u);
}

TEST(AtomicFile, ReplacesWholeWithTheAccessAskedForAndLeavesNothingBehind) {
    korvane::testing::TempFolder folder;
    const auto target = folder / "korvane.ini";
    WriteFileAtomically(target, "old\n", FileAccess::OwnerOnly);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The default write gives 0644 even over the 0600 file, so the mode is set on each write and
    // not kept from the file it replaces.
    WriteFileAtomically(target, "new\n");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(korvane::testing::ReadBytes(target), "new\n");

    // A target that cannot be replaced stays as it is, and no temporary file remains.
    std::filesystem::create_directory(folder / "taken");
    EXPECT_THROW(WriteFileAtomically(folder / "taken", "x"), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    // The two entries are korvane.ini and "taken", so the failed write left no temporary file in
    // the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
    // A missing parent directory also throws instead of creating it.
    EXPECT_THROW(WriteFileAtomically(folder / "missing" / "file", "x"), std::runtime_error);
}

TEST(SignalWatcher, CallsBackOnTheSignalAndLetsGoCleanly) {
    std::mutex mutex;
    std::condition_variable arrived;
    int calls = 0;
    {
        const SignalWatcher watcher({SIGUSR1, SIGUSR2}, [&] {
            std::lock_guard lock(mutex);
            ++calls;
            arrived.notify_all();
        });
        ::kill(::getpid(), SIGUSR1);
        // The lock is taken after kill, and the predicate covers a callback that already ran
        // before the wait; the 10 s limit fails the test instead of hanging.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return calls == 1; }));
    }
    // Unwatched again: the signals are no longer blocked in this thread.
    sigset_t mask;
    // A null new set only reads the current mask without changing it.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGUSR1));
    // The count is still 1 after the watcher is destroyed.
    EXPECT_EQ(calls, 1) << "the watcher's own wake-up is no signal for the caller";
}

}  // namespace
}  // namespace korvane
