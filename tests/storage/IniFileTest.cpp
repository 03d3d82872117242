// The settings file reader and writer against the text the application's Qt
// settings write, and the settings built on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/IniFile.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

using korvane::testing::ReadBytes;
using korvane::testing::TempFolder;
using korvane::testing::WriteBytes;

// Each raw text is read as the value of Key in a General section, then the expected value must
// also survive EncodeValue followed by DecodeValue.
TEST(IniFile, ReadsValuesAsQtSettingsWritesThem) {
    // Left: a line as Qt writes (or a user types) it; right: the value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"58#bramblewoodpxq$%^", "58#bramblewoodpxq$%^"},
        {"\"a;b,c=d\\\"e\\\\f\"", "a;b,c=d\"e\\f"},
        {"\"  x \"", "  x "},
        {"@@foo", "@foo"},
        {"a\\tb\\nc", "a\tb\nc"},
        {"  spaced value  ; comment", "spaced value"},
        {"\"quoted ; value\"  ; comment", "quoted ; value"},
        {"密码é", "密码é"},
        {"\\x5bc6\\x7801", "密码"},
        {"", ""},
    };
    for (const auto& [raw, value] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(IniFile::Parse("[General]\nKey=" + raw + "\n").Get("General", "Key"), value);
        // EncodeValue must quote or escape whatever the parser would strip or reinterpret, such as
        // the leading blanks of "  x " or a leading @.
        EXPECT_EQ(IniFile::DecodeValue(IniFile::EncodeValue(value)), value);
    }
}

// CRLF line ends, a comment line, and a key placed before any section header.
TEST(IniFile, FindsKeysByTheirSectionAndRewritesOnlyTheKeySet) {
    const std::string text =
        "; written by "
        "hand\r\nTop=1\r\n[Other]\r\nDatabasePassword=wrong\r\n\r\n[General]\r\nKlineBase=http://a\r\n";
    IniFile ini = IniFile::Parse(text);
    EXPECT_EQ(ini.Get("General", "Top"), "1");  // keys before any section belong to General
    EXPECT_EQ(ini.Get("General", "DatabasePassword"), std::nullopt);
    EXPECT_EQ(ini.Get("Other", "DatabasePassword"), "wrong");

    ini.Set("General", "DatabasePassword", "new;key");
    ini.Set("Other", "DatabasePassword", "other");
    ini.Set("Fresh", "Key", "v");
    // Text writes LF line ends and keeps the comment, order and blank line. Other's value is
    // replaced where it stands. The new General key is added after that section's last key and is
    // quoted because it holds ';'. The new section goes at the end, after a blank line.
    EXPECT_EQ(ini.Text(),
              "; written by hand\nTop=1\n[Other]\nDatabasePassword=other\n\n[General]\nKlineBase=http://a\n"
              "DatabasePassword=\"new;key\"\n\n[Fresh]\nKey=v\n");

    TempFolder folder;
    ini.Save(folder / "korvane.ini");
    EXPECT_EQ(IniFile::Load(folder / "korvane.ini").Get("General", "DatabasePassword"), "new;key");
    // It holds the database password, so only its owner may read it.
    EXPECT_EQ(std::filesystem::status(folder / "korvane.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Loading a file that does not exist gives an empty result rather than an error.
    EXPECT_EQ(IniFile::Load(folder / "missing.ini").Get("General", "Key"), std::nullopt);
}

TEST(Settings, UnsetValuesTakeTheirDefaultsAndAnEmptyPasswordIsRefused) {
    TempFolder folder;
    // Load takes the folder and reads korvane.ini inside it; here the folder has no such file yet.
    const Settings none = Settings::Load(folder.Path());
    EXPECT_EQ(none.DatabasePassword(), kDefaultDatabasePassword);
    EXPECT_EQ(none.KlineBase(), "http://127.0.0.1:18930");
    EXPECT_EQ(none.ServiceBase(), "http://127.0.0.1:18931");
    EXPECT_EQ(none.Value(setting::KorvaneID), "");
    // Stored tells an unset value (nullopt) apart from one that is set, while Value and the named
    // getters fall back to defaults.
    EXPECT_EQ(none.Stored(setting::KlineBase), std::nullopt);

    WriteBytes(folder / "korvane.ini", "[General]\nKlineBase=http://10.0.0.2:80\n");
    // Setting one key in the file leaves the other getters at their defaults.
    EXPECT_EQ(Settings::Load(folder.Path()).KlineBase(), "http://10.0.0.2:80");
    EXPECT_EQ(Settings::Load(folder.Path()).DatabasePassword(), kDefaultDatabasePassword);

    // An explicitly empty quoted password is not taken as unset; asking for it throws a Settings
    // error whose message names the file.
    WriteBytes(folder / "korvane.ini", "[General]\nDatabasePassword=\"\"\n");
    try {
        (void)Settings::Load(folder.Path()).DatabasePassword();
        ADD_FAILURE() << "empty password accepted";
    } catch (const StorageError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Settings);
        EXPECT_NE(std::string(e.what()).find("korvane.ini"), std::string::npos) << e.what();
    }
}

TEST(Settings, SavingReplacesTheWholeFileOwnerOnlyAndAFailedSaveKeepsTheOld) {
    TempFolder folder;
    WriteBytes(folder / "korvane.ini", "; mine\n[General]\nUserID=alice\n");
    Settings settings = Settings::Load(folder.Path());
    settings.Set(setting::KorvaneID, "k-123");
    settings.Save();
    // Save keeps the comment and the existing key and adds the changed one after them.
    EXPECT_EQ(ReadBytes(folder / "korvane.ini"), "; mine\n[General]\nUserID=alice\nKorvaneID=k-123\n");
    EXPECT_EQ(std::filesystem::status(folder / "korvane.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A settings file that cannot be replaced (here a folder in its place) is reported, and nothing
    // is left behind: no half-written file, no temporary file.
    TempFolder blocked;
    Settings other = Settings::Load(folder.Path());
    // stuck is loaded while the folder is still empty, so it holds defaults; the folder named
    // korvane.ini is created only afterwards.
    Settings stuck = Settings::Load(blocked.Path());
    std::filesystem::create_directory(blocked / "korvane.ini");
    // Once a folder stands in place of the file, loading fails too.
    EXPECT_THROW(Settings::Load(blocked.Path()), StorageError) << "a folder is no settings file";
    stuck.Set(setting::UserID, "bob");
    EXPECT_THROW(stuck.Save(), StorageError);
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "korvane.ini"));
    // The folder holds only its one entry after the failed save, so no temporary file was left in
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blocked.Path()), {}), 1);
    // A Settings loaded earlier from the first folder still reads its own values.
    EXPECT_EQ(other.Value(setting::UserID), "alice");
}

}  // namespace
}  // namespace korvane::storage
