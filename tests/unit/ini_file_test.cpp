#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/IniFile.h"

using platform::EIniFileException;
using platform::TIniFile;

namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ini-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Path = (Dir / "brindlewick").string();
  }
  void TearDown() override {
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }

  std::string Contents() const {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Put(const std::string& text) const { std::ofstream(Path, std::ios::binary) << text; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename());
    return names;
  }

  fs::path Dir;
  std::string Path;
};

TEST_F(IniFileTest, MissingFileReadsDefaultsAndWritesRoundTrip) {
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "ProxyPort", "80"), "80");
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Width", 472), 472);
  EXPECT_FALSE(fs::exists(Path)) << "reading must not create the file";

  ini.WriteInteger("WindowMain", "Top", -20);
  ini.WriteInteger("WindowMain", "Width", 640);
  ini.WriteString("Data", "URL", "http://host/dir/file.htm");
  ini.WriteString("Data", "User", "");
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Top", 0), -20);
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Width", 0), 640);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "http://host/dir/file.htm");
  EXPECT_EQ(ini.ReadString("Data", "User", "unset"), "") << "an empty value is not a missing key";

  ini.WriteInteger("WindowMain", "Width", 800);
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Width", 0), 800) << "a read sees the last write";
  EXPECT_EQ(Contents(),
            "[WindowMain]\nTop=-20\nWidth=800\n\n[Data]\nURL=http://host/dir/file.htm\nUser=\n");
  EXPECT_EQ(TIniFile(Path).ReadInteger("windowmain", "width", 0), 800) << "another reader sees it";
}

TEST_F(IniFileTest, NamesMatchInAnyLetterCase) {
  Put("[windowMAIN]\nwIdTh = 100\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Width", 0), 100);
  EXPECT_EQ(ini.ReadInteger("WINDOWMAIN", "WIDTH", 0), 100);
  ini.WriteInteger("WindowMain", "Width", 200);
  EXPECT_EQ(Contents(), "[windowMAIN]\nWidth=200\n") << "the key is replaced, not added twice";
}

TEST_F(IniFileTest, OtherContentIsKeptAsItIs) {
  const std::string before =
      "; settings of the test tool\n"
      "[Other]\n"
      "Width=1\n"
      "\n"
      "[Data]\n"
      "# a comment = not a key\n"
      "URL =  http://old/  \n"
      "Extra=keep me\n"
      "junk line without equals\n"
      "\n"
      "; about the next section\n"
      "[WindowMain]\n"
      "Left=5";  // no line break at the end
  Put(before);
  TIniFile ini(Path);
  ini.WriteString("Data", "URL", "http://new/");  // replaced in place
  ini.WriteString("Data", "User", "bob");         // added behind the last key of its section
  ini.WriteInteger("WindowMain", "Top", 7);       // added to the last section
  ini.WriteString("Fresh", "Key", "v");           // a new section at the end
  EXPECT_EQ(Contents(),
            "; settings of the test tool\n"
            "[Other]\n"
            "Width=1\n"
            "\n"
            "[Data]\n"
            "# a comment = not a key\n"
            "URL=http://new/\n"
            "Extra=keep me\n"
            "User=bob\n"
            "junk line without equals\n"
            "\n"
            "; about the next section\n"
            "[WindowMain]\n"
            "Left=5\n"
            "Top=7\n"
            "\n"
            "[Fresh]\n"
            "Key=v\n");
  EXPECT_EQ(ini.ReadInteger("Other", "Width", 0), 1) << "a key of another section is not ours";
  EXPECT_EQ(ini.ReadString("Data", "# a comment", "none"), "none");
}

