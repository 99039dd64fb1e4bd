/*
 * Exercises TIniFile on real files in a temporary directory that the fixture creates before each
 * test and removes afterwards. Tests put text on disk, read and write keys, and often compare the
 * complete file text, so that order, blank lines and untouched content count as much as the
 * values. Reads are answered from a copy loaded once, while a write reads the file afresh and puts
 * a new file with mode 0600 in its place. A write can be turned down in two ways:
 * std::invalid_argument for names the format cannot hold, and EIniFileException for a file that
 * cannot or must not be replaced.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    // mkdtemp overwrites the six X characters in place, so it needs a buffer it can write to.
    std::string pattern = (fs::temp_directory_path() / "ini-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    // A path only; the file does not exist until a test makes it.
    Path = (Dir / "brindlewick").string();
  }
  void TearDown() override {
    // ProtectedPlacesAreNotWritten takes write permission off the directory, and without it the
    // contents could not be removed.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }

  std::string Contents() const {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // test goes on.
  void Put(const std::string& text) const { std::ofstream(Path, std::ios::binary) << text; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename());
    return names;
  }

  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // lstat looks at a link itself and not at its target. The mask keeps the permission bits and
  // drops the file type; 0 means there is no such entry.
  static mode_t Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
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
  // Sections and keys stand in the order of their first write, with a blank line between sections.
  // The second write of Width changed its line in place.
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
  // The section line keeps its old spelling, while the key line is rewritten with the caller's
  // spelling and without spaces around the equals sign.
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
  // "Left=5" has no line break, so one has to be added first, or the two keys would end up on one
  // line.
  ini.WriteInteger("WindowMain", "Top", 7);       // added to the last section
  ini.WriteString("Fresh", "Key", "v");           // a new section at the end
  // User comes right after Extra, the last key, and so before the junk line and the blank line,
  // neither of which counts as a key.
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
  // A comment line is no key even when it contains an equals sign.
  EXPECT_EQ(ini.ReadString("Data", "# a comment", "none"), "none");
}

TEST_F(IniFileTest, CrLfFileKeepsItsLineEnds) {
  Put("[Data]\r\nURL=a\r\n");
  TIniFile ini(Path);
  // The CR belongs to the line end and must not show up in the value.
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "a");
  ini.WriteString("Data", "URL", "b");
  ini.WriteString("Data", "User", "u");
  ini.WriteInteger("WindowMain", "Top", 1);
  // The added key, the blank line and the new section all take CR LF from the existing lines.
  EXPECT_EQ(Contents(), "[Data]\r\nURL=b\r\nUser=u\r\n\r\n[WindowMain]\r\nTop=1\r\n");
  EXPECT_EQ(ini.ReadString("Data", "User", ""), "u");
}

TEST_F(IniFileTest, FirstMatchingSectionAndKeyCount) {
  Put("[Data]\nURL=first\nURL=second\n[Data]\nURL=third\nUser=late\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "first");
  // User exists only under the second [Data]. The search stops at the first section of that name,
  // so the default is returned.
  EXPECT_EQ(ini.ReadString("Data", "User", "none"), "none");
  ini.WriteString("Data", "URL", "new");
  EXPECT_EQ(Contents(), "[Data]\nURL=new\nURL=second\n[Data]\nURL=third\nUser=late\n");
}

// Decimal values must fit an int: 2147483647 is read, 2147483648 gives the default. Hex may fill
// all 32 bits, so 0xFFFFFFFF is read as -1, while 0x100000000 needs 33 bits and is refused. A sign
// is accepted before a decimal number but not after 0x, and a value with anything unreadable in it
// is rejected as a whole.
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
    // -99 is not among the readable values of the table, so getting it back means that the default
    // was used.
    EXPECT_EQ(ini.ReadInteger("WindowMain", "Left", -99), c.Expected)
        << "value \"" << c.Value << "\"";
  }
  EXPECT_EQ(ini.ReadInteger("WindowMain", "Top", -99), -99) << "missing key";
}

TEST_F(IniFileTest, TextValuesAreTrimmedAndCut) {
  // ReadString returns at most 2047 characters unless told otherwise: this value just fits, and
  // the next one loses its "TAIL".
  const std::string exact(2047, 'e');
  const std::string longer = std::string(2047, 'l') + "TAIL";
  const std::string veryLong = std::string(100000, 'v') + "END";
  Put("[Data]\nURL=  \t spaced value \t \nExact=" + exact + "\nLong=" + longer +
      "\nVery=" + veryLong + "\n");
  TIniFile ini(Path);
  // Blanks and tabs go at both ends, but the space inside the value stays.
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "spaced value");
  EXPECT_EQ(ini.ReadString("Data", "Exact", ""), exact);
  EXPECT_EQ(ini.ReadString("Data", "Long", ""), std::string(2047, 'l'));
  // A reader may ask for more: the whole value, however long.
  EXPECT_EQ(ini.ReadString("Data", "Very", "", std::string::npos), veryLong);

  ini.WriteString("Data", "Psw", longer);
  EXPECT_EQ(ini.ReadString("Data", "Psw", ""), std::string(2047, 'l'));
}

TEST_F(IniFileTest, LineBreaksInValuesCannotAddKeysOrSections) {
  TIniFile ini(Path);
  ini.WriteString("Data", "URL", "http://x/\r\n[Evil]\nPsw=stolen\rUser=root");
  EXPECT_EQ(ini.ReadString("Evil", "Psw", "none"), "none");
  EXPECT_EQ(ini.ReadString("Data", "User", "none"), "none");
  // CR and LF are removed and the rest is joined, so the text meant as a new section stays part of
  // the URL's value.
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "http://x/[Evil]Psw=stolenUser=root");
  EXPECT_EQ(Contents(), "[Data]\nURL=http://x/[Evil]Psw=stolenUser=root\n");
}

TEST_F(IniFileTest, NamesThatWouldCorruptTheFileAreRefused) {
  TIniFile ini(Path);
  // A bracket or line break would end the section name early, an equals sign would split the key,
  // and a key starting with [ or ; would be read back as a section or a comment. Empty names are
  // refused too.
  const std::pair<const char*, const char*> bad[] = {
      {"Da]ta", "URL"},  {"Da\nta", "URL"}, {"", "URL"},      {"Data", "U=RL"},
      {"Data", "U\rRL"}, {"Data", "[URL]"}, {"Data", ";URL"}, {"Data", ""},
  };
  for (const auto& [section, key] : bad) {
    EXPECT_THROW(ini.WriteString(section, key, "v"), std::invalid_argument)
        << "[" << section << "] " << key;
  }
  // No refused name may leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(Path));
}

TEST_F(IniFileTest, FailedWritesReportUnableToWrite) {
  const std::string inMissingDir = (Dir / "missing" / "brindlewick").string();
  // An ordinary file in the place of a directory, which gives not_a_directory where a missing
  // parent gives no_such_file_or_directory.
  std::ofstream(Dir / "plain") << "x";
  const std::string underAFile = (Dir / "plain" / "brindlewick").string();
  const std::string aDirectory = (Dir / "sub").string();
  fs::create_directory(aDirectory);
  // The text is the profile writer's; the code says why, for the user.
  const std::pair<std::string, std::error_code> cases[] = {
      {inMissingDir, std::make_error_code(std::errc::no_such_file_or_directory)},
      {underAFile, std::make_error_code(std::errc::not_a_directory)},
      {aDirectory, std::make_error_code(std::errc::not_supported)},
  };
  for (const auto& [path, why] : cases) {
    TIniFile ini(path);
    try {
      ini.WriteInteger("WindowMain", "Top", 1);
      ADD_FAILURE() << "wrote " << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
      EXPECT_EQ(e.Code(), why) << path << ": " << e.Code().message();
    }
    // The value that could not be written must not linger in memory either: the read returns its
    // default of 9.
    EXPECT_EQ(ini.ReadInteger("WindowMain", "Top", 9), 9) << path;
  }
  EXPECT_TRUE(fs::is_directory(aDirectory));
}

TEST_F(IniFileTest, ProtectedPlacesAreNotWritten) {
  // Root passes the permission checks, so the writes below would succeed and the expectations
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  Put("[Data]\nURL=a\n");
  // The directory is still writable, so a new file could be moved over this one. The write has to
  // be refused because of the file's own mode.
  fs::permissions(Path, fs::perms::owner_read);
  TIniFile ini(Path);
  EXPECT_THROW(ini.WriteString("Data", "URL", "b"), EIniFileException);
  EXPECT_EQ(Contents(), "[Data]\nURL=a\n");

  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write);
  // The reverse case: the file may be written, but a replacement needs a new entry in the
  // directory, which is now forbidden.
  fs::permissions(Dir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(ini.WriteString("Data", "URL", "b"), EIniFileException);
  EXPECT_EQ(Contents(), "[Data]\nURL=a\n");
}

TEST_F(IniFileTest, FilesAreMadePrivateWhateverTheirModeWas) {
  // With an empty mask nothing removes permission bits, so the 0600 must come from the writer
  // itself.
  const mode_t oldMask = ::umask(0);
  TIniFile(Path).WriteInteger("WindowMain", "Top", 1);
  ::umask(oldMask);
  EXPECT_EQ(Mode(Path), 0600u);

  for (const mode_t loose : {0640u, 0644u, 0666u}) {
    ASSERT_EQ(::chmod(Path.c_str(), loose), 0);
    // Writing the mode's own number, for instance 0640 as 416, makes this a real change in each
    // round. The same write repeated below then changes nothing.
    TIniFile(Path).WriteInteger("WindowMain", "Top", static_cast<int>(loose));
    EXPECT_EQ(Mode(Path), 0600u) << std::oct << loose;
    // A write that changes nothing still tightens the mode.
    ASSERT_EQ(::chmod(Path.c_str(), loose), 0);
    TIniFile(Path).WriteInteger("WindowMain", "Top", static_cast<int>(loose));
    EXPECT_EQ(Mode(Path), 0600u) << std::oct << loose << " unchanged value";
  }
}

TEST_F(IniFileTest, WritesReplaceTheFileAndLeaveNoTemporaries) {
  Put("[Data]\nURL=old\n");
  // A reader that has the file open keeps the old contents whole: the file is replaced, never
  // rewritten in place.
  platform::TFileStream reader(Path, platform::TFileMode::OpenRead);
  TIniFile ini(Path);
  for (int i = 0; i < 5; ++i) ini.WriteInteger("WindowMain", "Top", i);
  ini.WriteString("Data", "URL", "new");

  std::string old(64, '\0');
  // The reader was opened before the writes and still sees the old file. Read returns the 15 bytes
  // there are, and the buffer of 64 is cut down to them.
  old.resize(static_cast<std::size_t>(reader.Read(old.data(), 64)));
  EXPECT_EQ(old, "[Data]\nURL=old\n");
  EXPECT_EQ(Contents(), "[Data]\nURL=new\n\n[WindowMain]\nTop=4\n");
  // Six writes must leave one entry, with no temporary file beside it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"brindlewick"});

  EXPECT_THROW(TIniFile((Dir / "no" / "f").string()).WriteString("Data", "URL", "x"),
               EIniFileException);
  EXPECT_EQ(Entries(), std::vector<std::string>{"brindlewick"});
}

// What the reader refuses and what the writer does with it. The reader reads only a small
// regular file (through a link); the writer never writes through a link and never replaces what
// the reader refused, except a link, whose target it leaves alone.
TEST_F(IniFileTest, LinksDevicesFifosAndLargeFiles) {
  const std::string settings = "[Data]\nURL=kept\n";
  // The 16 bytes of settings, 4 of "Pad=", the padding and two line breaks add up to MaxFileSize,
  // hence the minus 6. Adding "User=u" and its line break would exceed the limit, so that write is
  // refused. The row that cuts 16 bytes off leaves room for it, including the line break that then
  // has to be restored.
  const std::string exactlyMax =
      settings + "Pad=" + std::string(TIniFile::MaxFileSize - settings.size() - 6, 'p') + "\n\n";
  ASSERT_EQ(exactlyMax.size(), TIniFile::MaxFileSize);
  const fs::path target = Dir / "target.ini";
  enum class Write { Replaces, Refused };
  const struct {
    const char* name;
    std::function<void()> make;
    std::errc loadError;  // std::errc() for none
    const char* url;      // what the reader finds for Data/URL
    Write write;
  } cases[] = {
      {"missing file", [] {}, std::errc(), "default", Write::Replaces},
      {"small regular file", [&] { Put(settings); }, std::errc(), "kept", Write::Replaces},
      {"just under the largest size", [&] { Put(exactlyMax.substr(0, exactlyMax.size() - 16)); },
       std::errc(), "kept", Write::Replaces},
      // Read whole; a write would make it too large to be read again.
      {"exactly the largest size", [&] { Put(exactlyMax); }, std::errc(), "kept", Write::Refused},
      {"one byte too large", [&] { Put(exactlyMax + "x"); }, std::errc::file_too_large, "default",
       Write::Refused},
      {"25 MB file", [&] { Put(settings + std::string(25'000'000, 'x')); },
       std::errc::file_too_large, "default", Write::Refused},
      {"link to a small file",
       [&] {
         std::ofstream(target) << settings;
         fs::create_symlink(target, Path);
       },
       std::errc(), "kept", Write::Replaces},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", Path); },
       std::errc::not_supported, "default", Write::Replaces},
      {"link to a large file",
       [&] {
         std::ofstream(target) << std::string(TIniFile::MaxFileSize + 1, 'x');
         fs::create_symlink(target, Path);
       },
       std::errc::file_too_large, "default", Write::Replaces},
      {"dangling link", [&] { fs::create_symlink(Dir / "nowhere", Path); }, std::errc(), "default",
       Write::Replaces},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0); }, std::errc::not_supported,
       "default", Write::Refused},
      {"directory", [&] { fs::create_directory(Path); }, std::errc::not_supported, "default",
       Write::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave different kinds of entries at the same path. remove_all deletes a link
    // itself without following it, and a path that does not exist is no error.
    fs::remove_all(Path);
    fs::remove_all(target);
    c.make();
    const bool wasLink = fs::is_symlink(Path);
    // Filled for links to target.ini only. For /dev/zero and the dangling link it stays empty, and
    // the comparison at the end is skipped.
    const std::string targetBefore = fs::exists(target) ? ReadAll(target) : "";
    // symlink_status reports on the link itself, whereas is_regular_file on a plain path follows
    // it.
    const fs::file_type typeBefore = fs::symlink_status(Path).type();
    const auto sizeBefore = fs::is_regular_file(Path) ? fs::file_size(Path) : 0;

    TIniFile ini(Path);
    const std::error_code loaded = ini.Load();
    EXPECT_TRUE(loaded == c.loadError) << loaded.message();
    // Reading works even after a failed Load: it finds no keys and returns the default.
    EXPECT_EQ(ini.ReadString("Data", "URL", "default"), c.url);

    if (c.write == Write::Refused) {
      EXPECT_THROW(ini.WriteString("Data", "User", "u"), EIniFileException);
      EXPECT_EQ(fs::symlink_status(Path).type(), typeBefore) << "left as it was";
      if (typeBefore == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(Path), sizeBefore);
      }
      continue;
    }
    ini.WriteString("Data", "User", "u");
    // Whatever was there, link or nothing, a regular file stands in its place after the write.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path))) << "the link itself is replaced";
    EXPECT_EQ(Mode(Path), 0600u);
    EXPECT_EQ(TIniFile(Path).ReadString("Data", "User", ""), "u");
    // What was readable before the write survives it: for a link to a small file, the target's
    // settings are carried over into the new file.
    EXPECT_EQ(TIniFile(Path).ReadString("Data", "URL", "default"), c.url);
    if (wasLink && !targetBefore.empty()) {
      // A plain truth test keeps a large target's text out of the failure message.
      EXPECT_TRUE(ReadAll(target) == targetBefore) << "the link's target is left alone";
    }
  }
}

TEST_F(IniFileTest, ReadsOnceAndAnswersFromWhatItRead) {
  Put("[Data]\nURL=first\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "first");
  Put("[Data]\nURL=changed by another\n");
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "first") << "no second read";
  ini.WriteString("Data", "User", "u");
  // The writer starts from the file as it is now and not from its older copy, so a change made by
  // another program in between is kept.
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "changed by another") << "a write reads afresh";
  EXPECT_EQ(ini.ReadString("Data", "User", ""), "u");
  Put("[Data]\nURL=third\n");
  // An empty error code converts to false, so this expects success.
  EXPECT_FALSE(ini.Load());
  EXPECT_EQ(ini.ReadString("Data", "URL", ""), "third") << "Load reads again";
}

}  // namespace
