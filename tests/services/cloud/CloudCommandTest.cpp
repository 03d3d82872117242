// The korvane-cloud command line: accounts made from standard input, and its refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "services/cloud/CloudCommand.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "support/TempFolder.h"

namespace korvane::services::cloud {
namespace {

// The outcome of one CloudCommand call: its return status and the text it wrote to each of its two
// streams.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

// Each call gets fresh streams, with `input` as standard input, so runs share nothing but the
// store file named in their arguments.
CommandRun Command(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = CloudCommand(args, in, out, err);
    return {status, out.str(), err.str()};
}

TEST(CloudCommandTest, UserAddKeepsOnlyASaltedHashOfThePassword) {
    korvane::testing::TempFolder folder;
    const std::string store = (folder / "cloud.db").string();
    // The password arrives with a CRLF ending. Because it later verifies as "我的密码 secret 1", the
    // line ending is not part of the stored password.
    const CommandRun added = Command({"user", "add", "张三", "--store", store}, "我的密码 secret 1\r\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("张三"), std::string::npos);

    // Searching the raw file bytes for each half of the password shows that no plain fragment of
    // it was written.
    const std::string bytes = korvane::testing::ReadBytes(store);
    EXPECT_EQ(bytes.find("我的密码"), std::string::npos);
    EXPECT_EQ(bytes.find("secret 1"), std::string::npos);
    const std::optional<std::string> hash = CloudStore(store).PasswordHashOf("张三");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(VerifyPassword(*hash, "我的密码 secret 1"));

    // The same password for another name gives another hash (salted).
    ASSERT_EQ(Command({"user", "add", "--store", store, "李四"}, "我的密码 secret 1\n").status, 0);
    // Two present but different hashes for the same password show that each account gets its own
    // salt.
    EXPECT_NE(CloudStore(store).PasswordHashOf("李四"), hash);

    // A new password replaces the old one.
    ASSERT_EQ(Command({"user", "passwd", "张三", "--store", store}, "another secret\n").status, 0);
    const std::optional<std::string> changed = CloudStore(store).PasswordHashOf("张三");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(VerifyPassword(*changed, "another secret"));
    // The old password must stop verifying, so passwd replaces the hash rather than adding a
    // second one.
    EXPECT_FALSE(VerifyPassword(*changed, "我的密码 secret 1"));
}

TEST(CloudCommandTest, UserAddRefusesAndLeavesTheStoreAsItWas) {
    korvane::testing::TempFolder folder;
    const std::string store = (folder / "cloud.db").string();
    // This one account and its hash are the baseline. Every refusal below must leave both as they
    // are.
    ASSERT_EQ(Command({"user", "add", "zhang", "--store", store}, "first password\n").status, 0);
    const std::optional<std::string> hash = CloudStore(store).PasswordHashOf("zhang");
    // A file of 2048 'x' bytes that is not a database. It must come out byte for byte unchanged.
    const std::string notADatabase = folder.Write("notes.txt", std::string(2048, 'x')).string();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        // A fragment that must appear somewhere in the error text, not the whole message.
        const char* inMessage;
    };
    // For example, the seven-character password is refused and its message names 8. The empty
    // input is refused for having no password at all.
    const Case cases[] = {
        {"name taken", {"user", "add", "zhang", "--store", store}, "second password\n", "已存在"},
        {"short password", {"user", "add", "wang", "--store", store}, "1234567\n", "8"},
        {"no password", {"user", "add", "wang", "--store", store}, "", "密码"},
        {"blank name end", {"user", "add", "wang ", "--store", store}, "long enough\n", "空格"},
        {"no store", {"user", "add", "wang"}, "long enough\n", "--store"},
        {"no name", {"user", "add", "--store", store}, "long enough\n", "用户名"},
        {"unknown user", {"user", "passwd", "wang", "--store", store}, "long enough\n", "wang"},
        {"not a database", {"user", "add", "wang", "--store", notADatabase}, "long enough\n", "不是 SQLite"},
        {"unknown command", {"users", "add", "wang", "--store", store}, "long enough\n", "users"},
        {"bad port", {"serve", "--store", store, "--port", "65536"}, "", "65536"},
        {"no registrations",
         {"serve", "--store", store, "--registrations-per-hour", "0"},
         "",
         "--registrations-per-hour"},
        {"registrations not a number",
         {"serve", "--store", store, "--registrations-per-hour", "5/h"},
         "",
         "5/h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandRun run = Command(c.args, c.input);
        // Every refusal exits with status 2.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
    }
    const CloudStore after(store);
    // Still one account: none of the refused commands created one.
    EXPECT_EQ(after.Count().accounts, 1);
    EXPECT_EQ(after.PasswordHashOf("zhang"), hash);
    EXPECT_EQ(korvane::testing::ReadBytes(notADatabase), std::string(2048, 'x'));
}

TEST(CloudCommandTest, ServeRefusesAQuotaOfIdsThatIsNoCount) {
    korvane::testing::TempFolder folder;
    const std::string store = (folder / "cloud.db").string();
    // Zero, a negative number, a non-number, one above a million and an empty value must all be
    // refused.
    for (const char* count : {"0", "-1", "x", "1000001", ""}) {
        const CommandRun run = Command({"serve", "--store", store, "--max-ids-per-account", count}, "");
        EXPECT_EQ(run.status, 2) << count;
        EXPECT_NE(run.err.find("--max-ids-per-account"), std::string::npos) << run.err;
    }
    // The store path never comes into existence, so the option is checked before any file is
    // created.
    EXPECT_FALSE(std::filesystem::exists(store)) << "refused before the store is opened";
}

}  // namespace
}  // namespace korvane::services::cloud