TEST_F(IniFileTest, CrLfFileKeepsItsLineEnds) {
  Put("[Data]\r\nURL=a\r\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "a");
  ini.WriteString("Data", "URL", "b");
  ini.WriteString("Data", "User", "u");
  ini.WriteInteger("WindowMain", "Top", 1);
  EXPECT_EQ(Contents(), "[Data]\r\nURL=b\r\nUser=u\r\n\r\n[WindowMain]\r\nTop=1\r\n");
  EXPECT_EQ(ini.ReadString("Data", "User", ""), "u");
}

TEST_F(IniFileTest, FirstMatchingSectionAndKeyCount) {
  Put("[Data]\nURL=first\nURL=second\n[Data]\nURL=third\nUser=late\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "first");
  EXPECT_EQ(ini.ReadString("Data", "User", "none"), "none");
  ini.WriteString("Data", "URL", "new");
  EXPECT_EQ(Contents(), "[Data]\nURL=new\nURL=second\n[Data]\nURL=third\nUser=late\n");
}

TEST_F(IniFileTest, IntegersInDecimalOrHex) {
  struct Case {
    const char* Value;
    int Expected;
  } cases[] = {
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"  42\t", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x7FFFFFFF", 2147483647},
      {"0xFFFFFFFF", -1},
      {"-2147483648", -2147483648},
      {"2147483647", 2147483647},
      // Unreadable: the default.
      {"", -99},
      {"abc", -99},
      {"12abc", -99},
      {"1 2", -99},
      {"0x", -99},
      {"0xG", -99},
      {"0x-1", -99},
      {"0x100000000", -99},
      {"2147483648", -99},
      {"+-1", -99},
      {"--1", -99},
      {"1.5", -99},
      {"$1F", -99},
  };
  TIniFile ini(Path);
  for (const auto& c : cases) {
    ini.WriteString("WindowMain", "Left", c.Value);
    EXPECT_EQ(ini.ReadInteger("WindowMain", "Left", -99), c.Expected)
        << "value \"" << c.Value << "\"";
  }
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Top", -99), -99) << "missing key";
}

TEST_F(IniFileTest, TextValuesAreTrimmedAndCut) {
  const std::string exact(2047, 'e');
  const std::string longer = std::string(2047, 'l') + "TAIL";
  Put("[Data]\nURL=  \t spaced value \t \nExact=" + exact + "\nLong=" + longer + "\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "spaced value");
  EXPECT_EQ(ini.ReadString("Data", "Exact", ""), exact);
  EXPECT_EQ(ini.ReadString("Data", "Long", ""), std::string(2047, 'l'));

  ini.WriteString("Data", "Psw", longer);
  EXPECT_EQ(ini.ReadString("Data", "Psw", ""), std::string(2047, 'l'));
}

TEST_F(IniFileTest, LineBreaksInValuesCannotAddKeysOrSections) {
  TIniFile ini(Path);
  ini.WriteString("Data", "URL", "http://x/\r\n[Evil]\nPsw=stolen\rUser=root");
  EXPECT_EQ(ini.ReadString("Evil", "Psw", "none"), "none");
  EXPECT_EQ(ini.ReadString("Data", "User", "none"), "none");
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "http://x/[Evil]Psw=stolenUser=root");
  EXPECT_EQ(Contents(), "[Data]\nURL=http://x/[Evil]Psw=stolenUser=root\n");
}

TEST_F(IniFileTest, NamesThatWouldCorruptTheFileAreRefused) {
  TIniFile ini(Path);
  const std::pair<const char*, const char*> bad[] = {
      {"Da]ta", "URL"},  {"Da\nta", "URL"}, {"", "URL"},      {"Data", "U=RL"},
      {"Data", "U\rRL"}, {"Data", "[URL]"}, {"Data", ";URL"}, {"Data", ""},
  };
  for (const auto& [section, key] : bad) {
    EXPECT_THROW(ini.WriteString(section, key, "v"), std::invalid_argument)
        << "[" << section << "] " << key;
  }
  EXPECT_FALSE(fs::exists(Path));
}

TEST_F(IniFileTest, FailedWritesReportUnableToWrite) {
  const std::string inMissingDir = (Dir / "missing" / "brindlewick").string();
  std::ofstream(Dir / "plain") << "x";
  const std::string underAFile = (Dir / "plain" / "brindlewick").string();
  const std::string aDirectory = (Dir / "sub").string();
  fs::create_directory(aDirectory);
  for (const std::string& path : {inMissingDir, underAFile, aDirectory}) {
    TIniFile ini(path);
    try {
      ini.WriteInteger("WindowMain", "Top", 1);
      ADD_FAILURE() << "wrote " << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(ini.ReadInteger("WindowMain", "Top", 9), 9) << path;
  }
  EXPECT_TRUE(fs::is_directory(aDirectory));
}

TEST_F(IniFileTest, ProtectedPlacesAreNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  Put("[Data]\nURL=a\n");
  fs::permissions(Path, fs::perms::owner_read);
  TIniFile ini(Path);
  EXPECT_THROW(ini.WriteString("Data", "URL", "b"), EIniFileException);
  EXPECT_EQ(Contents(), "[Data]\nURL=a\n");

  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(Dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(ini.WriteString("Data", "URL", "b"), EIniFileException);
  EXPECT_EQ(Contents(), "[Data]\nURL=a\n");
}

TEST_F(IniFileTest, NewFileIsPrivateAndExistingModeIsKept) {
  const mode_t oldMask = ::umask(0);
  TIniFile(Path).WriteInteger("WindowMain", "Top", 1);
  ::umask(oldMask);
  struct stat info {};
  ASSERT_EQ(::stat(Path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ASSERT_EQ(::chmod(Path.c_str(), 0640), 0);
  TIniFile(Path).WriteInteger("WindowMain", "Top", 2);
  ASSERT_EQ(::stat(Path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, WritesReplaceTheFileAndLeaveNoTemporaries) {
  Put("[Data]\nURL=old\n");
  // A reader that has the file open keeps the old contents whole: the file is replaced, never
  // rewritten in place.
  platform::TFileStream reader(Path, platform::FileMode::OpenRead);
  TIniFile ini(Path);
  for (int i = 0; i < 5; ++i) ini.WriteInteger("WindowMain", "Top", i);
  ini.WriteString("Data", "URL", "new");

  std::string old(64, '\0');
  old.resize(static_cast<std::size_t>(reader.Read(old.data(), 64)));
  EXPECT_EQ(old, "[Data]\nURL=old\n");
  EXPECT_EQ(Contents(), "[Data]\nURL=new\n\n[WindowMain]\nTop=4\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"brindlewick"});

  EXPECT_THROW(TIniFile((Dir / "no" / "f").string()).WriteString("Data", "URL", "x"),
               EIniFileException);
  EXPECT_EQ(Entries(), std::vector<std::string>{"brindlewick"});
}

TEST_F(IniFileTest, SymbolicLinkIsFollowed) {
  const fs::path real = Dir / "real.ini";
  std::ofstream(real) << "[Data]\nURL=a\n";
  fs::create_symlink(real, Path);
  TIniFile(Path).WriteString("Data", "URL", "b");
  EXPECT_TRUE(fs::is_symlink(Path));
  EXPECT_EQ(Contents(), "[Data]\nURL=b\n");
}

}  // namespace
